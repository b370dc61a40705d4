import { describe, expect, it } from "vitest";
import {
  createPageStore,
  defaultDraftRevisionFlowState,
  defaultInvitationFlowState,
  updateSnapshot,
  type UpdateState,
} from "./pageStore";
import type { ModelConfig } from "./types";

function config(id: string, isDefault = false): ModelConfig {
  return {
    id,
    name: id,
    provider: "custom",
    api_type: "openai_completions",
    base_url: "http://127.0.0.1:1",
    api_key: "k",
    model: "m",
    is_default: isDefault,
    advanced: {},
    created_at: 0,
  };
}

const unsupported: UpdateState = {
  phase: "unsupportedVersion",
  version: "2.0.0",
  supportsInAppInstall: false,
  unsupportedVersion: true,
  minimumVersion: "1.5.0",
  downloadPage: "https://example.invalid/agent-app",
  promptVisible: false,
  promptDismissedForWindowSession: true,
};

describe("page store", () => {
  it("starts with the documented initial state, window times at creation", () => {
    const state = createPageStore(() => 1234).getState();
    expect(state).toMatchObject({
      screen: "loading",
      auth: null,
      deviceId: "",
      deviceStatus: { phase: "idle" },
      configs: [],
      defaultConfig: null,
      version: "",
      authStatus: { phase: "idle" },
      updateState: { phase: "idle" },
      windowActivity: { visible: true, lastOpenedAt: 1234, lastInteractionAt: 1234 },
    });
    expect(state.invitationFlowState).toEqual(defaultInvitationFlowState());
    expect(state.draftRevisionFlowState).toEqual(defaultDraftRevisionFlowState());
    expect(Object.keys(state.draftRevisionFlowState.metrics)).toEqual([
      "processed_count",
      "completed_count",
      "retryable_failure_count",
      "terminal_failure_count",
    ]);
  });

  const a = config("a");
  const b = config("b", true);
  const c = config("c", true);
  const given = config("given");
  it.each([
    ["a given default wins", [a, b], given, "given"],
    ["then the first marked default", [a, b, c], null, "b"],
    ["then the first configuration", [a, config("x")], null, "a"],
    ["an empty list and no default give null", [], null, null],
    ["a given default wins over an empty list", [], given, "given"],
  ] as const)("setConfigs: %s", (_name, configs, chosen, expected) => {
    const store = createPageStore();
    store.getState().setConfigs([...configs], chosen);
    expect(store.getState().configs).toEqual(configs);
    expect(store.getState().defaultConfig?.id ?? null).toBe(expected);
  });

  it("markWindowOpened re-shows the prompt only for an unsupported version", () => {
    const store = createPageStore(() => 1);
    store.getState().setUpdateState(unsupported);
    store.getState().markWindowHidden();
    store.getState().markWindowOpened(500);
    expect(store.getState().windowActivity).toEqual({ visible: true, lastOpenedAt: 500, lastInteractionAt: 500 });
    expect(store.getState().updateState).toEqual({
      ...unsupported,
      promptVisible: true,
      promptDismissedForWindowSession: false,
    });
  });

  it.each(["idle", "checking", "downloadedPendingInstall", "error"])(
    "markWindowOpened leaves the update state of phase %s untouched",
    (phase) => {
      const store = createPageStore(() => 1);
      const updateState = { ...unsupported, phase };
      store.getState().setUpdateState(updateState);
      store.getState().markWindowOpened(9);
      expect(store.getState().updateState).toBe(updateState);
    },
  );

  it("markWindowOpened and markWindowInteraction default to the clock", () => {
    let now = 10;
    const store = createPageStore(() => now);
    now = 20;
    store.getState().markWindowInteraction();
    expect(store.getState().windowActivity).toEqual({ visible: true, lastOpenedAt: 10, lastInteractionAt: 20 });
    store.getState().setWindowVisible(false);
    now = 30;
    store.getState().markWindowOpened();
    expect(store.getState().windowActivity).toEqual({ visible: true, lastOpenedAt: 30, lastInteractionAt: 30 });
  });

  it("resetSession clears the session and keeps device, version, update state and window activity", () => {
    const store = createPageStore(() => 5);
    const s = store.getState();
    s.setScreen("dashboard");
    s.setAuth({ access_token: "t", refresh_token: "r", expires_at: 1, user_id: "u", username: "n" });
    s.setDeviceId("device-1");
    s.setDeviceStatus({ phase: "ready" });
    s.setConfigs([b], null);
    s.setVersion("1.1.0");
    s.setAuthStatus({ phase: "success" });
    s.setUpdateState({ ...unsupported, promptVisible: true });
    s.markWindowInteraction(77);
    s.setInvitationFlowState({ ...defaultInvitationFlowState(), phase: "running" });
    s.setDraftRevisionFlowState({ ...defaultDraftRevisionFlowState(), phase: "running" });

    store.getState().resetSession();

    expect(store.getState()).toMatchObject({
      screen: "auth",
      auth: null,
      configs: [],
      defaultConfig: null,
      authStatus: { phase: "idle" },
      deviceId: "device-1",
      deviceStatus: { phase: "ready" },
      version: "1.1.0",
      updateState: { ...unsupported, promptVisible: true },
      windowActivity: { visible: true, lastOpenedAt: 5, lastInteractionAt: 77 },
      invitationFlowState: defaultInvitationFlowState(),
      draftRevisionFlowState: defaultDraftRevisionFlowState(),
    });
  });

  it("takes the update snapshot from the state of the moment", () => {
    const store = createPageStore(() => 3);
    store.getState().setVersion("1.1.0");
    store.getState().setAuthStatus({ phase: "waiting" });
    store.getState().setDeviceStatus({ phase: "ready" });
    store.getState().setUpdateState(unsupported);
    const state = store.getState();
    expect(updateSnapshot(state, 99)).toEqual({
      now: 99,
      currentVersion: "1.1.0",
      screen: "loading",
      authStatusPhase: "waiting",
      deviceStatusPhase: "ready",
      invitationFlowState: state.invitationFlowState,
      draftRevisionFlowState: state.draftRevisionFlowState,
      windowActivity: { visible: true, lastOpenedAt: 3, lastInteractionAt: 3 },
      updateState: unsupported,
    });
  });

  it("stores do not share mirrors", () => {
    const first = createPageStore().getState();
    first.invitationFlowState.items.push({} as never);
    expect(createPageStore().getState().invitationFlowState.items).toEqual([]);
  });
});
