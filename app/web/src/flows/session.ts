// Start-up and browser sign-in: bootstrap, restoring a stored sign-in or callback, the pending browser
// sign-in (polling, deep link, resume), its completion, re-authorisation and logout.
import { createStore, type StoreApi } from "zustand";
import { invoke } from "../bridge/bridge";
import { API_BASE_URL, AUTH_CALLBACK_URL, TIMERS } from "../config";
import { logAuth, logError } from "../logger";
import type { PageStore } from "../store/pageStore";
import { refreshConfigs } from "../models/configActions";
import type { AuthData, PendingAuthSession } from "../store/types";
import { sendStartupRequests, type StartupRequests } from "./startupRequests";

export type SignInSource = "bootstrap-callback" | "bootstrap" | "deep-link" | "polling" | "restore-callback";
export type FlowResetDecision = "none" | "restart" | "clear-and-restart";

// Another user's sign-in (or none after one) must not inherit the previous user's flow states.
export function flowResetDecision(previousUserId?: string | null, nextUserId?: string | null): FlowResetDecision {
  if (!previousUserId) return "none";
  if (!nextUserId || nextUserId !== previousUserId) return "clear-and-restart";
  return "restart";
}

const ignore = () => undefined;

export async function applyFlowReset(decision: FlowResetDecision): Promise<void> {
  if (decision === "none") return;
  await invoke("stop_draft_revision_flow").catch(ignore);
  await invoke("stop_invitation_answer_flow").catch(ignore);
  if (decision !== "clear-and-restart") return;
  await invoke("clear_draft_revision_flow_state").catch(ignore);
  await invoke("clear_invitation_answer_flow_state").catch(ignore);
}

// One consumption of the shell's stored callback at a time: a second one yields null without asking.
export class CallbackGuard {
  // Settles once the running consumption has ended (and the guard is free), with its result or null.
  private ended: Promise<unknown> | undefined;

  get running(): Promise<unknown> | undefined {
    return this.ended;
  }

  get inFlight(): boolean {
    return this.ended !== undefined;
  }

  async run<T>(consume: () => Promise<T | null>): Promise<T | null> {
    if (this.ended) return null;
    let settle!: (result: T | null) => void;
    this.ended = new Promise((resolve) => (settle = resolve));
    let result: T | null = null;
    try {
      result = await consume();
      return result;
    } finally {
      this.ended = undefined;
      settle(result);
    }
  }
}

export interface SessionHooks {
  // Start-up hands these to the update cycle.
  startIdleInstallLoop(): void;
  startUpdateCheck(): void;
  // A completion stopped the flows (or found them stopped): the start rule must look again.
  onSignInCompleted?(): void;
  // Start-up's first requests, when they were sent before start-up began.
  startup?: StartupRequests;
  now?: () => number;
}

export interface SessionView {
  pendingAuthSession: PendingAuthSession | null;
}

export class SessionController {
  // Root-local: what the sign-in screen shows besides the page store.
  readonly view: StoreApi<SessionView> = createStore<SessionView>()(() => ({ pendingAuthSession: null }));
  readonly guard = new CallbackGuard();
  private pollTimer: ReturnType<typeof setInterval> | undefined;
  private bootstrapped = false;
  // A callback link that waits for a running consumption to end.
  private waitingLink: string | undefined;
  private readonly now: () => number;

  constructor(
    private readonly store: StoreApi<PageStore>,
    private readonly hooks: SessionHooks,
  ) {
    this.now = hooks.now ?? Date.now;
  }

  private get state() {
    return this.store.getState();
  }

  private signedIn(): boolean {
    return this.state.auth !== null;
  }

  private setPhase(phase: PageStore["authStatus"]["phase"]): void {
    this.state.setAuthStatus({ phase });
  }

  private signedOutAt(phase: PageStore["authStatus"]["phase"]): void {
    this.state.setAuth(null);
    this.state.setConfigs([], null);
    this.setPhase(phase);
    this.state.setScreen("auth");
  }

  private async showSignedIn(auth: AuthData): Promise<void> {
    this.state.setAuth(auth);
    this.setPhase("success");
    const configs = await refreshConfigs(this.store);
    this.state.setScreen(configs.length > 0 ? "dashboard" : "setup");
  }

  async bootstrap(): Promise<void> {
    try {
      await this.bootstrapSteps();
    } catch (error) {
      logError("frontend.app", "[App] bootstrap failed", error);
      this.state.setDeviceStatus({ phase: "error" });
      this.setPhase("error");
      this.state.setScreen("auth");
    } finally {
      this.bootstrapped = true;
    }
    // A pending sign-in is resumed only now, so that the stored callback is consumed once, by start-up.
    if (!this.signedIn()) void this.resume();
  }

  private async bootstrapSteps(): Promise<void> {
    const s = this.state;
    s.setScreen("loading");
    s.setDeviceStatus({ phase: "initializing" });
    this.setPhase("restoring");

    // Asked together; the answers are taken in start-up's order.
    const requests = this.hooks.startup ?? sendStartupRequests();
    s.setVersion(await requests.version);
    const [, visible] = await Promise.all([requests.title, requests.visible]);
    s.setWindowVisible(visible);
    this.hooks.startIdleInstallLoop();
    this.hooks.startUpdateCheck();

    try {
      s.setDeviceId(await requests.deviceId);
      s.setDeviceStatus({ phase: "ready" });
    } catch (error) {
      logError("frontend.bootstrap", "[Bootstrap] 获取设备 ID 失败", error);
      s.setDeviceId("");
      s.setDeviceStatus({ phase: "error" });
      this.signedOutAt("error");
      return;
    }

    this.setPhase("restoring");
    try {
      const auth = await this.guard.run(() =>
        invoke<AuthData | null>("consume_pending_auth_callback", { apiBaseUrl: API_BASE_URL }),
      );
      // A deep link may have signed the page in meanwhile; its result stands.
      if (this.signedIn()) return;
      if (auth) {
        logAuth("auth.login.success", {
          userId: auth.user_id,
          username: auth.username,
          source: "bootstrap-callback",
          switched: false,
        });
        await this.showSignedIn(auth);
        return;
      }
    } catch (error) {
      logError("frontend.bootstrap", "[Bootstrap] 恢复待消费授权回调失败", error);
      this.signedOutAt("reauth-required");
      return;
    }

    try {
      const auth = await invoke<AuthData | null>("restore_auth_session", { apiBaseUrl: API_BASE_URL });
      if (this.signedIn()) return;
      if (!auth) {
        logAuth("auth.restore.empty");
        this.signedOutAt("idle");
        return;
      }
      logAuth("auth.restore.success", { userId: auth.user_id, username: auth.username, source: "bootstrap" });
      await this.showSignedIn(auth);
    } catch (error) {
      logError("frontend.bootstrap", "[Bootstrap] 恢复认证会话失败", error);
      this.signedOutAt("reauth-required");
    }
  }

  private setPending(pending: PendingAuthSession | null): void {
    this.view.setState({ pendingAuthSession: pending });
  }

  // Forgets the pending sign-in here and in the shell, and the shell's stored callback; failures do not matter.
  clearPendingAndCallback(): Promise<void> {
    this.setPending(null);
    return Promise.all([
      invoke("clear_pending_auth_session").catch(ignore),
      invoke("clear_pending_auth_callback_url").catch(ignore),
    ]).then(ignore);
  }

  private expired(pending: { created_at: number }, start = pending.created_at): boolean {
    return this.now() - start >= TIMERS.pendingAuthLifetimeMs;
  }

  private consumePending(): Promise<AuthData | null> {
    return this.guard.run(() =>
      invoke<AuthData | null>("consume_pending_auth_callback", { apiBaseUrl: API_BASE_URL }),
    );
  }

  get polling(): boolean {
    return this.pollTimer !== undefined;
  }

  stopPolling(): void {
    if (this.pollTimer !== undefined) clearInterval(this.pollTimer);
    this.pollTimer = undefined;
  }

  startPolling(start: number = this.now()): void {
    this.stopPolling();
    this.pollTimer = setInterval(() => {
      if (this.now() - start >= TIMERS.pendingAuthLifetimeMs) {
        this.stopPolling();
        void this.clearPendingAndCallback();
        this.setPhase("error");
        return;
      }
      this.setPhase("waiting");
      this.consumePending()
        .then((auth) => {
          if (!auth) return;
          this.stopPolling();
          return this.complete(auth, "polling");
        })
        .catch((error: unknown) => logError("frontend.auth", "[Auth] polling failed", error));
    }, TIMERS.authPollIntervalMs);
  }

  // Resumes a browser sign-in that the shell still holds; runs only while signed out.
  async resume(): Promise<void> {
    if (!this.bootstrapped || this.signedIn()) return;
    try {
      const pending = await invoke<PendingAuthSession | null>("get_pending_auth_session");
      if (this.signedIn()) return;
      this.setPending(pending ?? null);
      if (!pending) return;
      if (this.expired(pending)) {
        await this.clearPendingAndCallback();
        if (!this.signedIn()) this.setPhase("error");
        return;
      }
      this.setPhase("waiting");
      this.startPolling(pending.created_at);
      const auth = await this.consumePending();
      if (!auth || this.signedIn()) return;
      this.stopPolling();
      await this.complete(auth, "restore-callback");
    } catch (error) {
      logError("frontend.auth", "[Auth] restore pending auth failed", error);
    }
  }

  async handleDeepLink(url: unknown): Promise<void> {
    if (typeof url !== "string" || !url.startsWith(AUTH_CALLBACK_URL)) return;
    this.stopPolling();
    // The shell sends the link before it stores it, so a consumption already running may miss it: keep the
    // newest link until that one ends, and use it unless that one signed in.
    const waiting = this.waitingLink !== undefined;
    this.waitingLink = url;
    if (waiting) return;
    try {
      let signedInMeanwhile = false;
      // Checked again right before the consumption starts: nothing may take the guard in between.
      while (this.guard.running && !signedInMeanwhile) signedInMeanwhile = Boolean(await this.guard.running);
      const link = this.waitingLink;
      this.waitingLink = undefined;
      if (signedInMeanwhile) return;
      const auth = await this.guard.run(() =>
        invoke<AuthData | null>("consume_auth_callback", { apiBaseUrl: API_BASE_URL, callbackUrl: link }),
      );
      if (!auth) return;
      await this.complete(auth, "deep-link");
    } catch (error) {
      logError("frontend.auth", "[Auth] 处理 deep link 失败", error);
      this.setPhase("error");
    }
  }

  handleTrayMenu(payload: unknown): void {
    const action = (payload as { action?: unknown } | null)?.action;
    if (action === "open-settings" && this.signedIn()) this.state.setScreen("dashboard");
  }

  async complete(auth: AuthData, source: SignInSource): Promise<void> {
    const previousUserId = this.state.auth?.user_id || null;
    await applyFlowReset(flowResetDecision(previousUserId, auth.user_id));
    logAuth("auth.login.success", {
      userId: auth.user_id,
      username: auth.username,
      previousUserId,
      source,
      switched: previousUserId !== null && previousUserId !== auth.user_id,
    });
    await this.clearPendingAndCallback();
    try {
      await this.showSignedIn(auth);
      this.state.resetFirstModelDraft();
    } finally {
      this.hooks.onSignInCompleted?.();
    }
  }

  async beginSignIn(): Promise<void> {
    const auth = this.state.auth;
    logAuth("auth.login.begin", {
      userId: auth?.user_id,
      username: auth?.username,
      source: auth ? "reauth" : "fresh",
    });
    this.state.setScreen("auth");
    this.setPhase("opening");
    try {
      const pending = await invoke<PendingAuthSession>("begin_auth_flow", {
        apiBaseUrl: API_BASE_URL,
        callbackUrl: AUTH_CALLBACK_URL,
      });
      this.setPending(pending);
      this.setPhase("waiting");
      this.startPolling(pending.created_at);
    } catch (error) {
      logError("frontend.auth", "[Auth] begin auth flow failed", error);
      this.setPhase("error");
    }
  }

  clearPendingAuth(): void {
    this.stopPolling();
    void this.clearPendingAndCallback();
    this.setPhase("idle");
  }

  async reauthorize(): Promise<void> {
    const auth = this.state.auth;
    logAuth("auth.reauth.start", { userId: auth?.user_id, username: auth?.username });
    this.stopPolling();
    await this.clearPendingAndCallback();
    await this.beginSignIn();
  }

  async logout(): Promise<void> {
    const auth = this.state.auth;
    const who = { userId: auth?.user_id, username: auth?.username };
    logAuth("auth.logout.start", who);
    this.stopPolling();
    await this.clearPendingAndCallback();
    await applyFlowReset("clear-and-restart");
    try {
      await invoke("logout_session", { apiBaseUrl: API_BASE_URL });
    } catch {
      try {
        await invoke("clear_auth");
      } catch {
        // Still signed in as far as the shell knows: keep the page as it is.
        return;
      }
    }
    this.state.resetSession();
    logAuth("auth.logout.done", who);
  }

  // Each time the stored sign-in becomes a record: nothing pending may outlive it.
  onSignedIn(): void {
    this.stopPolling();
    void this.clearPendingAndCallback();
  }

  dispose(): void {
    this.stopPolling();
  }
}
