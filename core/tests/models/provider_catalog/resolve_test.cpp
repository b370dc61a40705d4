/*
 * Feeds tables of provider ids, configured values and model ids to the two resolvers and compares
 * each result, flattened to one text, with the expected one. Each row chooses between the built-in
 * catalog, which covers normal ids, and a handmade one that reaches the fallback branches. Both
 * catalogs are built once per test and only read afterwards, so the rows don't depend on each
 * other's order.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/provider_catalog.hpp"

namespace {
using kestro::core::builtin_provider_catalog;
using kestro::core::ProviderCatalog;
using kestro::core::resolve_provider_api_type;
using kestro::core::resolve_provider_base_url;

constexpr std::string_view kTypeError = kestro::core::kUnsupportedApiTypeError;

// The prefix keeps an empty success apart from an empty error: a base URL of "/" resolves to an
// empty string and shows as "ok:", which no failure can produce.
template <class R>
std::string outcome(const R& result) {
  return result ? "ok:" + *result : "err:" + result.error();
}

// A catalog no parser would produce (unsupported provider type, blank address) to reach the fallbacks.
ProviderCatalog handmade_catalog() {
  ProviderCatalog catalog;
  catalog.version = 1;
  // The address ends in two slashes to show that catalog addresses are trimmed as well. The id
  // "resp" occurs twice with different types, so a lookup that took the last match would return
  // anthropic_messages and fail the test.
  catalog.providers.push_back({"mixed",
                               "Mixed",
                               "openai_completions",
                               "https://mixed.example/v1//",
                               {{"resp", "R", "openai_responses"},
                                {"padded", "P", " anthropic_messages "},
                                {"broken", "B", "chat"},
                                {"plain", "P", std::nullopt},
                                {"resp", "Second", "anthropic_messages"}}});
  // Neither the type nor the address is usable here: the type has to come from the configured
  // value, while the blank address has no such fallback and gives an error.
  catalog.providers.push_back({"untyped", "U", "unknown", "   ", {}});
  // Repeats the id "mixed" with another type and address. The expected values come from the first
  // entry, so this one must never be picked.
  catalog.providers.push_back({"mixed", "Shadowed", "anthropic_messages", "https://shadow.example", {}});
  return catalog;
}

// Except for "custom", the configured type is ignored as long as the catalog gives a usable one:
// "anthropic" with "garbage" still gives anthropic_messages. Provider and model ids are trimmed
// but compared with case, so " openai " is found and "OpenAI" is not. A configured type is trimmed
// before it is checked, whereas a model's padded type comes back with its spaces.
TEST(ResolveProviderApiType, CatalogWinsExceptForCustom) {
  struct Case {
    std::string_view provider, configured, model;
    bool builtin;
    std::string expected;
  };
  const std::string type_error = "err:" + std::string(kTypeError);
  const Case cases[] = {
      {"anthropic", "openai_responses", "claude-opus-5", true, "ok:anthropic_messages"},
      {"anthropic", "", "claude-sonnet-4-6", true, "ok:anthropic_messages"},
      {"anthropic", "garbage", "not-listed", true, "ok:anthropic_messages"},
      {"openai", "anthropic_messages", "gpt-5.5", true, "ok:openai_completions"},
      {" openai ", "", "", true, "ok:openai_completions"},
      {"custom", " openai_responses ", "", true, "ok:openai_responses"},
      {" custom ", "anthropic_messages", "gpt-5.5", true, "ok:anthropic_messages"},
      {"custom", "", "", true, type_error},
      {"custom", "OpenAI_Responses", "", true, type_error},
      {"Custom", "openai_completions", "", true, "err:无法解析该供应商的接口类型"},
      {"unknown", "openai_completions", "", true, "err:无法解析该供应商的接口类型"},
      {"OpenAI", "openai_completions", "", true, "err:无法解析该供应商的接口类型"},
      // Model types win over the provider's; the first model with the id counts.
      {"mixed", "anthropic_messages", " resp ", false, "ok:openai_responses"},
      {"mixed", "", "padded", false, "ok: anthropic_messages "},
      {"mixed", "openai_completions", "broken", false, type_error},
      {"mixed", "openai_responses", "plain", false, "ok:openai_completions"},
      {"mixed", "openai_responses", "absent", false, "ok:openai_completions"},
      // A provider whose own type is unusable falls back to the configured one.
      {"untyped", " openai_responses ", "", false, "ok:openai_responses"},
      {"untyped", "", "", false, type_error},
  };
  const ProviderCatalog builtin = builtin_provider_catalog();
  const ProviderCatalog handmade = handmade_catalog();
  for (const auto& c : cases) {
    auto result = resolve_provider_api_type(c.provider, c.configured, c.model, c.builtin ? builtin : handmade);
    EXPECT_EQ(outcome(result), c.expected) << "'" << c.provider << "' '" << c.configured << "' '" << c.model << "'";
  }
}

TEST(ResolveProviderBaseUrl, CustomUsesItsOwnAddressOthersTheCatalogs) {
  struct Case {
    std::string_view provider, configured;
    bool builtin;
    std::string expected;
  };
  const Case cases[] = {
      {"custom", "  https://my.example/v1///  ", true, "ok:https://my.example/v1"},
      {"custom", "https://my.example/a/b", true, "ok:https://my.example/a/b"},
      {"custom", " \u3000 ", true, "err:API 地址不能为空"},
      {"custom", "", true, "err:API 地址不能为空"},
      {"custom", "/", true, "ok:"},
      {"custom", "///", true, "ok:"},
      {" openai ", "https://elsewhere.example/v1", true, "ok:https://api.openai.com/v1"},
      {"anthropic", "", true, "ok:https://api.anthropic.com"},
      {"unknown", "https://x.example", true, "err:无法解析该供应商的 API 地址"},
      {"", "https://x.example", true, "err:无法解析该供应商的 API 地址"},
      {"mixed", "", false, "ok:https://mixed.example/v1"},
      {"untyped", "https://x.example", false, "err:无法解析该供应商的 API 地址"},
  };
  const ProviderCatalog builtin = builtin_provider_catalog();
  const ProviderCatalog handmade = handmade_catalog();
  for (const auto& c : cases) {
    auto result = resolve_provider_base_url(c.provider, c.configured, c.builtin ? builtin : handmade);
    EXPECT_EQ(outcome(result), c.expected) << "'" << c.provider << "' '" << c.configured << "'";
  }
}

}  // namespace
