// Configurations and a provider catalog for the tests of the model form, the models view and the agents view.
import type { ModelConfig, ProviderCatalog } from "../src/store/types";

export const CATALOG: ProviderCatalog = {
  version: 3,
  updated_at: "2025-01-01T00:00:00Z",
  providers: [
    {
      id: "deepseek",
      name: "DeepSeek",
      api_type: "openai_completions",
      base_url: "https://api.deepseek.invalid/v1",
      models: [
        { id: "deepseek-chat", name: "DeepSeek Chat" },
        { id: "deepseek-reasoner", name: "DeepSeek Reasoner" },
      ],
    },
    {
      id: "anthropic",
      name: "Anthropic",
      api_type: "anthropic_messages",
      base_url: "https://api.anthropic.invalid",
      models: [{ id: "claude-x", name: "Claude X", api_type: "anthropic_messages" }],
    },
    {
      id: "openai",
      name: "OpenAI",
      api_type: "openai_responses",
      base_url: "https://api.openai.invalid/v1",
      models: [
        { id: "gpt-x", name: "GPT X" },
        { id: "gpt-y", name: "GPT Y" },
      ],
    },
    { id: "empty", name: "Empty", api_type: "openai_responses", base_url: "", models: [] },
  ],
};

export function modelConfig(id: string, overrides: Partial<ModelConfig> = {}): ModelConfig {
  return {
    id,
    name: `配置 ${id}`,
    provider: "deepseek",
    api_type: "openai_completions",
    base_url: "",
    api_key: "sk-test",
    model: "deepseek-chat",
    is_default: false,
    advanced: {},
    created_at: 1_700_000_000,
    ...overrides,
  };
}
