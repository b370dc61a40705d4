// How the screens reach the root's operations and data.
import { createContext, useContext, useEffect } from "react";
import { useStore } from "zustand";
import type { ProviderCatalog } from "../store/types";
import type { DashboardData } from "./dashboardData";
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

// Null until the one shared answer of the page load has arrived.
export function useProviderCatalog(): ProviderCatalog | null {
  const root = useRoot();
  useEffect(() => {
    void root.catalog.get();
  }, [root]);
  return useStore(root.data, (data) => data.providerCatalog);
}
