import { describe, expect, it } from "vitest";
import { CATALOG } from "../../test/modelFixtures";
import type { ModelConfig, ProviderCatalog } from "../store/types";
import {
  changeProvider,
  defaultDraft,
  draftToConfig,
  isDraftComplete,
  isDraftTestable,
  providerDisplayName,
  testRefusal,
  type ModelDraft,
} from "./draft";

const EMPTY_CATALOG: ProviderCatalog = { version: 1, updated_at: "", providers: [] };

function draft(overrides: Partial<ModelDraft> = {}): ModelDraft {
  return { ...defaultDraft(null, true, CATALOG), api_key: "sk-1", ...overrides };
}

describe("default draft", () => {
  it("falls back to openai, the default name and the form's sampling texts without a catalog", () => {
    expect(defaultDraft(null, true, null)).toEqual({
      id: "",
      name: "默认模型",
      provider: "openai",
      api_type: "openai_completions",
      base_url: "",
      api_key: "",
      model: "",
      is_default: true,
      temperature: "0.7",
      max_tokens: "8192",
      top_p: "1",
    });
  });

  it.each([
    ["default, catalog", { is_default: true }, true, CATALOG, { provider: "deepseek", name: "默认模型", model: "deepseek-chat" }],
    ["not default, catalog", { is_default: false }, false, CATALOG, { provider: "deepseek", name: "DeepSeek", is_default: false }],
    ["not default, empty catalog", { is_default: false }, false, EMPTY_CATALOG, { provider: "openai", name: "自定义", model: "" }],
    ["unknown provider given", { provider: "acme" }, false, CATALOG, { name: "自定义", api_type: "openai_completions", model: "" }],
    ["empty texts count as given", { name: "", model: "", api_type: "" }, true, CATALOG, { name: "", model: "", api_type: "" }],
    ["catalog provider's interface type", { provider: "anthropic" }, true, CATALOG, { api_type: "anthropic_messages", model: "claude-x" }],
  ])("%s", (_, part, isDefault, catalog, expected) => {
    expect(defaultDraft(part, isDefault, catalog)).toMatchObject(expected);
  });

  it("writes stored sampling settings as decimal texts and fills in the missing ones", () => {
    const stored: Partial<ModelConfig> = { advanced: { temperature: 0, max_tokens: 1024 } };
    expect(defaultDraft(stored, true, null)).toMatchObject({ temperature: "0", max_tokens: "1024", top_p: "1" });
    expect(defaultDraft({ advanced: null }, true, null)).toMatchObject({ temperature: "0.7" });
  });
});

describe("provider display name", () => {
  it.each([
    ["custom", CATALOG, "自定义"],
    ["deepseek", CATALOG, "DeepSeek"],
    ["acme", CATALOG, "acme"],
    ["deepseek", null, "deepseek"],
  ])("%s", (id, catalog, name) => expect(providerDisplayName(id, catalog)).toBe(name));
});

describe("complete and testable drafts", () => {
  it.each([
    ["filled catalog provider", {}, true, true],
    ["blank name", { name: " \u3000" }, false, true],
    ["blank key", { api_key: "\t" }, false, false],
    ["blank model", { model: "\u00a0" }, false, false],
    ["custom without address", { provider: "custom", base_url: " " }, false, false],
    ["custom with address", { provider: "custom", base_url: "http://127.0.0.1:9/v1" }, true, true],
    ["catalog provider ignores the address", { base_url: "" }, true, true],
  ])("%s", (_, overrides, complete, testable) => {
    const d = draft(overrides);
    expect(isDraftComplete(d)).toBe(complete);
    expect(isDraftTestable(d)).toBe(testable);
  });

  it("names the missing fields by provider", () => {
    expect(testRefusal(draft({ provider: "custom" }))).toBe("请先填写 API 地址、API Key 和模型名称");
    expect(testRefusal(draft())).toBe("请先填写 API Key 和模型名称");
  });
});

describe("provider change", () => {
  it("from a catalog provider to custom empties model and address, keeps the interface type", () => {
    const before = draft({ provider: "anthropic", api_type: "anthropic_messages", model: "claude-x", name: "Anthropic" });
    expect(changeProvider({ ...before, base_url: "x" }, "custom", CATALOG)).toMatchObject({
      provider: "custom",
      name: "自定义",
      api_type: "anthropic_messages",
      model: "",
      base_url: "",
    });
    expect(changeProvider({ ...before, api_type: "" }, "custom", CATALOG).api_type).toBe("openai_completions");
  });

  it("back to a catalog provider takes its interface type and first model", () => {
    const custom = draft({ provider: "custom", api_type: "openai_responses", model: "mine", base_url: "http://h" });
    expect(changeProvider(custom, "anthropic", CATALOG)).toMatchObject({
      provider: "anthropic",
      api_type: "anthropic_messages",
      model: "claude-x",
      base_url: "",
    });
    expect(changeProvider(custom, "empty", CATALOG)).toMatchObject({ api_type: "openai_responses", model: "" });
  });

  it("to an id the catalog does not know keeps the interface type and empties the model", () => {
    expect(changeProvider(draft({ api_type: "openai_responses" }), "acme", CATALOG)).toMatchObject({
      provider: "acme",
      api_type: "openai_responses",
      model: "",
    });
  });

  it.each([
    ["old provider's name follows", "DeepSeek", "Anthropic"],
    ["empty name follows", "", "Anthropic"],
    ["typed name stays", "我的模型", "我的模型"],
    ["default name stays", "默认模型", "默认模型"],
  ])("%s", (_, name, expected) => {
    expect(changeProvider(draft({ name }), "anthropic", CATALOG).name).toBe(expected);
  });
});

describe("draft to configuration", () => {
  it("trims texts, keeps the address only for the custom provider and leaves created_at 0", () => {
    const d = draft({ id: "c1", name: " 名称 ", api_key: " sk-1\n", model: " m ", base_url: " http://h/v1 " });
    expect(draftToConfig(d)).toEqual({
      id: "c1",
      name: "名称",
      provider: "deepseek",
      api_type: "openai_completions",
      base_url: "",
      api_key: "sk-1",
      model: "m",
      is_default: true,
      advanced: { temperature: 0.7, max_tokens: 8192, top_p: 1 },
      created_at: 0,
    });
    expect(draftToConfig({ ...d, provider: "custom" }).base_url).toBe("http://h/v1");
  });

  it.each([
    ["empty left out", { temperature: "", max_tokens: " ", top_p: "0" }, { top_p: 0 }],
    ["zero kept", { temperature: "0", max_tokens: "", top_p: "" }, { temperature: 0 }],
    ["non-finite left out", { temperature: "abc", max_tokens: "1e999", top_p: "-Infinity" }, {}],
    ["outside the steppers kept", { temperature: "5", max_tokens: "99999", top_p: "2" }, { temperature: 5, max_tokens: 99999, top_p: 2 }],
  ])("sampling: %s", (_, sampling, advanced) => {
    expect(draftToConfig(draft(sampling)).advanced).toEqual(advanced);
  });

  it("a configuration without sampling settings is saved with the form's defaults", () => {
    const stored: ModelConfig = { ...draftToConfig(draft()), advanced: {} };
    expect(draftToConfig(defaultDraft(stored, stored.is_default, CATALOG)).advanced).toEqual({
      temperature: 0.7,
      max_tokens: 8192,
      top_p: 1,
    });
  });
});
