import { describe, expect, it } from "vitest";
import { fail, fakeShell, ok, settle } from "../../test/nodeBridge";
import {
  appVersion,
  checkForUpdate,
  downloadUpdate,
  installUpdate,
  invoke,
  isWindowVisible,
  listen,
  setWindowTitle,
} from "./bridge";

describe("command call", () => {
  it("sends an empty argument object when none is given and resolves with the result", async () => {
    const shell = fakeShell({ list_model_configs: ok([{ id: "a" }]) });
    await expect(invoke("list_model_configs")).resolves.toEqual([{ id: "a" }]);
    expect(shell.calls).toEqual([{ cmd: "list_model_configs", args: {} }]);
  });

  it("rejects with the shell's error text unchanged", async () => {
    fakeShell({ delete_model_config: fail("配置不存在") });
    await expect(invoke("delete_model_config", { id: "x" })).rejects.toBe("配置不存在");
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });
});

describe("event subscription", () => {
  it("subscribes from any sender, hands the handler the payload alone and ends the subscription", async () => {
    const shell = fakeShell();
    const payloads: unknown[] = [];
    const unlisten = await listen("main-window-opened", (payload) => payloads.push(payload));
    const [subscription] = shell.subscriptions();
    expect(shell.calls[0]).toEqual({
      cmd: "plugin:event|listen",
      args: { event: "main-window-opened", target: { kind: "Any" }, handler: subscription.handler },
    });

    shell.emit("main-window-opened", {});
    shell.emit("main-window-hidden", {});
    shell.emit("main-window-opened", { n: 2 });
    expect(payloads).toEqual([{}, { n: 2 }]);

    await unlisten();
    expect(shell.calls[1]).toEqual({
      cmd: "plugin:event|unlisten",
      args: { event: "main-window-opened", eventId: subscription.eventId },
    });
    shell.emit("main-window-opened", { n: 3 });
    expect(payloads).toHaveLength(2);
  });

  it("releases the handler when the subscription is refused", async () => {
    const refusal = "Command plugin:event|listen not allowed by ACL";
    const shell = fakeShell({ "plugin:event|listen": fail(refusal) });
    let called = false;
    await expect(listen("y", () => (called = true))).rejects.toBe(refusal);
    const handler = shell.calls[0].args.handler as number;
    const bridge = (globalThis as unknown as { __KESTRO_BRIDGE__: { __callback(id: number, v: unknown): void } })
      .__KESTRO_BRIDGE__;
    bridge.__callback(handler, { event: "y", id: 0, payload: 1 });
    expect(called).toBe(false);
  });
});

describe("framework operations", () => {
  it("address the main window and the updater with the documented arguments", async () => {
    const shell = fakeShell({
      "plugin:app|version": ok("1.1.0"),
      "plugin:window|set_title": ok(),
      "plugin:window|is_visible": ok(true),
      "plugin:updater|check": ok({ rid: 7, version: "1.2.0" }),
      "plugin:updater|download": ok(8),
      "plugin:updater|install": ok(),
    });
    expect(await appVersion()).toBe("1.1.0");
    await setWindowTitle("岚序助手 v1.1.0");
    expect(await isWindowVisible()).toBe(true);
    const handle = await checkForUpdate();
    await downloadUpdate(handle!);
    await installUpdate(handle!);
    await settle();
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["plugin:app|version", {}],
      ["plugin:window|set_title", { label: "main", value: "岚序助手 v1.1.0" }],
      ["plugin:window|is_visible", { label: "main" }],
      ["plugin:updater|check", {}],
      ["plugin:updater|download", { rid: 7, onEvent: expect.any(Number) }],
      ["plugin:updater|install", { updateRid: 7, bytesRid: 8 }],
    ]);
  });
});
