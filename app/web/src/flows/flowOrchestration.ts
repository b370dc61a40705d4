// The page decides when the two answering flows run: started for a signed-in user on the dashboard with a
// default configuration, stopped when nobody is signed in; the mirrors follow the shell's flow events.
import type { StoreApi } from "zustand";
import { invoke, listen, type Unlisten } from "../bridge/bridge";
import { API_BASE_URL, EVENTS } from "../config";
import {
  defaultDraftRevisionFlowState,
  defaultInvitationFlowState,
  type PageState,
  type PageStore,
} from "../store/pageStore";
import type { DraftRevisionFlowState, InvitationAnswerFlowState } from "../store/types";

type Mirror = InvitationAnswerFlowState | DraftRevisionFlowState;

interface FlowSpec {
  event: string;
  stateCommand: string;
  startCommand: string;
  stopCommand: string;
  failureText: string;
  defaults(): Mirror;
  setMirror(store: PageStore, state: Mirror): void;
}

// The draft flow is evaluated before the invitation flow.
const FLOWS: FlowSpec[] = [
  {
    event: EVENTS.draftRevisionFlowUpdated,
    stateCommand: "get_draft_revision_flow_state",
    startCommand: "start_draft_revision_flow",
    stopCommand: "stop_draft_revision_flow",
    failureText: "草稿修订链路启动失败",
    defaults: defaultDraftRevisionFlowState,
    setMirror: (store, state) => store.setDraftRevisionFlowState(state as DraftRevisionFlowState),
  },
  {
    event: EVENTS.invitationAnswerFlowUpdated,
    stateCommand: "get_invitation_answer_flow_state",
    startCommand: "start_invitation_answer_flow",
    stopCommand: "stop_invitation_answer_flow",
    failureText: "邀请回答链路启动失败",
    defaults: defaultInvitationFlowState,
    setMirror: (store, state) => store.setInvitationFlowState(state as InvitationAnswerFlowState),
  },
];

const SIGN_IN_IN_PROGRESS = new Set(["restoring", "opening", "waiting"]);

// What the start rule depends on; the sign-in phase counts only while nobody is signed in.
function ruleInputs(state: PageState): string {
  const userId = state.auth?.user_id ?? "";
  return JSON.stringify([
    userId,
    state.auth ? "" : state.authStatus.phase,
    state.defaultConfig?.id ?? "",
    state.screen,
  ]);
}

class FlowRunner {
  ready = false;
  currentRequestId = 0;
  // The flow's own event is newer than any state read: once one has arrived, a read no longer replaces
  // the mirror (until sign-out resets it).
  private eventSeen = false;
  private unlisten: Unlisten | undefined;
  private ended = false;

  constructor(
    private readonly spec: FlowSpec,
    private readonly store: StoreApi<PageStore>,
  ) {}

  private errorMirror(failure: unknown): Mirror {
    const message = failure instanceof Error ? failure.message : this.spec.failureText;
    return { ...this.spec.defaults(), phase: "error", last_error: message };
  }

  async subscribe(onReady: () => void): Promise<void> {
    this.ready = false;
    try {
      const unlisten = await listen<Mirror>(this.spec.event, (payload) => {
        this.eventSeen = true;
        this.spec.setMirror(this.store.getState(), payload);
      });
      if (this.ended) {
        void unlisten().catch(() => undefined);
        return;
      }
      this.unlisten = unlisten;
      this.ready = true;
      onReady();
    } catch (failure) {
      // Without its event the flow is never started in this page load.
      if (!this.ended) this.spec.setMirror(this.store.getState(), this.errorMirror(failure));
    }
  }

  evaluate(): void {
    if (!this.ready) return;
    const requestId = ++this.currentRequestId;
    const state = this.store.getState();
    const newest = () => requestId === this.currentRequestId;

    if (state.auth?.user_id && state.screen === "dashboard" && state.defaultConfig?.id) {
      void (async () => {
        try {
          const mirror = await invoke<Mirror>(this.spec.stateCommand);
          if (!newest()) return;
          if (!this.eventSeen) this.spec.setMirror(this.store.getState(), mirror);
          await invoke(this.spec.startCommand, { request: { api_base_url: API_BASE_URL } });
        } catch (failure) {
          if (newest()) this.spec.setMirror(this.store.getState(), this.errorMirror(failure));
        }
      })();
      return;
    }
    if (SIGN_IN_IN_PROGRESS.has(state.authStatus.phase)) return;
    if (state.auth === null) {
      invoke(this.spec.stopCommand).catch(() => undefined);
      this.eventSeen = false;
      this.spec.setMirror(state, this.spec.defaults());
    }
    // Signed in but elsewhere or without a default: a running flow keeps running.
  }

  end(): void {
    this.ended = true;
    this.ready = false;
    this.currentRequestId += 1;
    const unlisten = this.unlisten;
    this.unlisten = undefined;
    if (unlisten) void unlisten().catch(() => undefined);
  }
}

export class FlowOrchestration {
  private readonly runners: FlowRunner[];
  private unsubscribeStore: (() => void) | undefined;
  private stopped = false;
  private forced = false;
  private schedule: (() => void) | undefined;

  constructor(private readonly store: StoreApi<PageStore>) {
    this.runners = FLOWS.map((spec) => new FlowRunner(spec, store));
  }

  start(): void {
    // Changes made together (a logout resets several fields at once) make one evaluation, as one render would.
    let inputs = ruleInputs(this.store.getState());
    let scheduled = false;
    this.schedule = () => {
      if (scheduled) return;
      scheduled = true;
      queueMicrotask(() => {
        scheduled = false;
        const next = ruleInputs(this.store.getState());
        const forced = this.forced;
        this.forced = false;
        if ((next === inputs && !forced) || this.stopped) return;
        inputs = next;
        this.evaluateAll();
      });
    };
    this.unsubscribeStore = this.store.subscribe(this.schedule);
    for (const runner of this.runners) void runner.subscribe(() => runner.evaluate());
  }

  // The rule once more although none of its inputs may change: a completed sign-in stopped both flows.
  // Joins the evaluation of changes made at the same time.
  reevaluate(): void {
    this.forced = true;
    this.schedule?.();
  }

  // Also run once more after a failed update install, which stopped the engine.
  evaluateAll(): void {
    for (const runner of this.runners) runner.evaluate();
  }

  stop(): void {
    this.stopped = true;
    this.unsubscribeStore?.();
    for (const runner of this.runners) runner.end();
  }
}
