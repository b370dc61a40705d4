// How the screens reach the root's operations and data.
import { createContext, useContext, useMemo } from "react";
import { useStore } from "zustand";
import { usePageStore } from "../store/pageStore";
import { reviewDraftList, type DashboardData, type ReviewItem } from "./dashboardData";
import type { RootController } from "./root";
import type { SessionView } from "./session";

export const RootContext = createContext<RootController | null>(null);

export function useRoot(): RootController {
  const root = useContext(RootContext);
  if (!root) throw new Error("RootContext is missing");
  return root;
}

export function useDashboardData<T>(select: (data: DashboardData) => T): T {
  return useStore(useRoot().data, select);
}

export function useSessionView<T>(select: (view: SessionView) => T): T {
  return useStore(useRoot().session.view, select);
}

// The engine's drafts merged with the owner's queue, recomputed when either changes.
export function useReviewDraftItems(): ReviewItem[] {
  const localItems = usePageStore((s) => s.invitationFlowState.items);
  const ownerItems = useDashboardData((d) => d.ownerDraftItems);
  return useMemo(() => reviewDraftList(localItems ?? [], ownerItems), [localItems, ownerItems]);
}
