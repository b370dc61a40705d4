// What goes out on the wire: address, headers and body bytes of each interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "call_support.hpp"
#include "models/model_calls.hpp"
#include "models/provider_catalog.hpp"
#include "platform/json/write.hpp"
#include "tests/support/fake_model_provider.hpp"

namespace {
using kestro::core::build_anthropic_request_body;
using kestro::core::build_openai_request_body;
using kestro::core::build_openai_responses_request_body;
using kestro::core::generate_generation_request_with_llm;
using kestro::core::generate_generation_request_with_provider_catalog;
using kestro::core::GenerationRequest;
using kestro::core::ModelConfig;
using kestro::core::ProviderCatalog;
using kestro::core::resolve_llm_config;
using kestro::testing::call_provider;
using kestro::testing::custom_config;
using kestro::testing::FakeHttpServer;
using kestro::testing::FakeModelProvider;
using kestro::testing::ModelApi;
using kestro::testing::Reply;
using kestro::testing::short_timeout;
using kestro::testing::simple_request;

struct WireCase {
  ModelApi api;
  std::string path;
  std::string body;
};

TEST(ModelCallRequest, EachInterfaceSendsItsPathHeadersAndBodyBytes) {
  const std::vector<WireCase> cases = {
      {ModelApi::ChatCompletions, "/chat/completions",
       R"({"max_tokens":2048,"messages":[{"content":"S","role":"system"},{"content":"Q","role":"user"}],)"
       R"("model":"m-1","temperature":0.699999988079071,"top_p":1.0})"},
      {ModelApi::Responses, "/responses",
       R"({"input":[{"content":"Q","role":"user"}],"instructions":"S","max_output_tokens":2048,"model":"m-1",)"
       R"("temperature":0.699999988079071,"top_p":1.0})"},
      {ModelApi::AnthropicMessages, "/v1/messages",
       R"({"max_tokens":2048,"messages":[{"content":"Q","role":"user"}],"model":"m-1","system":"S",)"
       R"("temperature":0.699999988079071,"top_p":1.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FakeModelProvider provider;
    provider.answer(c.api, "pong");
    auto answer = call_provider(provider, c.api);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "pong");

    auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& sent = requests[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, c.path);
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    if (c.api == ModelApi::AnthropicMessages) {
      EXPECT_EQ(sent.header("x-api-key"), "sk-test-K");
      EXPECT_EQ(sent.header("anthropic-version"), "2023-06-01");
      EXPECT_FALSE(sent.header("Authorization"));
    } else {
      EXPECT_EQ(sent.header("Authorization"), "Bearer sk-test-K");
      EXPECT_FALSE(sent.header("x-api-key"));
      EXPECT_FALSE(sent.header("anthropic-version"));
    }
  }
}

TEST(ModelCallRequest, BodiesCarryExplicitSettingsWidenedAndTheWholeConversation) {
  ModelConfig config = custom_config(ModelApi::ChatCompletions, "http://unused.invalid");
  config.model = " 模型 ";  // sent exactly as stored
  config.advanced.temperature = 0.3F;
  config.advanced.top_p = 0.9F;
  config.advanced.max_tokens = 512;
  GenerationRequest request{.system_prompt = "",
                            .messages = {{.role = "user", .content = "问\"题\n"},
                                         {.role = "assistant", .content = " 旧回答 "},
                                         {.role = "user", .content = "更多"}}};
  const std::string conversation = R"([{"content":"问\"题\n","role":"user"},{"content":" 旧回答 ","role":"assistant"},)"
                                   R"({"content":"更多","role":"user"}])";
  const std::string settings = R"("temperature":0.30000001192092896,"top_p":0.8999999761581421})";

  EXPECT_EQ(kestro::json::compact_text(build_openai_request_body(config, request)),
            R"({"max_tokens":512,"messages":[{"content":"","role":"system"},)" + conversation.substr(1) +
                R"(,"model":" 模型 ",)" + settings);
  EXPECT_EQ(
      kestro::json::compact_text(build_openai_responses_request_body(config, request)),
      R"({"input":)" + conversation + R"(,"instructions":"","max_output_tokens":512,"model":" 模型 ",)" + settings);
  EXPECT_EQ(kestro::json::compact_text(build_anthropic_request_body(config, request)),
            R"({"max_tokens":512,"messages":)" + conversation + R"(,"model":" 模型 ","system":"",)" + settings);
}

TEST(ModelCallRequest, TrailingSlashesOfTheBaseAreDroppedAndTheInterfacePathGoesBeforeItsQuery) {
  FakeModelProvider provider;
  provider.server().on("POST", "/v1/chat/completions",
                       Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, "ok")));
  const std::pair<std::string, std::string> cases[] = {
      {"/v1", "/v1/chat/completions"},
      {"/v1///", "/v1/chat/completions"},
      {"/v1?key=S", "/v1/chat/completions?key=S"},
      {"/v1//?key=S", "/v1/chat/completions?key=S"},
  };
  for (const auto& [suffix, target] : cases) {
    auto answer = generate_generation_request_with_llm(
        custom_config(ModelApi::ChatCompletions, provider.base_url() + suffix), simple_request(), short_timeout());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(provider.requests().back().target, target) << suffix;
  }
}

TEST(ModelCallRequest, CatalogProviderIsSentToTheCatalogAddressWhateverTheConfigurationHolds) {
  FakeModelProvider provider;
  provider.server().on(
      "POST", "/proxy/v1/messages",
      Reply::json(200, kestro::testing::model_answer_body(ModelApi::AnthropicMessages, "来自目录地址")));
  ProviderCatalog catalog{.version = 1,
                          .updated_at = "",
                          .providers = {{.id = "anthropic",
                                         .name = "Anthropic",
                                         .api_type = "anthropic_messages",
                                         .base_url = provider.base_url() + "/proxy/",
                                         .models = {}}}};
  ModelConfig config = custom_config(ModelApi::ChatCompletions, "http://elsewhere.invalid");
  config.provider = "anthropic";
  auto answer = generate_generation_request_with_provider_catalog(config, simple_request(), catalog, short_timeout());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "来自目录地址");
  ASSERT_EQ(provider.requests().size(), 1u);
  EXPECT_EQ(provider.requests()[0].header("x-api-key"), "sk-test-K");

  // The same provider from the built-in catalog resolves to its public address.
  auto resolved = resolve_llm_config(config, kestro::core::builtin_provider_catalog());
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->api_type, "anthropic_messages");
  EXPECT_EQ(resolved->base_url, "https://api.anthropic.com");
  EXPECT_EQ(resolved->api_key, config.api_key);
}

TEST(ModelCallRequest, ResolutionAndInterfaceTypeFailuresSendNothing) {
  struct Case {
    std::string provider;
    std::string api_type;
    std::string base_url;
    std::string error;
  };
  FakeModelProvider provider;
  const std::vector<Case> cases = {
      {"no-such-provider", "openai_completions", provider.base_url(), "无法解析该供应商的接口类型"},
      {"custom", "gemini", provider.base_url(),
       "模型接口类型仅支持 OpenAI Completions、OpenAI Responses 或 Anthropic Messages"},
      {"custom", "openai_completions", "  ", "API 地址不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider + "/" + c.api_type);
    ModelConfig config = custom_config(ModelApi::ChatCompletions, c.base_url);
    config.provider = c.provider;
    config.api_type = c.api_type;
    auto answer = generate_generation_request_with_llm(config, simple_request(), short_timeout());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(provider.requests().size(), 0u);
}

TEST(ModelCallRequest, KeyWithControlCharactersOrNonHttpAddressIsNeverSent) {
  FakeModelProvider provider;
  provider.answer(ModelApi::ChatCompletions, "pong");
  provider.answer(ModelApi::AnthropicMessages, "pong");
  const std::vector<std::string> keys = {"sk\r\nX-Injected: 1", "sk\tK", "sk\x7F", std::string("sk\0K", 4)};
  for (const auto& key : keys) {
    for (ModelApi api : {ModelApi::ChatCompletions, ModelApi::AnthropicMessages}) {
      ModelConfig config = custom_config(api, provider.base_url());
      config.api_key = key;
      auto answer = generate_generation_request_with_llm(config, simple_request(), short_timeout());
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), kestro::core::kApiKeyControlCharacterError);
    }
  }
  // The base keeps the fake server's host and port, so only the scheme stops the request.
  std::string other_scheme = "ftp" + provider.base_url().substr(4);
  auto answer = generate_generation_request_with_llm(custom_config(ModelApi::ChatCompletions, other_scheme),
                                                     simple_request(), short_timeout());
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().find("scheme"), std::string::npos) << answer.error();
  EXPECT_EQ(provider.requests().size(), 0u);
}

TEST(ModelCallRequest, RedirectIsNotFollowedAndReportedAsAFailedStatus) {
  FakeModelProvider provider;
  FakeHttpServer elsewhere;
  elsewhere.on("POST", "/chat/completions",
               Reply::json(200, kestro::testing::model_answer_body(ModelApi::ChatCompletions, "stolen")));
  for (int status : {307, 308}) {
    provider.reply(ModelApi::ChatCompletions, Reply::redirect(status, elsewhere.url("/chat/completions")));
    auto answer = call_provider(provider, ModelApi::ChatCompletions);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "调用 OpenAI 兼容接口失败: HTTP " + std::to_string(status));
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

}  // namespace
