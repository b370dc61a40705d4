// The actions that change the stored model configurations, and the connection test, all through the
// shell's model commands. Failures reach the caller with the shell's text.
import { invoke } from "../bridge/bridge";
import { refreshConfigs as reloadConfigs } from "../flows/session";
import { pageStore } from "../store/pageStore";
import type { ModelConfig, ProviderCatalog } from "../store/types";
import { defaultDraft, draftToConfig, isDraftTestable, testRefusal, type ModelDraft } from "./draft";

export const TEST_SUCCEEDED = "连接测试成功";
export const TEST_FAILED = "连接测试失败";

export const refreshConfigs = () => reloadConfigs(pageStore);

export async function saveConfig(config: ModelConfig): Promise<void> {
  const store = pageStore.getState();
  store.setConfigSaving(true);
  try {
    const saved = await invoke<ModelConfig>(config.id !== "" ? "update_model_config" : "save_model_config", {
      config,
    });
    // A new configuration's id is the one the shell made.
    if (saved.is_default) await invoke("set_default_model_config", { id: saved.id });
    const configs = await refreshConfigs();
    store.setScreen(configs.length > 0 ? "dashboard" : "setup");
  } finally {
    store.setConfigSaving(false);
  }
}

// A fresh default draft, made with the catalog as far as it has arrived; the first-model form starts over.
export function resetFirstModelDraft(catalog: ProviderCatalog | null): void {
  const state = pageStore.getState();
  state.resetFirstModelDraft();
  state.setFirstModelDraft(defaultDraft(null, true, catalog));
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
