import { describe, expect, it } from "vitest";
import { fail, ok } from "../../test/nodeBridge";
import { boot, tick, usePageClock } from "../../test/pageClock";
import { logLines, signedInShell, signedOutShell } from "../../test/shellScripts";
import { DEFAULT_DOWNLOAD_PAGE_URL, MINIMUM_VERSION_POLICY_URL } from "../config";
import { createPageStore, updateSnapshot, type UpdateSnapshot } from "../store/pageStore";
import { compareVersions, isIdle, readPolicy, versionSupported } from "./updateCycle";

usePageClock();

describe("versions", () => {
  it.each([
    ["1.1.0", "1.1", 0],
    ["v1.2.0-beta", "1.2.0", 0],
    ["V1.10", "1.9.9", 1],
    ["1.0.9", "1.1", -1],
    ["1.2.x", "9", 0],
    ["", "1.0", 0],
    ["1..2", "3", 0],
  ])("%s against %s compares %i", (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });

  it("a missing or unparsable minimum never makes the running version unsupported", () => {
    expect(versionSupported("0.1.0", undefined)).toBe(true);
    expect(versionSupported("0.1.0", "1.2.x")).toBe(true);
    expect(versionSupported("", "2.0")).toBe(true);
    expect(versionSupported("1.0.0", "1.0.1")).toBe(false);
  });
});

describe("minimum-version policy", () => {
  it.each([
    [null, {}],
    [[{ version: "2" }], {}],
    [{ version: "  ", download_page: "" }, {}],
    [{ version: " 1.2.0 ", download_page: " https://x.test/get " }, { minimumVersion: "1.2.0", downloadPage: "https://x.test/get" }],
    [{ download_page: "http://x.test/dl" }, { downloadPage: "http://x.test/dl" }],
    // Only absolute web addresses are opened.
    [{ version: "2", download_page: "javascript:alert(1)" }, { minimumVersion: "2" }],
    [{ version: "2", download_page: "file:///etc/passwd" }, { minimumVersion: "2" }],
    [{ version: "2", download_page: "/agent-app" }, { minimumVersion: "2" }],
    [{ version: 2, download_page: 5 }, {}],
  ])("%j reads as %j", (result, policy) => {
    expect(readPolicy(result)).toEqual(policy);
  });
});

describe("idle predicate", () => {
  const NOW = Date.UTC(2025, 0, 6, 12);
  const iso = (msBefore: number) => new Date(NOW - msBefore).toISOString();

  function snapshot(change: (s: UpdateSnapshot) => void = () => {}): UpdateSnapshot {
    const store = createPageStore(() => NOW - 1_800_000);
    const state = store.getState();
    state.setScreen("dashboard");
    state.setDeviceStatus({ phase: "ready" });
    state.setAuthStatus({ phase: "success" });
    const s = updateSnapshot(store.getState(), NOW);
    change(s);
    return s;
  }

  it.each<[string, (s: UpdateSnapshot) => void, boolean]>([
    ["at rest, window untouched for 30 min", () => {}, true],
    ["window touched 1,799,999 ms ago", (s) => (s.windowActivity = { ...s.windowActivity, lastInteractionAt: NOW - 1_799_999 }), false],
    ["hidden window touched just now", (s) => (s.windowActivity = { visible: false, lastOpenedAt: NOW, lastInteractionAt: NOW }), true],
    ["visible window with no time known", (s) => (s.windowActivity = { visible: true, lastOpenedAt: NaN, lastInteractionAt: NaN }), false],
    ["sign-in waiting", (s) => (s.authStatusPhase = "waiting"), false],
    ["sign-in failed", (s) => (s.authStatusPhase = "reauth-required"), true],
    ["device initialising", (s) => (s.deviceStatusPhase = "initializing"), false],
    ["device failed", (s) => (s.deviceStatusPhase = "error"), true],
    ["loading screen", (s) => (s.screen = "loading"), false],
    ["an active invitation", (s) => (s.invitationFlowState.active_invitation_id = "i-1"), false],
    ["an empty active invitation id", (s) => (s.invitationFlowState.active_invitation_id = ""), true],
    ["an active draft", (s) => (s.draftRevisionFlowState.active_draft_id = "d-1"), false],
    ["an active draft task", (s) => (s.draftRevisionFlowState.active_task_id = "t-1"), false],
    ...(["claiming", "generating", "submitting", "expired"] as const).map(
      (status) =>
        [`an item ${status}`, (s: UpdateSnapshot) => (s.invitationFlowState.items = [{ local_status: status } as never]), false] as [
          string,
          (s: UpdateSnapshot) => void,
          boolean,
        ],
    ),
    ...(["queued", "deferred", "failed", "completed", "skipped", "cancelled"] as const).map(
      (status) =>
        [`a draft item ${status}`, (s: UpdateSnapshot) => (s.draftRevisionFlowState.items = [{ local_status: status }]), true] as [
          string,
          (s: UpdateSnapshot) => void,
          boolean,
        ],
    ),
    ["processing finished 599,999 ms ago", (s) => (s.invitationFlowState.metrics.last_processing_finished_at = iso(599_999)), false],
    ["processing finished 600,000 ms ago", (s) => (s.invitationFlowState.metrics.last_processing_finished_at = iso(600_000)), true],
    [
      "the later of start and finish counts",
      (s) => {
        s.draftRevisionFlowState.metrics.last_processing_started_at = iso(100_000);
        s.draftRevisionFlowState.metrics.last_processing_finished_at = iso(900_000);
      },
      false,
    ],
    ["an unreadable processing time", (s) => (s.draftRevisionFlowState.metrics.last_processing_started_at = "soon"), true],
  ])("%s: idle %s", (_, change, idle) => {
    expect(isIdle(snapshot(change))).toBe(idle);
  });
});

const UPDATE = { rid: 7, version: "1.2.0" };

function updatableShell(overrides = {}) {
  return signedOutShell({
    "plugin:updater|check": ok(UPDATE),
    is_in_app_update_supported: ok(true),
    "plugin:updater|download": ok(8),
    "plugin:updater|install": ok(),
    prepare_update_install: ok(),
    restart_app: ok(),
    ...overrides,
  });
}

describe("update check", () => {
  it("nothing offered: idle", async () => {
    const { shell, state } = await boot(signedOutShell());
    expect(state().updateState).toEqual({ phase: "idle" });
    expect(logLines(shell, "frontend.updater")).toEqual(["update check started", "no update available"]);
  });

  it("downloads at once where the app may replace itself, then ignores further requests", async () => {
    const { shell, state } = await boot(updatableShell());
    expect(state().updateState).toEqual({
      phase: "downloadedPendingInstall",
      version: "1.2.0",
      supportsInAppInstall: true,
      unsupportedVersion: false,
    });
    expect(shell.calls.find((c) => c.cmd === "plugin:updater|download")?.args).toMatchObject({ rid: 7 });
    expect(logLines(shell, "frontend.updater")).toEqual([
      "update check started",
      "update available: 1.2.0",
      "update downloaded, pending install: 1.2.0",
    ]);
    shell.emit("app-update-status", { phase: "checkRequested" });
    await tick();
    expect(shell.count("plugin:updater|check")).toBe(1);
  });

  it.each([
    [
      "still supported: idle with what the policy gave",
      { version: "1.0.0" },
      { phase: "idle", version: "1.2.0", supportsInAppInstall: false, minimumVersion: "1.0.0" },
      "in-app update unsupported but current version is still supported",
    ],
    [
      "below the minimum: the prompt, with the built-in download page",
      { version: "1.1.5", download_page: "ftp://x.test" },
      {
        phase: "unsupportedVersion",
        version: "1.2.0",
        supportsInAppInstall: false,
        unsupportedVersion: true,
        minimumVersion: "1.1.5",
        downloadPage: DEFAULT_DOWNLOAD_PAGE_URL,
        promptVisible: true,
        promptDismissedForWindowSession: false,
      },
      "in-app update unsupported and current version is no longer supported",
    ],
  ])("no in-place install, %s", async (_, policy, updateState, line) => {
    const { shell, state } = await boot(
      updatableShell({ is_in_app_update_supported: ok(false), get_minimum_version_policy: ok(policy) }),
    );
    expect(shell.calls.find((c) => c.cmd === "get_minimum_version_policy")?.args).toEqual({ url: MINIMUM_VERSION_POLICY_URL });
    expect(state().updateState).toEqual(updateState);
    expect(logLines(shell, "frontend.updater").at(-1)).toBe(line);
    expect(shell.count("plugin:updater|download")).toBe(0);
  });

  it("a failed step is an error; the next request checks again", async () => {
    const { shell, state } = await boot(updatableShell({ "plugin:updater|download": fail("signature mismatch") }));
    expect(state().updateState).toEqual({ phase: "error", lastError: "signature mismatch" });
    expect(logLines(shell, "frontend.updater").at(-1)).toBe("update check failed: signature mismatch");
    shell.answer("plugin:updater|check", ok(null));
    shell.emit("app-update-status", { phase: "checkRequested" });
    shell.emit("app-update-status", { phase: "somethingElse" });
    await tick();
    expect(shell.count("plugin:updater|check")).toBe(2);
    expect(state().updateState).toEqual({ phase: "idle" });
  });
});

describe("idle install", () => {
  // Signed out on the sign-in screen with the window hidden: idle unless a test says otherwise.
  async function pendingUpdate(overrides = {}) {
    const booted = await boot(updatableShell(overrides));
    booted.shell.emit("main-window-hidden", {});
    expect(booted.state().updateState.phase).toBe("downloadedPendingInstall");
    return booted;
  }

  it("installs at the third idle look in a row, 600 s after the first, then restarts", async () => {
    const { shell, state } = await pendingUpdate();
    await tick(300_000);
    await tick(300_000);
    expect(shell.count("prepare_update_install")).toBe(0);
    await tick(300_000);
    await tick();
    expect(shell.calls.map((c) => c.cmd).filter((c) => /update_install|updater\|install|restart_app/.test(c))).toEqual([
      "prepare_update_install",
      "plugin:updater|install",
      "restart_app",
    ]);
    expect(shell.calls.find((c) => c.cmd === "prepare_update_install")?.args).toEqual({ updateInstall: true });
    expect(shell.calls.find((c) => c.cmd === "plugin:updater|install")?.args).toEqual({ updateRid: 7, bytesRid: 8 });
    expect(state().updateState).toEqual({ phase: "installed", version: "1.2.0" });
    expect(logLines(shell, "frontend.updater").at(-1)).toBe("installing update: 1.2.0");
  });

  it("a busy look starts the count again", async () => {
    const { shell, state } = await pendingUpdate();
    await tick(300_000);
    state().setInvitationFlowState({ ...state().invitationFlowState, active_invitation_id: "i-1" });
    await tick(300_000);
    expect(logLines(shell, "frontend.updater").at(-1)).toBe("install deferred because app is busy");
    state().setInvitationFlowState({ ...state().invitationFlowState, active_invitation_id: undefined });
    await tick(300_000);
    await tick(300_000);
    expect(shell.count("prepare_update_install")).toBe(0);
    await tick(300_000);
    await tick();
    expect(shell.count("prepare_update_install")).toBe(1);
  });

  it("a window in use keeps it busy", async () => {
    const { shell } = await pendingUpdate();
    shell.emit("main-window-opened", {});
    await tick(1_500_000);
    expect(shell.count("prepare_update_install")).toBe(0);
    // 30 minutes untouched count as idle; then ten more minutes of idleness.
    await tick(1_250_000);
    expect(shell.count("prepare_update_install")).toBe(1);
  });

  it("a failed install is an error, starts the flows again and is not retried", async () => {
    const { shell, state } = await boot(signedInShell({
      "plugin:updater|check": ok(UPDATE),
      is_in_app_update_supported: ok(true),
      "plugin:updater|download": ok(8),
      prepare_update_install: ok(),
      "plugin:updater|install": fail("bundle replace failed"),
    }));
    shell.emit("main-window-hidden", {});
    expect(shell.count("start_invitation_answer_flow")).toBe(1);
    await tick(900_000);
    await tick();
    expect(state().updateState).toEqual({ phase: "error", version: "1.2.0", lastError: "bundle replace failed" });
    expect(logLines(shell, "frontend.updater").at(-1)).toBe("install failed: bundle replace failed");
    expect(shell.count("start_invitation_answer_flow")).toBe(2);
    expect(shell.count("start_draft_revision_flow")).toBe(2);
    expect(shell.count("restart_app")).toBe(0);

    await tick(3_000_000);
    shell.emit("app-update-status", { phase: "checkRequested" });
    await tick();
    expect(shell.count("prepare_update_install")).toBe(1);
    expect(shell.count("plugin:updater|check")).toBe(1);
  });

  it("a failed restart after the install leaves it installed", async () => {
    const { state } = await pendingUpdate({ restart_app: fail("no") });
    await tick(900_000);
    await tick();
    expect(state().updateState.phase).toBe("installed");
  });
});

describe("prompt rule", () => {
  it("shows the prompt whenever it is wanted; dismissed, it stays away until the window opens again", async () => {
    const { shell, state } = await boot(
      updatableShell({ is_in_app_update_supported: ok(false), get_minimum_version_policy: ok({ version: "9" }) }),
    );
    expect(state().updateState.promptVisible).toBe(true);
    state().setUpdateState({ ...state().updateState, promptVisible: false, promptDismissedForWindowSession: true });
    expect(state().updateState.promptVisible).toBe(false);
    shell.emit("main-window-hidden", {});
    shell.emit("main-window-opened", {});
    expect(state().updateState).toMatchObject({ promptVisible: true, promptDismissedForWindowSession: false });
  });

  it("a hidden window at the check still gets the prompt once the rule runs", async () => {
    const { state } = await boot(
      updatableShell({
        "plugin:window|is_visible": ok(false),
        is_in_app_update_supported: ok(false),
        get_minimum_version_policy: ok({ version: "9" }),
      }),
    );
    expect(state().updateState).toMatchObject({ phase: "unsupportedVersion", promptVisible: true });
  });
});
