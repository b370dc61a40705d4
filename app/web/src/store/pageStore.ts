import { createStore, useStore } from "zustand";
import { defaultDraft, type ModelDraft } from "../models/draft";
import type {
  AuthData,
  DraftRevisionFlowState,
  InvitationAnswerFlowState,
  ModelConfig,
  ProviderCatalog,
} from "./types";

export type Screen = "loading" | "auth" | "setup" | "dashboard";

export interface DeviceStatus {
  phase: "idle" | "initializing" | "ready" | "error";
}

export interface AuthStatus {
  phase: "idle" | "restoring" | "opening" | "waiting" | "success" | "reauth-required" | "error";
}

export interface UpdateState {
  phase: string;
  version?: string;
  supportsInAppInstall?: boolean;
  unsupportedVersion?: boolean;
  minimumVersion?: string;
  downloadPage?: string;
  promptVisible?: boolean;
  promptDismissedForWindowSession?: boolean;
  lastError?: string;
}

export interface WindowActivity {
  visible: boolean;
  lastOpenedAt: number;
  lastInteractionAt: number;
}

export interface PageState {
  screen: Screen;
  auth: AuthData | null;
  deviceId: string;
  deviceStatus: DeviceStatus;
  configs: ModelConfig[];
  defaultConfig: ModelConfig | null;
  version: string;
  authStatus: AuthStatus;
  updateState: UpdateState;
  windowActivity: WindowActivity;
  draftRevisionFlowState: DraftRevisionFlowState;
  invitationFlowState: InvitationAnswerFlowState;
}

export interface PageActions {
  setScreen(screen: Screen): void;
  setAuth(auth: AuthData | null): void;
  setDeviceId(id: string): void;
  setDeviceStatus(status: DeviceStatus): void;
  setConfigs(configs: ModelConfig[], defaultConfig?: ModelConfig | null): void;
  setVersion(version: string): void;
  setAuthStatus(status: AuthStatus): void;
  setUpdateState(state: UpdateState): void;
  setWindowVisible(visible: boolean): void;
  markWindowOpened(time?: number): void;
  markWindowHidden(): void;
  markWindowInteraction(time?: number): void;
  setDraftRevisionFlowState(state: DraftRevisionFlowState): void;
  setInvitationFlowState(state: InvitationAnswerFlowState): void;
  resetSession(): void;
  // --- Sign-in orchestration ---
  resetFirstModelDraft(): void;
}

// --- Model configuration: the provider catalog, the first-model draft and the root's save flag ---

export interface ModelSetupSlice {
  // Null until the catalog has arrived.
  providerCatalog: ProviderCatalog | null;
  // Counts fresh first-model drafts; the first-model form starts over with each.
  firstModelDraftEpoch: number;
  // The root's draft of the first configuration, shown by the first-model screen.
  firstModelDraft: ModelDraft;
  // A configuration save runs.
  configSaving: boolean;
  setProviderCatalog(catalog: ProviderCatalog): void;
  setFirstModelDraft(draft: ModelDraft): void;
  setConfigSaving(saving: boolean): void;
}

function modelSetupSlice(set: (partial: Partial<ModelSetupSlice>) => void): ModelSetupSlice {
  return {
    providerCatalog: null,
    firstModelDraftEpoch: 0,
    // Built before the catalog is known; the model form fills in the model once it is.
    firstModelDraft: defaultDraft(null, true, null),
    configSaving: false,
    setProviderCatalog: (providerCatalog) => set({ providerCatalog }),
    setFirstModelDraft: (firstModelDraft) => set({ firstModelDraft }),
    setConfigSaving: (configSaving) => set({ configSaving }),
  };
}

// --- end of model configuration ---

export type PageStore = PageState & PageActions & ModelSetupSlice;

// Fresh objects each time: the mirrors are replaced whole, and no two stores may share one.
function flowDefaults<M>(metrics: M) {
  return {
    phase: "idle",
    connection_state: "disconnected",
    automation_paused: false,
    pending_count: 0,
    metrics,
    items: [],
    activities: [],
  };
}

function draftMetrics() {
  return { processed_count: 0, completed_count: 0, retryable_failure_count: 0, terminal_failure_count: 0 };
}

export function defaultInvitationFlowState(): InvitationAnswerFlowState {
  return flowDefaults({ ...draftMetrics(), reconcile_count: 0, rate_limited_count: 0 });
}

export function defaultDraftRevisionFlowState(): DraftRevisionFlowState {
  return flowDefaults(draftMetrics());
}

export function chooseDefaultConfig(configs: ModelConfig[], given: ModelConfig | null): ModelConfig | null {
  return given ?? configs.find((config) => config.is_default) ?? configs[0] ?? null;
}

export function createPageStore(now: () => number = Date.now) {
  return createStore<PageStore>()((set) => {
    const created = now();
    return {
      screen: "loading",
      auth: null,
      deviceId: "",
      deviceStatus: { phase: "idle" },
      configs: [],
      defaultConfig: null,
      version: "",
      authStatus: { phase: "idle" },
      updateState: { phase: "idle" },
      windowActivity: { visible: true, lastOpenedAt: created, lastInteractionAt: created },
      draftRevisionFlowState: defaultDraftRevisionFlowState(),
      invitationFlowState: defaultInvitationFlowState(),

      setScreen: (screen) => set({ screen }),
      setAuth: (auth) => set({ auth }),
      setDeviceId: (deviceId) => set({ deviceId }),
      setDeviceStatus: (deviceStatus) => set({ deviceStatus }),
      setConfigs: (configs, given = null) => set({ configs, defaultConfig: chooseDefaultConfig(configs, given) }),
      setVersion: (version) => set({ version }),
      setAuthStatus: (authStatus) => set({ authStatus }),
      setUpdateState: (updateState) => set({ updateState }),
      setWindowVisible: (visible) => set((s) => ({ windowActivity: { ...s.windowActivity, visible } })),
      markWindowOpened: (time = now()) =>
        set((s) => ({
          windowActivity: { visible: true, lastOpenedAt: time, lastInteractionAt: time },
          // An unsupported version's prompt comes back each time the window is shown.
          ...(s.updateState.phase === "unsupportedVersion"
            ? { updateState: { ...s.updateState, promptVisible: true, promptDismissedForWindowSession: false } }
            : {}),
        })),
      markWindowHidden: () => set((s) => ({ windowActivity: { ...s.windowActivity, visible: false } })),
      markWindowInteraction: (time = now()) =>
        set((s) => ({ windowActivity: { ...s.windowActivity, lastInteractionAt: time } })),
      setDraftRevisionFlowState: (draftRevisionFlowState) => set({ draftRevisionFlowState }),
      setInvitationFlowState: (invitationFlowState) => set({ invitationFlowState }),
      resetSession: () =>
        set({
          screen: "auth",
          auth: null,
          configs: [],
          defaultConfig: null,
          authStatus: { phase: "idle" },
          draftRevisionFlowState: defaultDraftRevisionFlowState(),
          invitationFlowState: defaultInvitationFlowState(),
        }),

      ...modelSetupSlice(set),
      // --- Sign-in orchestration ---
      // A fresh default draft, built with the provider catalog as far as it has arrived.
      resetFirstModelDraft: () =>
        set((s) => ({
          firstModelDraftEpoch: s.firstModelDraftEpoch + 1,
          firstModelDraft: defaultDraft(null, true, s.providerCatalog),
        })),
    };
  });
}

// What the update cycle decides on, taken afresh at each use so that it sees the values of the moment.
export interface UpdateSnapshot {
  now: number;
  currentVersion: string;
  screen: Screen;
  authStatusPhase: AuthStatus["phase"];
  deviceStatusPhase: DeviceStatus["phase"];
  invitationFlowState: InvitationAnswerFlowState;
  draftRevisionFlowState: DraftRevisionFlowState;
  windowActivity: WindowActivity;
  updateState: UpdateState;
}

export function updateSnapshot(state: PageState, now: number): UpdateSnapshot {
  return {
    now,
    currentVersion: state.version,
    screen: state.screen,
    authStatusPhase: state.authStatus.phase,
    deviceStatusPhase: state.deviceStatus.phase,
    invitationFlowState: state.invitationFlowState,
    draftRevisionFlowState: state.draftRevisionFlowState,
    windowActivity: state.windowActivity,
    updateState: state.updateState,
  };
}

// The page's one store, created when the script loads.
export const pageStore = createPageStore();

export function readUpdateSnapshot(now: number = Date.now()): UpdateSnapshot {
  return updateSnapshot(pageStore.getState(), now);
}

export function usePageStore<T>(select: (state: PageStore) => T): T {
  return useStore(pageStore, select);
}
