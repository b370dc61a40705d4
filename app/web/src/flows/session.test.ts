import { describe, expect, it, vi } from "vitest";
import type { FakeScript } from "../../test/fakeBridge";
import { fail, ok } from "../../test/nodeBridge";
import { boot, currentRoot, run, T0, tick, usePageClock } from "../../test/pageClock";
import { authRecord, commands, logLines, modelConfig, signedInShell, signedOutShell } from "../../test/shellScripts";
import { CallbackGuard, flowResetDecision } from "./session";

usePageClock();

const pending = (createdAt = Date.now()) => ({
  device_id: "device-1",
  state: "s",
  redirect_uri: "kestro-assistant://auth",
  code_verifier: "v",
  created_at: createdAt,
});

describe("flow reset decision", () => {
  it.each([
    ["u1", "u2", "clear-and-restart"],
    ["u1", "u1", "restart"],
    [null, "u1", "none"],
    ["u1", null, "clear-and-restart"],
    [null, null, "none"],
  ] as const)("previous %s, new %s: %s", (previous, next, decision) => {
    expect(flowResetDecision(previous, next)).toBe(decision);
  });
});

describe("in-flight guard", () => {
  it("yields null at once while a consumption runs and clears itself after a failure", async () => {
    const guard = new CallbackGuard();
    let release!: (v: string) => void;
    const first = guard.run(() => new Promise<string>((resolve) => (release = resolve)));
    const second = vi.fn(async () => "second");
    await expect(guard.run(second)).resolves.toBeNull();
    expect(second).not.toHaveBeenCalled();
    release("first");
    await expect(first).resolves.toBe("first");
    await expect(guard.run(() => Promise.reject("boom"))).rejects.toBe("boom");
    expect(guard.inFlight).toBe(false);
  });
});

describe("start-up", () => {
  it("without a stored sign-in ends on the sign-in screen, idle, and stops both flows", async () => {
    const { shell, state } = await boot(signedOutShell());
    expect(state()).toMatchObject({
      screen: "auth",
      auth: null,
      deviceId: "device-1",
      deviceStatus: { phase: "ready" },
      authStatus: { phase: "idle" },
      version: "1.1.0",
    });
    expect(shell.calls.find((c) => c.cmd === "plugin:window|set_title")?.args.value).toBe("岚序助手 v1.1.0");
    expect(logLines(shell, "frontend.auth")).toEqual(["auth.restore.empty"]);
    expect(shell.count("stop_draft_revision_flow")).toBe(1);
    expect(shell.count("stop_invitation_answer_flow")).toBe(1);
    // The pending sign-in is looked for only after start-up.
    const order = commands(shell, ["restore_auth_session", "get_pending_auth_session"]);
    expect(order).toEqual(["restore_auth_session", "get_pending_auth_session"]);
  });

  it.each([
    ["with configurations to the dashboard", [modelConfig()], "dashboard"],
    ["without configurations to the first-model screen", [], "setup"],
  ] as const)("restores the stored sign-in %s", async (_, configs, screen) => {
    const { shell, state } = await boot(signedInShell({}, [...configs]));
    expect(state().screen).toBe(screen);
    expect(state().auth?.user_id).toBe("u-1");
    expect(state().authStatus.phase).toBe("success");
    expect(logLines(shell, "frontend.auth")).toEqual(["auth.restore.success | user_id=u-1 | username=alice | source=bootstrap"]);
    expect(shell.count("get_pending_auth_session")).toBe(0);
  });

  it("consumes a stored callback once, without a flow reset, and never resumes the pending sign-in", async () => {
    const { shell, state } = await boot(
      signedOutShell({
        consume_pending_auth_callback: ok(authRecord()),
        get_pending_auth_session: ok(pending()),
        list_model_configs: ok([modelConfig()]),
      }),
    );
    expect(state().screen).toBe("dashboard");
    expect(logLines(shell, "frontend.auth")).toEqual([
      "auth.login.success | user_id=u-1 | username=alice | source=bootstrap-callback | switched=false",
    ]);
    expect(shell.count("consume_pending_auth_callback")).toBe(1);
    expect(shell.count("get_pending_auth_session")).toBe(0);
    expect(shell.count("restore_auth_session")).toBe(0);
    expect(shell.count("stop_draft_revision_flow")).toBe(0);
    // The signed-in cleanup drops what the shell still holds.
    expect(shell.count("clear_pending_auth_session")).toBe(1);
    expect(shell.count("clear_pending_auth_callback_url")).toBe(1);
  });

  it("starts the resume only after start-up's own consumption has finished", async () => {
    const { shell, state } = await boot(
      signedOutShell({ consume_pending_auth_callback: { hold: true }, get_pending_auth_session: ok(pending()) }),
    );
    expect(shell.held()).toEqual(["consume_pending_auth_callback"]);
    expect(shell.count("get_pending_auth_session")).toBe(0);
    shell.release("consume_pending_auth_callback", ok(null));
    shell.answer("consume_pending_auth_callback", ok(null));
    await tick();
    expect(shell.count("get_pending_auth_session")).toBe(1);
    // The resume waits for its callback and consumes once right away.
    expect(state().authStatus.phase).toBe("waiting");
    expect(shell.count("consume_pending_auth_callback")).toBe(2);
  });

  it("asks for the version, the window's visibility and the device id together; consumes, then restores", async () => {
    const startup = [
      "plugin:app|version",
      "plugin:window|is_visible",
      "plugin:window|set_title",
      "get_or_create_device_id",
      "consume_pending_auth_callback",
      "restore_auth_session",
    ];
    const { shell, state } = await boot(
      signedOutShell({ "plugin:app|version": { hold: true }, consume_pending_auth_callback: { hold: true } }),
    );
    expect(commands(shell, startup)).toEqual(["plugin:app|version", "plugin:window|is_visible", "get_or_create_device_id"]);
    expect(state().screen).toBe("loading");
    shell.release("plugin:app|version", ok("1.2.0"));
    await tick();
    expect(commands(shell, startup).slice(3)).toEqual(["plugin:window|set_title", "consume_pending_auth_callback"]);
    expect(state().deviceId).toBe("device-1");
    shell.release("consume_pending_auth_callback", ok(null));
    await tick();
    expect(commands(shell, startup).slice(5)).toEqual(["restore_auth_session"]);
    expect(state()).toMatchObject({ screen: "auth", version: "1.2.0", authStatus: { phase: "idle" } });
  });

  it.each([
    ["the version", { "plugin:app|version": fail("x") }, "frontend.app", "[App] bootstrap failed: x", "error", "error"],
    [
      "the version and the device id",
      { "plugin:app|version": fail("x"), get_or_create_device_id: fail("disk") },
      "frontend.app",
      "[App] bootstrap failed: x",
      "error",
      "error",
    ],
    [
      "the device id",
      { get_or_create_device_id: fail("disk") },
      "frontend.bootstrap",
      "[Bootstrap] 获取设备 ID 失败: disk",
      "error",
      "error",
    ],
    [
      "the stored callback",
      { consume_pending_auth_callback: fail("bad") },
      "frontend.bootstrap",
      "[Bootstrap] 恢复待消费授权回调失败: bad",
      "ready",
      "reauth-required",
    ],
    [
      "the stored sign-in",
      { restore_auth_session: fail("expired") },
      "frontend.bootstrap",
      "[Bootstrap] 恢复认证会话失败: expired",
      "ready",
      "reauth-required",
    ],
    [
      "the configuration reload",
      { restore_auth_session: ok(authRecord()), list_model_configs: fail("io") },
      "frontend.bootstrap",
      "[Bootstrap] 恢复认证会话失败: io",
      "ready",
      "reauth-required",
    ],
  ] as const)("a failure of %s ends on the sign-in screen", async (_, overrides, target, line, device, phase) => {
    const { shell, state } = await boot(signedOutShell(overrides as FakeScript));
    expect(state()).toMatchObject({
      screen: "auth",
      auth: null,
      configs: [],
      deviceStatus: { phase: device },
      authStatus: { phase },
    });
    expect(logLines(shell, target)).toEqual([line]);
    // No other step's error line: start-up ended at the first failing step.
    expect(logLines(shell).filter((l) => l.startsWith("["))).toEqual([line]);
  });
});

describe("browser sign-in", () => {
  async function begin(script: FakeScript = signedOutShell()) {
    // The shell stamps the pending sign-in when it is asked.
    const booted = await boot({ ...script, begin_auth_flow: () => ok(pending(Date.now())) });
    await run(booted.root.session.beginSignIn());
    return booted;
  }

  it("begins, waits, polls every 2 s and completes by polling", async () => {
    const { shell, state, root } = await begin();
    expect(shell.calls.find((c) => c.cmd === "begin_auth_flow")?.args).toEqual({
      apiBaseUrl: expect.stringMatching(/\/api\/v1$/),
      callbackUrl: "kestro-assistant://auth",
    });
    expect(logLines(shell, "frontend.auth")).toContain("auth.login.begin | source=fresh");
    expect(state().authStatus.phase).toBe("waiting");
    const createdAt = root.session.view.getState().pendingAuthSession!.created_at;
    expect(createdAt).toBeGreaterThan(T0);

    const before = shell.count("consume_pending_auth_callback");
    await tick(1_990);
    expect(shell.count("consume_pending_auth_callback")).toBe(before);
    await tick(10);
    expect(shell.count("consume_pending_auth_callback")).toBe(before + 1);
    await tick(2_000);
    expect(shell.count("consume_pending_auth_callback")).toBe(before + 2);

    state().setFirstModelDraft({ ...state().firstModelDraft, api_key: "typed before" });
    shell.answer("consume_pending_auth_callback", ok(authRecord()));
    shell.answer("list_model_configs", ok([modelConfig()]));
    await tick(2_000);
    await tick();
    expect(state()).toMatchObject({ screen: "dashboard", authStatus: { phase: "success" } });
    expect(logLines(shell, "frontend.auth").at(-1)).toBe(
      "auth.login.success | user_id=u-1 | username=alice | source=polling | switched=false",
    );
    expect(root.session.view.getState().pendingAuthSession).toBeNull();
    // The first-model draft starts afresh.
    expect(state().firstModelDraft).toMatchObject({ id: "", name: "默认模型", is_default: true, api_key: "" });
    const after = shell.count("consume_pending_auth_callback");
    await tick(10_000);
    expect(shell.count("consume_pending_auth_callback")).toBe(after);
  });

  it("expires 300 s after the pending sign-in was created, at exactly 300 s", async () => {
    const { shell, state, root } = await begin();
    const createdAt = root.session.view.getState().pendingAuthSession!.created_at;
    await vi.advanceTimersByTimeAsync(createdAt + 298_000 - Date.now());
    expect(state().authStatus.phase).toBe("waiting");
    const clears = shell.count("clear_pending_auth_session");
    await vi.advanceTimersByTimeAsync(createdAt + 300_000 - Date.now());
    await tick(0);
    expect(Date.now() - createdAt).toBe(300_000);
    expect(state().authStatus.phase).toBe("error");
    expect(shell.count("clear_pending_auth_session")).toBe(clears + 1);
    expect(shell.count("clear_pending_auth_callback_url")).toBeGreaterThan(0);
    expect(root.session.view.getState().pendingAuthSession).toBeNull();
    const consumed = shell.count("consume_pending_auth_callback");
    await tick(10_000);
    expect(shell.count("consume_pending_auth_callback")).toBe(consumed);
  });

  it("keeps polling after a failed attempt and logs it", async () => {
    const { shell, state } = await begin(signedOutShell());
    shell.answer("consume_pending_auth_callback", fail("net"));
    await tick(2_000);
    expect(logLines(shell, "frontend.auth")).toContain("[Auth] polling failed: net");
    shell.answer("consume_pending_auth_callback", ok(authRecord()));
    await tick(2_000);
    await tick();
    expect(state().auth?.user_id).toBe("u-1");
  });

  it("fails to begin with an error status", async () => {
    const { shell, state } = await boot(signedOutShell({ begin_auth_flow: fail("no browser") }));
    await run(currentRoot().session.beginSignIn());
    expect(state().authStatus.phase).toBe("error");
    expect(logLines(shell, "frontend.auth")).toContain("[Auth] begin auth flow failed: no browser");
  });

  it("completes by deep link, ignores other links and stops the polling", async () => {
    const { shell, state } = await begin();
    shell.emit("deep-link-received", "kestro-assistant://other?code=1");
    await tick();
    expect(shell.count("consume_auth_callback")).toBe(0);

    shell.answer("consume_auth_callback", ok(authRecord()));
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c&state=s");
    await tick();
    expect(shell.calls.find((c) => c.cmd === "consume_auth_callback")?.args).toEqual({
      apiBaseUrl: expect.any(String),
      callbackUrl: "kestro-assistant://auth?code=c&state=s",
    });
    expect(state()).toMatchObject({ screen: "setup", authStatus: { phase: "success" } });
    expect(logLines(shell, "frontend.auth").at(-1)).toContain("source=deep-link");
    const consumed = shell.count("consume_pending_auth_callback");
    await tick(10_000);
    expect(shell.count("consume_pending_auth_callback")).toBe(consumed);
  });

  it("a deep link during a polled consumption yields to it", async () => {
    const { shell, state } = await begin();
    shell.answer("consume_pending_auth_callback", { hold: true });
    await tick(2_000);
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c");
    await tick();
    expect(shell.count("consume_auth_callback")).toBe(0);
    shell.release("consume_pending_auth_callback", ok(authRecord()));
    await tick();
    expect(state().auth?.user_id).toBe("u-1");
    expect(logLines(shell, "frontend.auth").at(-1)).toContain("source=polling");
  });

  it.each([
    ["yields nothing", ok(null)],
    ["fails", fail("net")],
  ] as const)("a deep link turned away while a polled consumption runs is used once that one %s", async (_, polled) => {
    const { shell, state } = await begin();
    shell.answer("consume_pending_auth_callback", { hold: true });
    await tick(2_000);
    shell.emit("deep-link-received", "kestro-assistant://auth?code=old");
    shell.emit("deep-link-received", "kestro-assistant://auth?code=new");
    await tick();
    expect(shell.count("consume_auth_callback")).toBe(0);
    shell.answer("consume_auth_callback", ok(authRecord()));
    shell.release("consume_pending_auth_callback", polled);
    await tick();
    // Only the newest link is consumed.
    expect(shell.calls.filter((c) => c.cmd === "consume_auth_callback").map((c) => c.args.callbackUrl)).toEqual([
      "kestro-assistant://auth?code=new",
    ]);
    expect(state()).toMatchObject({ auth: { user_id: "u-1" }, authStatus: { phase: "success" } });
    expect(logLines(shell, "frontend.auth").at(-1)).toContain("source=deep-link");
  });

  it("a failed deep link shows the error and does not restart the polling", async () => {
    const { shell, state } = await begin();
    shell.answer("consume_auth_callback", fail("state mismatch"));
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c");
    await tick();
    expect(state().authStatus.phase).toBe("error");
    expect(logLines(shell, "frontend.auth")).toContain("[Auth] 处理 deep link 失败: state mismatch");
    const consumed = shell.count("consume_pending_auth_callback");
    await tick(10_000);
    expect(shell.count("consume_pending_auth_callback")).toBe(consumed);
  });

  it("clearing the pending sign-in returns to idle", async () => {
    const { shell, state, root } = await begin();
    root.session.clearPendingAuth();
    await tick();
    expect(state().authStatus.phase).toBe("idle");
    expect(root.session.view.getState().pendingAuthSession).toBeNull();
    const consumed = shell.count("consume_pending_auth_callback");
    await tick(10_000);
    expect(shell.count("consume_pending_auth_callback")).toBe(consumed);
  });
});

describe("resume of a pending sign-in", () => {
  it("waits for it and completes it with the source restore-callback", async () => {
    const { shell, state } = await boot(
      signedOutShell({
        get_pending_auth_session: ok(pending(T0 - 100_000)),
        consume_pending_auth_callback: (() => {
          let n = 0;
          return () => (++n <= 2 ? ok(null) : ok(authRecord()));
        })(),
      }),
    );
    expect(state().authStatus.phase).toBe("waiting");
    await tick(2_000);
    expect(state().auth?.user_id).toBe("u-1");
    expect(logLines(shell, "frontend.auth").at(-1)).toContain("source=polling");
  });

  it("drops one that has lived 300 s", async () => {
    const { shell, state, root } = await boot(signedOutShell({ get_pending_auth_session: ok(pending(T0 - 300_000)) }));
    expect(state().authStatus.phase).toBe("error");
    expect(shell.count("clear_pending_auth_session")).toBe(1);
    expect(shell.count("clear_pending_auth_callback_url")).toBe(1);
    expect(root.session.view.getState().pendingAuthSession).toBeNull();
  });

  it.each([
    ["an expired pending sign-in sets no error", () => pending(T0 - 300_000)],
    ["a live pending sign-in is neither waited for nor completed", () => pending()],
  ])("after a sign-in its late result is dropped: %s", async (_, late) => {
    const { shell, state, root } = await boot(signedOutShell({ get_pending_auth_session: { hold: true } }));
    expect(shell.held()).toEqual(["get_pending_auth_session"]);
    shell.answer("consume_auth_callback", ok(authRecord()));
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c");
    await tick();
    expect(state().authStatus.phase).toBe("success");

    const consumed = shell.count("consume_pending_auth_callback");
    const clears = shell.count("clear_pending_auth_session");
    shell.answer("consume_pending_auth_callback", ok(authRecord("u-2", "bob")));
    shell.release("get_pending_auth_session", ok(late()));
    await tick(10_000);
    expect(state()).toMatchObject({ auth: { user_id: "u-1" }, authStatus: { phase: "success" } });
    expect(root.session.view.getState().pendingAuthSession).toBeNull();
    expect(shell.count("consume_pending_auth_callback")).toBe(consumed);
    expect(shell.count("clear_pending_auth_session")).toBe(clears);
    expect(logLines(shell, "frontend.auth").filter((l) => l.startsWith("auth.login.success"))).toHaveLength(1);
  });

  it("completes at once when the callback is already there", async () => {
    const { shell, state } = await boot(
      signedOutShell({
        get_pending_auth_session: ok(pending()),
        consume_pending_auth_callback: (() => {
          let n = 0;
          return () => (++n === 1 ? ok(null) : ok(authRecord()));
        })(),
      }),
    );
    expect(state().auth?.user_id).toBe("u-1");
    expect(logLines(shell, "frontend.auth").at(-1)).toContain("source=restore-callback");
  });
});

describe("signed in", () => {
  it.each([
    ["the same user stops the flows only", "u-1", false, "switched=false"],
    ["another user also deletes both flow states", "u-2", true, "previous_user_id=u-1 | source=deep-link | switched=true"],
  ] as const)("re-authorising as %s", async (_, nextUser, cleared, line) => {
    const { shell, state, root } = await boot(signedInShell({ begin_auth_flow: ok(pending()) }));
    await run(root.session.reauthorize());
    expect(state()).toMatchObject({ screen: "auth", authStatus: { phase: "waiting" } });
    expect(state().auth?.user_id).toBe("u-1");
    expect(logLines(shell, "frontend.auth")).toEqual(
      expect.arrayContaining([
        "auth.reauth.start | user_id=u-1 | username=alice",
        "auth.login.begin | user_id=u-1 | username=alice | source=reauth",
      ]),
    );
    const stopsBefore = shell.count("stop_draft_revision_flow");
    shell.answer("consume_auth_callback", ok(authRecord(nextUser, "bob")));
    shell.emit("deep-link-received", "kestro-assistant://auth?code=c");
    await tick();
    expect(shell.count("stop_draft_revision_flow")).toBe(stopsBefore + 1);
    expect(shell.count("stop_invitation_answer_flow")).toBe(stopsBefore + 1);
    expect(shell.count("clear_draft_revision_flow_state")).toBe(cleared ? 1 : 0);
    expect(shell.count("clear_invitation_answer_flow_state")).toBe(cleared ? 1 : 0);
    expect(logLines(shell, "frontend.auth").at(-1)).toContain(line);
    expect(state()).toMatchObject({ screen: "dashboard", auth: { user_id: nextUser } });
  });

  it("logs out: flows stopped and cleared, session ended, sign-in screen idle, prompt kept", async () => {
    const { shell, state, root } = await boot(signedInShell());
    state().setUpdateState({ phase: "unsupportedVersion", promptVisible: true });
    await run(root.session.logout());
    await tick();
    expect(state()).toMatchObject({ screen: "auth", auth: null, configs: [], authStatus: { phase: "idle" } });
    expect(state().updateState.promptVisible).toBe(true);
    expect(commands(shell, ["logout_session", "clear_auth"])).toEqual(["logout_session"]);
    expect(shell.count("clear_draft_revision_flow_state")).toBe(1);
    expect(shell.count("clear_invitation_answer_flow_state")).toBe(1);
    expect(logLines(shell, "frontend.auth").slice(-2)).toEqual([
      "auth.logout.start | user_id=u-1 | username=alice",
      "auth.logout.done | user_id=u-1 | username=alice",
    ]);
    // Signed out again: the shell is asked for a pending sign-in to resume.
    expect(shell.count("get_pending_auth_session")).toBe(1);
  });

  it.each([
    ["falls back to clearing the stored sign-in", ok(), "auth", true],
    ["stays signed in when that fails too", fail("io"), "dashboard", false],
  ] as const)("a failed logout %s", async (_, clearAuth, screen, done) => {
    const { shell, state, root } = await boot(signedInShell({ logout_session: fail("net"), clear_auth: clearAuth }));
    await run(root.session.logout());
    expect(state().screen).toBe(screen);
    expect(shell.count("clear_auth")).toBe(1);
    expect(logLines(shell, "frontend.auth").some((l) => l.startsWith("auth.logout.done"))).toBe(done);
  });

  it("the tray's open-settings brings back the dashboard only when signed in", async () => {
    const signedOut = await boot(signedOutShell());
    signedOut.shell.emit("tray-menu-event", { action: "open-settings" });
    await tick();
    expect(signedOut.state().screen).toBe("auth");
    currentRoot().stop();

    const { shell, state } = await boot(signedInShell());
    state().setScreen("auth");
    shell.emit("tray-menu-event", { action: "something-else" });
    expect(state().screen).toBe("auth");
    shell.emit("tray-menu-event", { action: "open-settings" });
    expect(state().screen).toBe("dashboard");
  });

  it("a change of the signed-in record ends the subscriptions and subscribes again", async () => {
    const { shell, state } = await boot(signedOutShell());
    const before = shell.subscriptions().map((s) => s.eventId);
    state().setAuth(authRecord());
    await tick();
    const after = shell.subscriptions();
    expect(after.map((s) => s.event).sort()).toEqual([
      "app-update-status",
      "deep-link-received",
      "draft-revision-flow-updated",
      "invitation-answer-flow-updated",
      "main-window-hidden",
      "main-window-opened",
      "tray-menu-event",
    ]);
    const rootEvents = after.filter((s) => !s.event.endsWith("flow-updated"));
    expect(rootEvents.every((s) => !before.includes(s.eventId))).toBe(true);
  });
});
