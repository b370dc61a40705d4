// The actions that change the stored model configurations, and the connection test, all through the
// shell's model commands. Failures reach the caller with the shell's text.
import { invoke } from "../bridge/bridge";
import type { StoreApi } from "zustand";
import { pageStore, type PageStore } from "../store/pageStore";
import type { ModelConfig, ProviderCatalog } from "../store/types";
import { defaultDraft, draftToConfig, isDraftTestable, testRefusal, type ModelDraft } from "./draft";

export const TEST_SUCCEEDED = "连接测试成功";
export const TEST_FAILED = "连接测试失败";

// Both reads at once; a failure of either changes nothing.
export async function refreshConfigs(store: StoreApi<PageStore> = pageStore): Promise<ModelConfig[]> {
  const [list, defaultConfig] = await Promise.all([
    invoke<ModelConfig[] | null>("list_model_configs"),
    invoke<ModelConfig | null>("get_default_model_config"),
  ]);
  const configs = list ?? [];
  store.getState().setConfigs(configs, defaultConfig ?? null);
  return configs;
}

// The creation times the shell gave new configurations: a retried save whose draft has only just learnt
// its id, before any reload listed it, must not store 0 over them.
const createdAtOfStored = new Map<string, number>();

// `onStored` learns the stored configuration as soon as the shell has it, so that a retry after a later
// step failed updates it instead of storing a second one.
export async function saveConfig(config: ModelConfig, onStored?: (stored: ModelConfig) => void): Promise<void> {
  const store = pageStore.getState();
  store.setConfigSaving(true);
  try {
    const isNew = config.id === "";
    if (!isNew && config.created_at === 0) config = { ...config, created_at: createdAtOfStored.get(config.id) ?? 0 };
    const saved = await invoke<ModelConfig>(isNew ? "save_model_config" : "update_model_config", { config });
    if (isNew) createdAtOfStored.set(saved.id, saved.created_at);
    onStored?.(saved);
    // A new configuration's id is the one the shell made.
    if (saved.is_default) await invoke("set_default_model_config", { id: saved.id });
    const configs = await refreshConfigs();
    store.setScreen(configs.length > 0 ? "dashboard" : "setup");
  } finally {
    store.setConfigSaving(false);
  }
}

// A fresh first-model draft; a catalog given here stands in for one the store has not received yet.
export function resetFirstModelDraft(catalog: ProviderCatalog | null = null): void {
  const state = pageStore.getState();
  state.resetFirstModelDraft();
  if (catalog && !state.providerCatalog) state.setFirstModelDraft(defaultDraft(null, true, catalog));
}

// No confirmation: the configuration goes at once. Without any left, the first-model screen follows.
export async function deleteConfig(id: string, catalog: ProviderCatalog | null = null): Promise<void> {
  await invoke("delete_model_config", { id });
  const configs = await refreshConfigs();
  if (configs.length === 0) {
    pageStore.getState().setScreen("setup");
    resetFirstModelDraft(catalog);
  }
}

export async function setDefaultConfig(id: string): Promise<void> {
  await invoke("set_default_model_config", { id });
  await refreshConfigs();
}

// Fails with the text to show: which fields are missing, or the fixed failure text (never the shell's).
export async function testConnection(draft: ModelDraft): Promise<void> {
  if (!isDraftTestable(draft)) throw new Error(testRefusal(draft));
  try {
    await invoke("test_model_connection", { config: draftToConfig(draft) });
  } catch {
    throw new Error(TEST_FAILED);
  }
}

export function testFailureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : TEST_FAILED;
}
