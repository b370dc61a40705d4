// The model form's working copy of a configuration (every setting held as typed) and the rules on it.
import type { CatalogProvider, ModelAdvancedConfig, ModelConfig, ProviderCatalog } from "../store/types";

export interface ModelDraft {
  id: string;
  name: string;
  provider: string;
  api_type: string;
  base_url: string;
  api_key: string;
  model: string;
  is_default: boolean;
  temperature: string;
  max_tokens: string;
  top_p: string;
}

export const CUSTOM_PROVIDER = "custom";
export const CUSTOM_PROVIDER_NAME = "自定义";
export const DEFAULT_CONFIG_NAME = "默认模型";

export const INTERFACE_TYPES = [
  { value: "openai_completions", label: "OpenAI Completions" },
  { value: "openai_responses", label: "OpenAI Responses" },
  { value: "anthropic_messages", label: "Anthropic Messages" },
] as const;

const FALLBACK_PROVIDER = "openai";
const FALLBACK_API_TYPE = "openai_completions";
const SAMPLING_DEFAULTS = { temperature: "0.7", max_tokens: "8192", top_p: "1" } as const;
type SamplingKey = keyof typeof SAMPLING_DEFAULTS;
const SAMPLING_KEYS = Object.keys(SAMPLING_DEFAULTS) as SamplingKey[];

// Trims Unicode white space at both ends, as the shell does; String.prototype.trim also strips U+FEFF,
// which is not white space.
export function trimmed(text: string): string {
  return text.replace(/^\p{White_Space}+|\p{White_Space}+$/gu, "");
}

export function isBlank(text: string): boolean {
  return trimmed(text) === "";
}

export function catalogProvider(catalog: ProviderCatalog | null, id: string): CatalogProvider | undefined {
  return catalog?.providers.find((provider) => provider.id === id);
}

export function providerDisplayName(id: string, catalog: ProviderCatalog | null): string {
  if (id === CUSTOM_PROVIDER) return CUSTOM_PROVIDER_NAME;
  return catalogProvider(catalog, id)?.name ?? id;
}

export type ConfigPart = Partial<Omit<ModelConfig, "advanced">> & { advanced?: ModelAdvancedConfig | null };

// A member is given when present and not null; an empty text is given.
const given = <T>(value: T | null | undefined): value is T => value !== undefined && value !== null;

export function defaultDraft(
  config: ConfigPart | null | undefined,
  isDefault: boolean = true,
  catalog: ProviderCatalog | null = null,
): ModelDraft {
  const part = config ?? {};
  const provider = given(part.provider) ? part.provider : (catalog?.providers[0]?.id ?? FALLBACK_PROVIDER);
  const known = catalogProvider(catalog, provider);
  const sampling = (key: SamplingKey) => {
    const value = part.advanced?.[key];
    return given(value) ? String(value) : SAMPLING_DEFAULTS[key];
  };
  return {
    id: part.id ?? "",
    name: given(part.name) ? part.name : isDefault ? DEFAULT_CONFIG_NAME : (known?.name ?? CUSTOM_PROVIDER_NAME),
    provider,
    api_type: given(part.api_type) ? part.api_type : (known?.api_type ?? FALLBACK_API_TYPE),
    base_url: part.base_url ?? "",
    api_key: part.api_key ?? "",
    model: given(part.model) ? part.model : (known?.models[0]?.id ?? ""),
    is_default: part.is_default ?? isDefault,
    temperature: sampling("temperature"),
    max_tokens: sampling("max_tokens"),
    top_p: sampling("top_p"),
  };
}

export function isDraftTestable(draft: ModelDraft): boolean {
  if (isBlank(draft.api_key) || isBlank(draft.model)) return false;
  return draft.provider !== CUSTOM_PROVIDER || !isBlank(draft.base_url);
}

export function isDraftComplete(draft: ModelDraft): boolean {
  return !isBlank(draft.name) && isDraftTestable(draft);
}

export function testRefusal(draft: ModelDraft): string {
  return draft.provider === CUSTOM_PROVIDER ? "请先填写 API 地址、API Key 和模型名称" : "请先填写 API Key 和模型名称";
}

// A name that still reads as the old provider's follows the provider; one the user typed stays.
export function changeProvider(draft: ModelDraft, provider: string, catalog: ProviderCatalog | null): ModelDraft {
  const keepName = draft.name !== "" && draft.name !== providerDisplayName(draft.provider, catalog);
  const known = catalogProvider(catalog, provider);
  let apiType = draft.api_type;
  if (provider === CUSTOM_PROVIDER) apiType = draft.api_type || FALLBACK_API_TYPE;
  else if (known) apiType = known.api_type;
  return {
    ...draft,
    name: keepName ? draft.name : providerDisplayName(provider, catalog),
    provider,
    api_type: apiType,
    model: provider === CUSTOM_PROVIDER ? "" : (known?.models[0]?.id ?? ""),
    base_url: "",
  };
}

// Empty, unreadable or infinite texts are left out, so the engine uses its own default for them.
function samplingNumber(text: string): number | undefined {
  if (isBlank(text)) return undefined;
  const value = Number(trimmed(text));
  return Number.isFinite(value) ? value : undefined;
}

export function draftToConfig(draft: ModelDraft): ModelConfig {
  const advanced: ModelAdvancedConfig = {};
  for (const key of SAMPLING_KEYS) {
    const value = samplingNumber(draft[key]);
    if (value !== undefined) advanced[key] = value;
  }
  return {
    id: draft.id,
    name: trimmed(draft.name),
    provider: draft.provider,
    api_type: draft.api_type,
    // The shell fills in the catalog's address for a catalog provider.
    base_url: draft.provider === CUSTOM_PROVIDER ? trimmed(draft.base_url) : "",
    api_key: trimmed(draft.api_key),
    model: trimmed(draft.model),
    is_default: draft.is_default,
    advanced,
    created_at: 0,
  };
}
