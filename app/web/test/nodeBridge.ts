// Installs the real bridge protocol with the fake shell into Node's global scope, once per test file
// (the bridge object cannot be replaced once installed).
import { readFileSync } from "node:fs";
import { runInThisContext } from "node:vm";
import type { FakeBridge, FakeScript } from "./fakeBridge";

export const PROTOCOL_PATH = new URL("../bridge/protocol.js", import.meta.url);
export const FAKE_BRIDGE_PATH = new URL("./fakeBridge.js", import.meta.url);

let installed: FakeBridge | undefined;

export function fakeShell(script: FakeScript = {}): FakeBridge {
  if (!installed) {
    runInThisContext(readFileSync(PROTOCOL_PATH, "utf8"));
    runInThisContext(readFileSync(FAKE_BRIDGE_PATH, "utf8"));
    const install = (globalThis as unknown as { __kestroInstallFakeBridge(s: FakeScript): FakeBridge })
      .__kestroInstallFakeBridge;
    installed = install(script);
  } else {
    installed.setScript(script);
  }
  return installed;
}

export const ok = (value: unknown = null) => ({ ok: true, value });
export const fail = (value: unknown) => ({ ok: false, value });

// Lets the fake shell's replies (posted with setTimeout) arrive.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 5));
