// The page's only way to the shell: named commands, events and the framework's own operations, over the
// bridge object that the shell injects (app/web/bridge/protocol.js defines it).

export const SHELL_ERROR_MESSAGE = "岚序助手只能在 Kestro Desktop 环境中运行";

export type CommandArgs = Record<string, unknown>;

interface EventEnvelope<T> {
  event: string;
  id: number;
  payload: T;
}

interface Bridge {
  invoke(cmd: string, args: CommandArgs): Promise<unknown>;
  transformCallback(fn: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

function bridge(): Bridge {
  const found = (globalThis as { __KESTRO_BRIDGE__?: Bridge }).__KESTRO_BRIDGE__;
  if (!found) throw new Error(SHELL_ERROR_MESSAGE);
  return found;
}

// Outside the shell this throws; at load that ends the script before anything renders.
export function assertShell(): void {
  bridge();
}

// Rejects with what the bridge reports: for the shell's commands a plain error text, not an Error.
export function invoke<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export type Unlisten = () => Promise<void>;

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const b = bridge();
  const handlerId = b.transformCallback((envelope) => handler((envelope as EventEnvelope<T>).payload));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (error) {
    b.unregisterCallback(handlerId);
    throw error;
  }
  return async () => {
    b.unregisterCallback(handlerId);
    await invoke("plugin:event|unlisten", { event, eventId });
  };
}

// The window the page runs in.
const WINDOW_LABEL = "main";

export function appVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

export function setWindowTitle(title: string): Promise<void> {
  return invoke<void>("plugin:window|set_title", { label: WINDOW_LABEL, value: title });
}

export function isWindowVisible(): Promise<boolean> {
  return invoke<boolean>("plugin:window|is_visible", { label: WINDOW_LABEL });
}

export interface UpdateHandle {
  rid: number;
  version: string;
  // The downloaded package's resource id, known after the download.
  bytesRid?: number;
  [member: string]: unknown;
}

export function checkForUpdate(): Promise<UpdateHandle | null> {
  return invoke<UpdateHandle | null>("plugin:updater|check", {});
}

export async function downloadUpdate(handle: UpdateHandle): Promise<void> {
  const b = bridge();
  // The download reports progress on a channel; the page shows none, so the channel's handler does nothing.
  const channel = b.transformCallback(() => {});
  try {
    handle.bytesRid = await invoke<number>("plugin:updater|download", { rid: handle.rid, onEvent: channel });
  } finally {
    b.unregisterCallback(channel);
  }
}

export function installUpdate(handle: UpdateHandle): Promise<void> {
  return invoke<void>("plugin:updater|install", { updateRid: handle.rid, bytesRid: handle.bytesRid });
}
