// The root view's work, apart from rendering: start-up, the shell's events, the flows, the dashboard data
// and the update cycle, all over one page store.
import type { StoreApi } from "zustand";
import { listen, type Unlisten } from "../bridge/bridge";
import { EVENTS } from "../config";
import { updateSnapshot, type PageStore } from "../store/pageStore";
import {
  createDashboardStore,
  OverviewRefresh,
  OwnerDraftPoll,
  type DashboardData,
} from "./dashboardData";
import { FlowOrchestration } from "./flowOrchestration";
import { SessionController } from "./session";
import type { StartupRequests } from "./startupRequests";
import { promptWanted, UpdateCycle } from "./updateCycle";

// A set of event subscriptions that ends as one; one that completes after the set ended is ended at once.
class SubscriptionSet {
  private unlistens: Unlisten[] = [];
  private ended = false;

  add(event: string, handler: (payload: unknown) => void): void {
    listen(event, handler)
      .then((unlisten) => {
        if (this.ended) void unlisten().catch(() => undefined);
        else this.unlistens.push(unlisten);
      })
      .catch((failure: unknown) => console.error(`subscribing to ${event} failed`, failure));
  }

  end(): void {
    this.ended = true;
    for (const unlisten of this.unlistens) void unlisten().catch(() => undefined);
    this.unlistens = [];
  }
}

export interface RootOptions {
  now?: () => number;
  // Where the pointer, key and focus listeners go; none in tests without a document.
  interactionTarget?: EventTarget;
  // Start-up's first requests when the page's entry has sent them already; else start-up sends them.
  startup?: StartupRequests;
}

export class RootController {
  readonly session: SessionController;
  readonly flows: FlowOrchestration;
  readonly updates: UpdateCycle;
  readonly data: StoreApi<DashboardData> = createDashboardStore();
  readonly ownerDrafts: OwnerDraftPoll;
  readonly overview: OverviewRefresh;
  private readonly now: () => number;
  private subscriptions: SubscriptionSet | undefined;
  private cleanups: (() => void)[] = [];

  constructor(
    readonly store: StoreApi<PageStore>,
    private readonly options: RootOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.updates = new UpdateCycle({
      readSnapshot: () => updateSnapshot(store.getState(), this.now()),
      notify: (state) => store.getState().setUpdateState(state),
      onInstallFailed: () => this.flows.evaluateAll(),
    });
    this.session = new SessionController(store, {
      startIdleInstallLoop: () => this.updates.startIdleInstallLoop(),
      startUpdateCheck: () => void this.updates.check(),
      onSignInCompleted: () => this.flows.reevaluate(),
      startup: options.startup,
      now: this.now,
    });
    this.flows = new FlowOrchestration(store);
    this.ownerDrafts = new OwnerDraftPoll(store, this.data);
    this.overview = new OverviewRefresh(this.data, this.now);
  }

  private resubscribe(): void {
    this.subscriptions?.end();
    // Ending the subscriptions ends sign-in polling too: a change of the signed-in record always does.
    this.session.stopPolling();
    const set = new SubscriptionSet();
    this.subscriptions = set;
    const s = () => this.store.getState();
    set.add(EVENTS.deepLinkReceived, (url) => void this.session.handleDeepLink(url));
    set.add(EVENTS.trayMenuEvent, (payload) => this.session.handleTrayMenu(payload));
    set.add(EVENTS.mainWindowOpened, () => s().markWindowOpened(this.now()));
    set.add(EVENTS.mainWindowHidden, () => s().markWindowHidden());
    set.add(EVENTS.appUpdateStatus, (payload) => {
      if ((payload as { phase?: unknown } | null)?.phase === "checkRequested") void this.updates.check();
    });
  }

  start(): void {
    this.resubscribe();
    this.cleanups.push(
      this.store.subscribe((state, previous) => {
        if (state.auth !== previous.auth) {
          this.resubscribe();
          if (state.auth) this.session.onSignedIn();
          else void this.session.resume();
        }
        // The prompt rule: wanted but not showing means show it.
        if (state.updateState !== previous.updateState && promptWanted(state.updateState) && !state.updateState.promptVisible) {
          state.setUpdateState({ ...state.updateState, promptVisible: true });
        }
      }),
    );
    this.flows.start();
    this.ownerDrafts.start();
    this.watchInteraction();
    void this.session.bootstrap();
  }

  private watchInteraction(): void {
    const target = this.options.interactionTarget;
    if (!target) return;
    const touched = () => this.store.getState().markWindowInteraction(this.now());
    target.addEventListener("pointerdown", touched, { passive: true, capture: true });
    target.addEventListener("keydown", touched, { capture: true });
    target.addEventListener("focus", touched, { capture: true });
    this.cleanups.push(() => {
      target.removeEventListener("pointerdown", touched, { capture: true });
      target.removeEventListener("keydown", touched, { capture: true });
      target.removeEventListener("focus", touched, { capture: true });
    });
  }

  stop(): void {
    for (const cleanup of this.cleanups) cleanup();
    this.cleanups = [];
    this.subscriptions?.end();
    this.session.dispose();
    this.flows.stop();
    this.ownerDrafts.stop();
    this.overview.hide();
    this.updates.dispose();
  }
}
