// Start-up's first questions to the shell, sent together as soon as the script runs: the version (and with
// it the window title), whether the window shows, and the device id. Start-up reads the answers in its own
// order, so a failure still ends it at the step it belongs to.
import { appVersion, invoke, isWindowVisible, setWindowTitle } from "../bridge/bridge";

export interface StartupRequests {
  version: Promise<string>;
  title: Promise<void>;
  visible: Promise<boolean>;
  deviceId: Promise<string>;
}

export function sendStartupRequests(): StartupRequests {
  const version = appVersion();
  const requests: StartupRequests = {
    version,
    title: version.then((text) => setWindowTitle(`岚序助手 v${text}`)),
    visible: isWindowVisible(),
    deviceId: invoke<string>("get_or_create_device_id"),
  };
  // An answer that start-up never reads (it ended at an earlier step) is no unhandled failure.
  for (const request of Object.values(requests) as Promise<unknown>[]) request.catch(() => undefined);
  return requests;
}
