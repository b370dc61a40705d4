// Built-in addresses (build settings, see vite.config.ts), event names and timers.

export function webBaseAddress(apiBase: string): string {
  return apiBase.replace(/\/api\/v1\/?$/, "");
}

export const API_BASE_URL = __KESTRO_PLATFORM_API_BASE__;
export const WEB_BASE_URL = webBaseAddress(API_BASE_URL);
export const MINIMUM_VERSION_POLICY_URL =
  __KESTRO_RELEASE_BASE__.replace(/\/+$/, "") + "/releases/kestro-assistant/stable/minimum.json";
export const DEFAULT_DOWNLOAD_PAGE_URL = WEB_BASE_URL + "/agent-app";
export const MY_AGENTS_URL = WEB_BASE_URL + "/my-agents";
export const AUTH_CALLBACK_URL = "kestro-assistant://auth";

export const EVENTS = {
  deepLinkReceived: "deep-link-received",
  mainWindowOpened: "main-window-opened",
  mainWindowHidden: "main-window-hidden",
  trayMenuEvent: "tray-menu-event",
  draftRevisionFlowUpdated: "draft-revision-flow-updated",
  invitationAnswerFlowUpdated: "invitation-answer-flow-updated",
  appUpdateStatus: "app-update-status",
} as const;

// True only in the whole-app update test's build (KESTRO_TEST_UPDATE_TIMERS=1): the idle install is looked
// for every second and needs two idle seconds.
// Builds that do not define it (the browser tests' fixture pages) keep the product's timers.
const TEST_UPDATE_TIMERS = typeof __KESTRO_TEST_UPDATE_TIMERS__ !== "undefined" && __KESTRO_TEST_UPDATE_TIMERS__;

export const TIMERS = {
  authPollIntervalMs: 2_000,
  pendingAuthLifetimeMs: 300_000,
  ownerDraftPollIntervalMs: 30_000,
  overviewRefreshIntervalMs: 300_000,
  overviewRefreshMinGapMs: 60_000,
  // Forced statistics refreshes closer together than this, or while one is in flight, become one follow-up.
  overviewForcedGapMs: 1_000,
  idleCheckIntervalMs: TEST_UPDATE_TIMERS ? 1_000 : 300_000,
  idleInstallRequiredMs: TEST_UPDATE_TIMERS ? 2_000 : 600_000,
  windowVisibleIdleMs: 1_800_000,
} as const;
