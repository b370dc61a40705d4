// The provider catalog, fetched once per page load and shared by every view that asks for it.
import { useEffect } from "react";
import { invoke } from "../bridge/bridge";
import { pageStore, usePageStore } from "../store/pageStore";
import type { ProviderCatalog } from "../store/types";

export function emptyProviderCatalog(): ProviderCatalog {
  return { version: 1, updated_at: "", providers: [] };
}

let pending: Promise<ProviderCatalog> | null = null;

// The first call asks the shell; every later one shares that answer. A failure leaves the empty catalog
// for the rest of the page load.
export function loadProviderCatalog(): Promise<ProviderCatalog> {
  const known = pageStore.getState().providerCatalog;
  if (known) return Promise.resolve(known);
  pending ??= invoke<ProviderCatalog>("get_provider_catalog")
    .then(normaliseCatalog, () => emptyProviderCatalog())
    .then((catalog) => {
      pageStore.getState().setProviderCatalog(catalog);
      return catalog;
    });
  return pending;
}

// Missing lists read as empty, so the form can take a provider's first model without further checks.
function normaliseCatalog(catalog: ProviderCatalog | null): ProviderCatalog {
  if (!catalog || !Array.isArray(catalog.providers)) return emptyProviderCatalog();
  return {
    ...catalog,
    providers: catalog.providers.map((provider) => ({ ...provider, models: provider.models ?? [] })),
  };
}

// Null until the catalog has arrived; asking starts the one fetch when nobody has started it.
export function useProviderCatalog(): ProviderCatalog | null {
  const catalog = usePageStore((state) => state.providerCatalog);
  useEffect(() => {
    if (!catalog) void loadProviderCatalog();
  }, [catalog]);
  return catalog;
}
