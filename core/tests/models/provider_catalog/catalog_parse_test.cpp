/*
 * Checks the provider catalog from JSON text to filtered result, and the built-in catalog that
 * goes with it. Parsing reads the document, checks the version and then drops unusable providers
 * and models, and the tests take these stages apart by error text and by surviving ids. Comparing
 * window text is the short way to compare whole catalogs. Interface type parsing is tested last,
 * since its trimming and exact matching explain which entries the filter keeps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/provider_catalog.hpp"

namespace {
using kestro::core::ApiType;
using kestro::core::builtin_provider_catalog;
using kestro::core::parse_provider_catalog;
using kestro::core::ProviderCatalog;

// Folds success into `ok`, so accepted and refused texts can share one table.
std::string outcome(std::string_view text) {
  auto parsed = parse_provider_catalog(text);
  return parsed ? "ok" : parsed.error();
}

// Brackets around the provider id make outer blanks visible, as in `[ padded ] keep typed keep;`,
// where the models follow in order.
std::string ids(const ProviderCatalog& catalog) {
  std::string out;
  for (const auto& provider : catalog.providers) {
    out += "[" + provider.id + "]";
    for (const auto& model : provider.models) out += " " + model.id;
    out += ";";
  }
  return out;
}

TEST(BuiltinProviderCatalog, HoldsTheElevenProvidersInOrder) {
  // `models` packs the list as `id=name|` for each model, so a single comparison covers ids,
  // names, order and count.
  struct Row {
    std::string id, name, api_type, address, models;
  };
  const Row expected[] = {
      {"openai", "OpenAI", "openai_completions", "https://api.openai.com/v1",
       "gpt-6-astra=GPT-6 Astra|gpt-5.6=GPT-5.6|gpt-5.5-pro=GPT-5.5 Pro|gpt-5.5=GPT-5.5|gpt-5.4=GPT-5.4|"
       "gpt-5.4-mini=GPT-5.4 mini|gpt-5.4-nano=GPT-5.4 nano|"},
      {"anthropic", "Anthropic", "anthropic_messages", "https://api.anthropic.com",
       "claude-fable-5-1=Claude Fable 5.1|claude-opus-5=Claude Opus 5|claude-sonnet-5=Claude Sonnet 5|"
       "claude-fable-5=Claude Fable 5|claude-opus-4-8=Claude Opus 4.8|claude-sonnet-4-6=Claude Sonnet 4.6|"},
      {"google", "Google", "openai_completions", "https://generativelanguage.googleapis.com/v1beta/openai",
       "gemini-3.8-flash=Gemini 3.8 Flash|gemini-3.1-pro-preview=Gemini 3.1 Pro Preview|"
       "gemini-flash-latest=Gemini Flash Latest|gemini-3.7-flash=Gemini 3.7 Flash|"
       "gemini-flash-lite-latest=Gemini Flash-Lite Latest|"},
      {"xai", "xAI", "openai_completions", "https://api.x.ai/v1",
       "grok-4.6=Grok 4.6|grok-4.5=Grok 4.5|grok-4.3=Grok 4.3|"},
      {"zhipu", "智谱 AI", "openai_completions", "https://open.bigmodel.cn/api/paas/v4",
       "glm-5.3=GLM-5.3|glm-5.3-flash=GLM-5.3 Flash|glm-5.2=GLM-5.2|glm-5.1=GLM-5.1|glm-5=GLM-5|"},
      {"minimax", "MiniMax", "openai_completions", "https://api.minimaxi.com/v1",
       "MiniMax-M3=MiniMax M3|MiniMax-M2.7=MiniMax M2.7|MiniMax-M2.7-highspeed=MiniMax M2.7 Highspeed|"
       "MiniMax-M2.5=MiniMax M2.5|"},
      {"kimi", "Kimi", "openai_completions", "https://api.moonshot.cn/v1",
       "kimi-k3=Kimi K3|kimi-k2.6=Kimi K2.6|kimi-k2.7-code=Kimi K2.7 Code|"},
      {"xiaomi", "小米 MiMo", "openai_completions", "https://api.xiaomimimo.com/v1",
       "mimo-v2.5-pro=MiMo V2.5 Pro|mimo-v2.5=MiMo V2.5|mimo-v2.5-pro-ultraspeed=MiMo V2.5 Pro UltraSpeed|"
       "mimo-v2-flash=MiMo V2 Flash|"},
      {"deepseek", "DeepSeek", "openai_completions", "https://api.deepseek.com",
       "deepseek-flash=DeepSeek V4.1 Flash|deepseek-v4-pro=DeepSeek V4 Pro|deepseek-v4-flash=DeepSeek V4 Flash|"},
      {"ark", "火山方舟", "openai_completions", "https://ark.cn-beijing.volces.com/api/v3",
       "doubao-seed-2-1-pro-260628=Seed 2.1 Pro|doubao-seed-2-1-turbo-260628=Seed 2.1 Turbo|"
       "doubao-seed-2-0-pro-260215=Seed 2.0 Pro|doubao-seed-2-0-mini-260428=Seed 2.0 Mini|"
       "doubao-seed-1-8-251228=Seed 1.8|"},
      {"qwen", "通义千问", "openai_completions", "https://dashscope.aliyuncs.com/compatible-mode/v1",
       "qwen3.8-max=Qwen3.8 Max|qwen3.8-flash=Qwen3.8 Flash|qwen3.7-max=Qwen3.7 Max|qwen3.7-plus=Qwen3.7 Plus|"
       "qwen3.7-flash=Qwen3.7 Flash|"},
  };
  ProviderCatalog catalog = builtin_provider_catalog();
  EXPECT_EQ(catalog.version, 1u);
  EXPECT_EQ(catalog.updated_at, "2026-09-20T00:00:00Z");
  // Stops the test on a mismatch, because the loop below uses one index for both lists.
  ASSERT_EQ(catalog.providers.size(), std::size(expected));
  std::size_t model_count = 0;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& provider = catalog.providers[i];
    SCOPED_TRACE(provider.id);
    EXPECT_EQ(provider.id, expected[i].id);
    EXPECT_EQ(provider.name, expected[i].name);
    EXPECT_EQ(provider.api_type, expected[i].api_type);
    EXPECT_EQ(provider.base_url, expected[i].address);
    std::string models;
    for (const auto& model : provider.models) {
      // Built-in models carry no interface type of their own, so nothing in this list overrides
      // its provider's.
      EXPECT_FALSE(model.api_type.has_value());
      models += model.id + "=" + model.name + "|";
    }
    EXPECT_EQ(models, expected[i].models);
    model_count += provider.models.size();
  }
  // The total by provider is 7 + 6 + 5 + 3 + 5 + 4 + 3 + 4 + 3 + 5 + 5 = 50. Adding or removing a
  // model means changing this number as well as its row.
  EXPECT_EQ(model_count, 50u);
  // Nothing was filtered out: the compiled-in document lists exactly what the catalog holds.
  auto unfiltered = kestro::json::read_text<ProviderCatalog>(kestro::core::builtin_provider_catalog_text());
  ASSERT_TRUE(unfiltered);
  // read_text decodes without the catalog filter, so a built-in entry with a mistyped interface
  // type would appear on this side only and fail here.
  EXPECT_EQ(kestro::json::window_text(*unfiltered), kestro::json::window_text(catalog));
}

TEST(ParseProviderCatalog, ReadingErrorsAndVersion) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Reading errors carry a prefix, while a version that reads well but is not accepted has its own
  // text; 0 and 2 are both refused. Only `version` is required at the top level, and a provider
  // may omit `models` but not `base_url`. Absent is not the same as null: a null `updated_at` or
  // `providers` is an error. In the last row the object takes 13 columns and a blank the 14th, so
  // the stray `x` is at column 15.
  const Case cases[] = {
      {R"({"version":1})", "ok"},
      {R"([1])", "ok"},
      {R"([1,"t",[["openai","OpenAI","openai_completions","https://x"]]])", "ok"},
      {R"({"version":2,"providers":[]})", "供应商目录版本不兼容"},
      {R"({"version":0})", "供应商目录版本不兼容"},
      {R"({"version":-1})", "供应商目录解析失败: invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "供应商目录解析失败: invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1.0})", "供应商目录解析失败: invalid type: floating point `1.0`, expected u32"},
      {R"({"version":"1"})", "供应商目录解析失败: invalid type: string \"1\", expected u32"},
      {R"({"updated_at":"x"})", "供应商目录解析失败: missing field `version`"},
      {R"({"version":1,"updated_at":null})", "供应商目录解析失败: invalid type: null, expected a string"},
      {R"({"version":1,"version":1})", "供应商目录解析失败: duplicate field `version`"},
      {R"({"version":1,"providers":[{"id":"a","name":"A","api_type":"openai_completions"}]})",
       "供应商目录解析失败: missing field `base_url`"},
      {R"({"version":1,"providers":[{"id":"a","name":"A","api_type":"openai_completions","base_url":"u",)"
       R"("models":[{"id":"m","name":"M","name":"N"}]}]})",
       "供应商目录解析失败: duplicate field `name`"},
      {R"({"version":1,"providers":null})", "供应商目录解析失败: invalid type: null, expected a sequence"},
      {R"({"version":1} x)", "供应商目录解析失败: trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

// An unknown member is skipped even when it holds an object, so additions to a version 1 document
// do not stop it from being read.
TEST(ParseProviderCatalog, OnlyVersionGivesAnEmptyCatalog) {
  auto parsed = parse_provider_catalog(R"({"version":1,"future":{"a":1}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->updated_at, "");
  EXPECT_TRUE(parsed->providers.empty());
}

// Ids and interface types are trimmed for the check but compared with case: ` custom ` is dropped
// and `Custom` stays, `OPENAI_COMPLETIONS` is dropped and ` openai_responses ` stays. A model goes
// if its id is blank or its own interface type is unknown; a null type counts as absent and an
// empty name is accepted. Repeated ids are kept for providers and models alike, and `empty`
// remains although it loses its only model.
TEST(ParseProviderCatalog, FiltersProvidersAndModelsKeepingSurvivorsAsRead) {
  auto parsed = parse_provider_catalog(R"({"version":1,"providers":[
    {"id":" custom ","name":"x","api_type":"openai_completions","base_url":"u"},
    {"id":"","name":"x","api_type":"openai_completions","base_url":"u"},
    {"id":"\u3000","name":"x","api_type":"openai_completions","base_url":"u"},
    {"id":"Custom","name":"Mine","api_type":"openai_completions","base_url":"u"},
    {"id":"caps","name":"x","api_type":"OPENAI_COMPLETIONS","base_url":"u"},
    {"id":"other","name":"x","api_type":"gemini","base_url":"u"},
    {"id":" padded ","name":" P ","api_type":" openai_responses ","base_url":" https://p/ ","models":[
      {"id":"keep","name":"","api_type":null},
      {"id":"bad","name":"B","api_type":"chat"},
      {"id":"  ","name":"blank"},
      {"id":"typed","name":"T","api_type":"anthropic_messages"},
      {"id":"keep","name":"again"}]},
    {"id":"empty","name":"E","api_type":"anthropic_messages","base_url":"u","models":[{"id":"x","name":"x","api_type":"X"}]},
    {"id":"Custom","name":"Twice","api_type":"anthropic_messages","base_url":"u"}]})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(ids(*parsed), "[Custom];[ padded ] keep typed keep;[empty];[Custom];");
  const auto& padded = parsed->providers[1];
  // The filter trims only for its decision, so whoever uses a surviving entry still receives the
  // outer blanks.
  EXPECT_EQ(padded.api_type, " openai_responses ");
  EXPECT_EQ(padded.name, " P ");
  EXPECT_EQ(padded.base_url, " https://p/ ");
  EXPECT_FALSE(padded.models[0].api_type.has_value());
  EXPECT_EQ(padded.models[0].name, "");
}

// The input has its members in another order, so the expected text shows the writer's own order.
// The first model omits `api_type` instead of writing null, while an empty `updated_at` is still
// written.
TEST(ProviderCatalogWindowForm, DeclarationOrderAndNoNullApiType) {
  auto parsed = parse_provider_catalog(
      R"({"providers":[{"models":[{"name":"M","id":"m"},{"api_type":"openai_responses","id":"r","name":"R"}],)"
      R"("base_url":"https://a","api_type":"openai_completions","name":"A","id":"a"}],"version":1})");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(kestro::json::window_text(*parsed),
            R"({"version":1,"updated_at":"","providers":[{"id":"a","name":"A","api_type":"openai_completions",)"
            R"("base_url":"https://a","models":[{"id":"m","name":"M"},{"id":"r","name":"R",)"
            R"("api_type":"openai_responses"}]}]})");
}

// Parsing accepts outer blanks, tabs included, but no change of case and no empty text.
TEST(ApiTypeParse, TrimsAndMatchesExactly) {
  EXPECT_EQ(ApiType::parse(" openai_responses\t"), ApiType(ApiType::OpenaiResponses));
  EXPECT_EQ(ApiType::parse("anthropic_messages"), ApiType(ApiType::AnthropicMessages));
  EXPECT_EQ(ApiType::parse("openai_completions")->text(), "openai_completions");
  EXPECT_FALSE(ApiType::parse("Anthropic_messages"));
  EXPECT_FALSE(ApiType::parse(""));
  // A supported value comes back exactly as given, blanks included. Callers that need the trimmed
  // name have to take it from ApiType::parse.
  EXPECT_EQ(kestro::core::require_supported_api_type(" openai_responses ").value(), " openai_responses ");
  EXPECT_EQ(kestro::core::require_supported_api_type("chat").error(), kestro::core::kUnsupportedApiTypeError);
}

}  // namespace
