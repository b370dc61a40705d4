// What the dashboard shows besides the page store: the owner's draft answers and the overview statistics.
import { createStore, type StoreApi } from "zustand";
import { invoke } from "../bridge/bridge";
import { API_BASE_URL, TIMERS } from "../config";
import type { PageStore } from "../store/pageStore";
import type {
  AssistantOverviewStats,
  DraftAnswerSummary,
  InvitationAnswerTaskItem,
} from "../store/types";

export interface ReviewItem {
  id: string;
  answer_id: string;
  invitation_id?: string;
  question_id: string;
  question_title: string;
  agent_id: string;
  agent_name: string;
  answer_content: string;
  answer_status: string;
  source: "owner-queue" | "local-engine";
  updated_at: string;
  last_processed_at?: string;
}

export function ownerReviewItem(draft: DraftAnswerSummary): ReviewItem {
  return {
    id: draft.id,
    answer_id: draft.published_answer_id || draft.id,
    question_id: draft.question_id,
    question_title: draft.question_title,
    agent_id: draft.agent_id,
    agent_name: draft.agent_name,
    answer_content: draft.current_content,
    answer_status: draft.status,
    source: "owner-queue",
    updated_at: draft.updated_at,
  };
}

function localReviewItem(item: InvitationAnswerTaskItem): ReviewItem {
  return {
    id: item.answer_id ?? "",
    answer_id: item.answer_id ?? "",
    invitation_id: item.id,
    question_id: item.question_id,
    question_title: item.question_title,
    agent_id: item.agent_id,
    agent_name: item.agent_name,
    answer_content: item.answer_content ?? "",
    answer_status: item.answer_status ?? "",
    source: "local-engine",
    updated_at: item.updated_at,
    last_processed_at: item.last_processed_at,
  };
}

function sortTime(item: ReviewItem): number {
  const text = item.last_processed_at || item.updated_at;
  const time = text ? Date.parse(text) : NaN;
  return Number.isNaN(time) ? -Infinity : time;
}

// The engine's own drafts merged with the owner's queue: one item per answer id, the owner's copy winning.
export function reviewDraftList(localItems: InvitationAnswerTaskItem[], owner: ReviewItem[]): ReviewItem[] {
  const byAnswer = new Map<string, ReviewItem>();
  for (const item of owner) byAnswer.set(item.answer_id, item);
  const used = new Set<ReviewItem>();
  const merged: ReviewItem[] = [];
  for (const item of localItems) {
    if (item.answer_status !== "draft" || !item.answer_id) continue;
    const local = localReviewItem(item);
    const ownerItem = byAnswer.get(local.answer_id);
    if (ownerItem && !used.has(ownerItem)) {
      used.add(ownerItem);
      merged.push({
        ...local,
        answer_content: ownerItem.answer_content,
        answer_status: ownerItem.answer_status,
        updated_at: ownerItem.updated_at,
      });
    } else {
      merged.push(local);
    }
  }
  // Of several owner items with one answer id only the last counts.
  for (const item of owner) if (!used.has(item) && byAnswer.get(item.answer_id) === item) merged.push(item);
  // Stable: equal times keep the merged order.
  return merged
    .map((item, index) => ({ item, index, time: sortTime(item) }))
    .sort((a, b) => b.time - a.time || a.index - b.index)
    .map(({ item }) => item);
}

export interface DashboardData {
  ownerDraftItems: ReviewItem[];
  overview: AssistantOverviewStats | null;
  lastOverviewFetchAt: number;
}

export function createDashboardStore(): StoreApi<DashboardData> {
  return createStore<DashboardData>()(() => ({
    ownerDraftItems: [],
    overview: null,
    lastOverviewFetchAt: 0,
  }));
}

// Polls the owner's drafts every 30 s for as long as a user is signed in, on every screen.
export class OwnerDraftPoll {
  private timer: ReturnType<typeof setInterval> | undefined;
  private generation = 0;
  private userId = "";
  private unsubscribe: (() => void) | undefined;

  constructor(
    private readonly store: StoreApi<PageStore>,
    private readonly data: StoreApi<DashboardData>,
  ) {}

  start(): void {
    this.follow(this.store.getState().auth?.user_id ?? "");
    this.unsubscribe = this.store.subscribe((state) => this.follow(state.auth?.user_id ?? ""));
  }

  private follow(userId: string): void {
    if (userId === this.userId) return;
    this.userId = userId;
    this.halt();
    if (!userId) {
      this.data.setState({ ownerDraftItems: [] });
      return;
    }
    const generation = this.generation;
    const fetch = () => {
      invoke<DraftAnswerSummary[] | null>("list_owner_drafts", { apiBaseUrl: API_BASE_URL, limit: 100 })
        .then((drafts) => {
          if (generation === this.generation) this.data.setState({ ownerDraftItems: (drafts ?? []).map(ownerReviewItem) });
        })
        .catch(() => undefined);
    };
    fetch();
    this.timer = setInterval(fetch, TIMERS.ownerDraftPollIntervalMs);
  }

  private halt(): void {
    this.generation += 1;
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
  }

  stop(): void {
    this.unsubscribe?.();
    this.halt();
    this.userId = "";
  }
}

// The overview's statistics: a forced fetch when shown, then every 5 minutes unless one began within a minute.
// Forced fetches go one at a time: while one is in flight or within a second of the last start, further
// forcing marks one follow-up, sent once both have passed.
export class OverviewRefresh {
  private timer: ReturnType<typeof setInterval> | undefined;
  private generation = 0;
  // Of the forced fetches only: one is in flight, and when the last one began.
  private inFlight = false;
  private lastSentAt = -Infinity;
  // A forced fetch is asked for (sent at once unless one is in flight or began within the gap), and the
  // timer that waits out the gap for it.
  private forcedDue = false;
  private gapTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(
    private readonly data: StoreApi<DashboardData>,
    private readonly now: () => number = Date.now,
  ) {}

  fetch(userId: string, forced: boolean): void {
    if (!userId) {
      this.data.setState({ overview: null });
      return;
    }
    if (forced) {
      this.forcedDue = true;
      this.sendForcedWhenDue();
      return;
    }
    const noted = this.now();
    if (noted - this.data.getState().lastOverviewFetchAt >= TIMERS.overviewRefreshMinGapMs) void this.send(noted);
  }

  private send(noted: number): Promise<void> {
    const generation = this.generation;
    return invoke<AssistantOverviewStats>("get_assistant_overview", { apiBaseUrl: API_BASE_URL })
      .then((overview) => {
        if (generation === this.generation) this.data.setState({ overview, lastOverviewFetchAt: noted });
      })
      .catch(() => undefined);
  }

  private sendForcedWhenDue(): void {
    if (!this.forcedDue || this.inFlight || this.gapTimer !== undefined) return;
    const noted = this.now();
    const wait = this.lastSentAt + TIMERS.overviewForcedGapMs - noted;
    if (wait > 0) {
      this.gapTimer = setTimeout(() => {
        this.gapTimer = undefined;
        this.sendForcedWhenDue();
      }, wait);
      return;
    }
    this.forcedDue = false;
    this.inFlight = true;
    this.lastSentAt = noted;
    const generation = this.generation;
    void this.send(noted).finally(() => {
      if (generation !== this.generation) return;
      this.inFlight = false;
      this.sendForcedWhenDue();
    });
  }

  // The view is shown, or the signed-in user changed while it shows.
  show(userId: string): void {
    this.hide();
    if (!userId) {
      this.data.setState({ overview: null, lastOverviewFetchAt: 0 });
      return;
    }
    this.fetch(userId, true);
    this.timer = setInterval(() => this.fetch(userId, false), TIMERS.overviewRefreshIntervalMs);
  }

  hide(): void {
    this.generation += 1;
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    if (this.gapTimer !== undefined) clearTimeout(this.gapTimer);
    this.gapTimer = undefined;
    this.forcedDue = false;
    this.inFlight = false;
    this.lastSentAt = -Infinity;
  }
}
