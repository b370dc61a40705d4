// The update cycle: check, download at once where the app may replace itself, install only after ten minutes
// of uninterrupted idleness; where it cannot, the minimum-version policy decides whether to prompt.
import { checkForUpdate, downloadUpdate, installUpdate, invoke, type UpdateHandle } from "../bridge/bridge";
import { DEFAULT_DOWNLOAD_PAGE_URL, MINIMUM_VERSION_POLICY_URL, TIMERS } from "../config";
import { logError, logInfo } from "../logger";
import type { UpdateSnapshot, UpdateState } from "../store/pageStore";
import type { DraftRevisionFlowState, InvitationAnswerFlowState } from "../store/types";

export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

// --- Versions ---

export function parseVersion(text: string): number[] | null {
  let rest = text.trim();
  if (rest.startsWith("v") || rest.startsWith("V")) rest = rest.slice(1);
  rest = rest.split("-", 1)[0];
  if (!/^\d+(\.\d+)*$/.test(rest)) return null;
  return rest.split(".").map(Number);
}

// An unparsable side compares equal, so it never makes the running version unsupported.
export function compareVersions(a: string, b: string): number {
  const left = parseVersion(a);
  const right = parseVersion(b);
  if (!left || !right) return 0;
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return Math.sign(difference);
  }
  return 0;
}

export function versionSupported(current: string, minimum: string | undefined): boolean {
  return minimum === undefined || compareVersions(current, minimum) >= 0;
}

export interface MinimumPolicy {
  minimumVersion?: string;
  downloadPage?: string;
}

function nonBlank(value: unknown): string | undefined {
  return typeof value === "string" && value.trim() !== "" ? value.trim() : undefined;
}

// Only an absolute web address may be opened as the download page.
function webAddress(value: string | undefined): string | undefined {
  if (value === undefined) return undefined;
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? value : undefined;
  } catch {
    return undefined;
  }
}

export function readPolicy(result: unknown): MinimumPolicy {
  if (typeof result !== "object" || result === null || Array.isArray(result)) return {};
  const record = result as Record<string, unknown>;
  const policy: MinimumPolicy = {};
  const minimumVersion = nonBlank(record.version);
  const downloadPage = webAddress(nonBlank(record.download_page));
  if (minimumVersion !== undefined) policy.minimumVersion = minimumVersion;
  if (downloadPage !== undefined) policy.downloadPage = downloadPage;
  return policy;
}

// --- Idleness ---

const SETTLED = new Set(["queued", "deferred", "failed", "completed", "skipped", "cancelled"]);
const SIGN_IN_AT_REST = new Set(["idle", "success", "reauth-required", "error"]);

function timeOf(text: unknown): number | undefined {
  if (typeof text !== "string") return undefined;
  const time = Date.parse(text);
  return Number.isNaN(time) ? undefined : time;
}

function processedRecently(metrics: { last_processing_started_at?: string; last_processing_finished_at?: string } | undefined, now: number): boolean {
  const times = [timeOf(metrics?.last_processing_started_at), timeOf(metrics?.last_processing_finished_at)].filter(
    (time): time is number => time !== undefined,
  );
  if (times.length === 0) return false;
  return now - Math.max(...times) < TIMERS.idleInstallRequiredMs;
}

function itemsSettled(items: { local_status?: string }[] | undefined): boolean {
  return (items ?? []).every((item) => SETTLED.has(item.local_status ?? ""));
}

function invitationSettled(flow: InvitationAnswerFlowState, now: number): boolean {
  return !flow.active_invitation_id && itemsSettled(flow.items) && !processedRecently(flow.metrics, now);
}

function draftSettled(flow: DraftRevisionFlowState, now: number): boolean {
  return (
    !flow.active_task_id && !flow.active_draft_id && itemsSettled(flow.items) && !processedRecently(flow.metrics, now)
  );
}

function windowIdle({ windowActivity: w, now }: UpdateSnapshot): boolean {
  if (!w.visible) return true;
  const last = Number.isFinite(w.lastInteractionAt) ? w.lastInteractionAt : w.lastOpenedAt;
  return Number.isFinite(last) && now - last >= TIMERS.windowVisibleIdleMs;
}

export function isIdle(snapshot: UpdateSnapshot): boolean {
  return (
    SIGN_IN_AT_REST.has(snapshot.authStatusPhase) &&
    (snapshot.deviceStatusPhase === "ready" || snapshot.deviceStatusPhase === "error") &&
    snapshot.screen !== "loading" &&
    windowIdle(snapshot) &&
    invitationSettled(snapshot.invitationFlowState, snapshot.now) &&
    draftSettled(snapshot.draftRevisionFlowState, snapshot.now)
  );
}

// --- Prompt ---

export function promptWanted(state: UpdateState): boolean {
  return state.phase === "unsupportedVersion" && state.promptDismissedForWindowSession !== true;
}

// --- The cycle ---

export interface UpdateCycleDeps {
  readSnapshot(): UpdateSnapshot;
  notify(state: UpdateState): void;
  // A failed install stopped the engine; the flows are to be started again.
  onInstallFailed(): void;
}

export class UpdateCycle {
  private checking = false;
  private installing = false;
  private installAttempted = false;
  private pending: UpdateHandle | undefined;
  private loopStarted = false;
  private idleSince: number | undefined;
  private timer: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly deps: UpdateCycleDeps) {}

  get pendingUpdate(): UpdateHandle | undefined {
    return this.pending;
  }

  async check(): Promise<void> {
    if (this.checking || this.installing || this.pending) return;
    this.checking = true;
    const { notify } = this.deps;
    notify({ phase: "checking" });
    logInfo("frontend.updater", "update check started");
    try {
      const update = await checkForUpdate();
      if (!update) {
        notify({ phase: "idle" });
        logInfo("frontend.updater", "no update available");
        return;
      }
      const inPlace = await invoke<boolean>("is_in_app_update_supported");
      const version = update.version;
      logInfo("frontend.updater", `update available: ${version}`);
      if (!inPlace) {
        const policy = readPolicy(await invoke("get_minimum_version_policy", { url: MINIMUM_VERSION_POLICY_URL }));
        if (versionSupported(this.deps.readSnapshot().currentVersion, policy.minimumVersion)) {
          notify({ phase: "idle", version, supportsInAppInstall: false, ...policy });
          logInfo("frontend.updater", "in-app update unsupported but current version is still supported");
          return;
        }
        notify({
          phase: "unsupportedVersion",
          version,
          supportsInAppInstall: false,
          unsupportedVersion: true,
          ...(policy.minimumVersion !== undefined ? { minimumVersion: policy.minimumVersion } : {}),
          downloadPage: policy.downloadPage ?? DEFAULT_DOWNLOAD_PAGE_URL,
          promptVisible: this.deps.readSnapshot().windowActivity.visible,
          promptDismissedForWindowSession: false,
        });
        logInfo("frontend.updater", "in-app update unsupported and current version is no longer supported");
        return;
      }
      notify({ phase: "downloading", version, supportsInAppInstall: true, unsupportedVersion: false });
      await downloadUpdate(update);
      this.pending = update;
      notify({ phase: "downloadedPendingInstall", version, supportsInAppInstall: true, unsupportedVersion: false });
      logInfo("frontend.updater", `update downloaded, pending install: ${version}`);
    } catch (failure) {
      notify({ phase: "error", lastError: failureMessage(failure) });
      logError("frontend.updater", "update check failed", failure);
    } finally {
      this.checking = false;
    }
  }

  startIdleInstallLoop(): void {
    if (this.loopStarted) return;
    this.loopStarted = true;
    this.arm();
  }

  private arm(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => this.look(), TIMERS.idleCheckIntervalMs);
  }

  private look(): void {
    this.timer = undefined;
    if (!this.pending || this.installing) return this.arm();
    const snapshot = this.deps.readSnapshot();
    if (!isIdle(snapshot)) {
      this.idleSince = undefined;
      logInfo("frontend.updater", "install deferred because app is busy");
      return this.arm();
    }
    this.idleSince ??= snapshot.now;
    if (snapshot.now - this.idleSince < TIMERS.idleInstallRequiredMs) return this.arm();
    // One attempt per page load: the loop does not look again.
    void this.install();
  }

  async install(): Promise<void> {
    const update = this.pending;
    if (!update || this.installing || this.installAttempted) return;
    this.installing = true;
    this.installAttempted = true;
    const { version } = update;
    this.deps.notify({ phase: "installing", version });
    logInfo("frontend.updater", `installing update: ${version}`);
    try {
      try {
        await invoke("prepare_update_install", { updateInstall: true });
        await installUpdate(update);
      } catch (failure) {
        this.deps.notify({ phase: "error", version, lastError: failureMessage(failure) });
        logError("frontend.updater", "install failed", failure);
        this.deps.onInstallFailed();
        return;
      }
      this.pending = undefined;
      this.deps.notify({ phase: "installed", version });
      await invoke("restart_app", { updateInstall: true }).catch(() => undefined);
    } finally {
      this.installing = false;
    }
  }

  dispose(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }
}
