/*
 * Checks how the JSON of a model record becomes a ModelConfig, how that config is validated and
 * how it is written back as text. Most tests pass literal JSON through read_ok and compare fields,
 * while the error test calls the readers directly and compares exact messages. Reading settles
 * provider, interface type and address; validation then judges the settled values, so one test
 * chains the two. The writing tests compare whole strings, which pins member order and number
 * formatting too.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/model_config.hpp"
#include "models/provider_catalog.hpp"

namespace {
using kestro::core::ModelConfig;
using kestro::core::read_model_config;
using kestro::core::read_model_config_text;
using kestro::core::validate_model_config;

// A failed read is reported without ending the test, and the caller goes on with a default config.
// The streamed message is evaluated only when the expectation fails, so error() is not called on a
// good result.
ModelConfig read_ok(std::string_view text) {
  auto config = read_model_config_text(text);
  EXPECT_TRUE(config) << text << ": " << config.error();
  return config ? *config : ModelConfig{};
}

TEST(ModelConfigNormalisation, ResolvesProviderTypeAndAddress) {
  struct Case {
    std::string_view members;  // inside the record's object
    std::string provider, api_type, base_url;
  };
  // Without a provider, `type` yields `openai` or `anthropic` only when it matches exactly after
  // trimming and the address is that provider's own. Other given types, even `kimi` with its
  // catalog address, become `custom`. The first row's address matches despite blanks, capitals and
  // two trailing slashes, and is then emptied. With a provider set, a catalog address is emptied
  // in the same way, but `custom` keeps it, and so does `Kimi`, which is no catalog id because of
  // its capital. `bogus` is read as it stands; refusing it is left to validation.
  const Case cases[] = {
      // Older records: a provider kind in `type`.
      {R"("type":"openai","base_url":" HTTPS://API.OpenAI.com/V1// ")", "openai", "openai_completions", ""},
      {R"("type":"openai","base_url":"https://proxy.example/v1")", "custom", "openai_completions",
       "https://proxy.example/v1"},
      {R"("type":"anthropic","base_url":"https://proxy.example")", "custom", "anthropic_messages",
       "https://proxy.example"},
      {R"("type":"anthropic","base_url":"https://api.anthropic.com/")", "anthropic", "anthropic_messages", ""},
      {R"("type":" anthropic ","api_type":"openai_responses","base_url":"https://api.anthropic.com")", "anthropic",
       "openai_responses", ""},
      {R"("type":"openai")", "custom", "openai_completions", ""},
      {R"("type":"OpenAI","base_url":"https://api.openai.com/v1")", "custom", "openai_completions",
       "https://api.openai.com/v1"},
      {R"("type":"gemini","base_url":" https://g.example ")", "custom", "openai_completions", "https://g.example"},
      {R"("type":"kimi","api_type":" anthropic_messages ","base_url":"https://api.moonshot.cn/v1")", "custom",
       "anthropic_messages", "https://api.moonshot.cn/v1"},
      {R"("api_type":" openai_responses ","base_url":" u ")", "", "openai_responses", "u"},
      {R"()", "", "", ""},
      // Current records: `provider` set; `type` only decides a missing interface type.
      {R"("provider":"kimi","base_url":"https://API.moonshot.cn/v1/")", "kimi", "openai_completions", ""},
      {R"("provider":"kimi","base_url":"https://proxy.example/v1")", "kimi", "openai_completions",
       "https://proxy.example/v1"},
      {R"("provider":"anthropic","type":"openai")", "anthropic", "anthropic_messages", ""},
      {R"("provider":"anthropic","api_type":"openai_completions","base_url":"https://api.anthropic.com")", "anthropic",
       "openai_completions", ""},
      {R"("provider":"  custom ","type":"openai","base_url":" https://api.openai.com/v1 ")", "custom",
       "openai_completions", "https://api.openai.com/v1"},
      {R"("provider":"custom","type":"anthropic")", "custom", "anthropic_messages", ""},
      {R"("provider":"custom")", "custom", "", ""},
      {R"("provider":"Kimi","type":"anthropic","base_url":"https://api.moonshot.cn/v1")", "Kimi", "anthropic_messages",
       "https://api.moonshot.cn/v1"},
      {R"("provider":"future","api_type":"bogus")", "future", "bogus", ""},
  };
  for (const auto& c : cases) {
    // Empty `members` gives `{}`, for which the provider stays empty instead of becoming `custom`.
    std::string text = "{" + std::string(c.members) + "}";
    ModelConfig config = read_ok(text);
    EXPECT_EQ(config.provider, c.provider) << text;
    EXPECT_EQ(config.api_type, c.api_type) << text;
    EXPECT_EQ(config.base_url, c.base_url) << text;
  }
}

// Trimming stops at provider, interface type and address; id, name, key and model keep their outer
// blanks. Unknown members are skipped both at the top level and inside `advanced`.
TEST(ModelConfigNormalisation, KeepsTheOtherMembersUnchanged) {
  ModelConfig config =
      read_ok(R"({"id":" id ","name":" 名称 ","provider":"openai","api_key":" sk-1 ","model":" gpt-5.5 ",)"
              R"("is_default":true,"advanced":{"max_tokens":9,"extra":1},"created_at":-5,"unknown":[1]})");
  EXPECT_EQ(config.id, " id ");
  EXPECT_EQ(config.name, " 名称 ");
  EXPECT_EQ(config.api_key, " sk-1 ");
  EXPECT_EQ(config.model, " gpt-5.5 ");
  EXPECT_TRUE(config.is_default);
  EXPECT_EQ(config.advanced.max_tokens, 9u);
  EXPECT_FALSE(config.advanced.temperature);
  EXPECT_EQ(config.created_at, -5);
}

TEST(ModelConfigReading, ErrorsAreTheReadersTexts) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // A number written with a point or an exponent counts as floating point even when whole, so
  // `1e3` is refused as `1000.0`. The large integers are the first out of range:
  // 9223372036854775808 is one past the largest i64, 4294967296 one past the largest u32. The
  // array forms hold eleven members for the record and three for `advanced`, so the twelfth and
  // fourth elements are surplus.
  const Case cases[] = {
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"api_key":5})", "invalid type: integer `5`, expected a string"},
      {R"({"is_default":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"created_at":1.0})", "invalid type: floating point `1.0`, expected i64"},
      {R"({"created_at":1e3})", "invalid type: floating point `1000.0`, expected i64"},
      {R"({"created_at":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"advanced":null})", "invalid type: null, expected struct ModelAdvancedConfig"},
      {R"({"advanced":{"max_tokens":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"advanced":{"max_tokens":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"advanced":{"max_tokens":4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"advanced":{"temperature":"0.7"}})", "invalid type: string \"0.7\", expected f32"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"advanced":{"top_p":1,"top_p":1}})", "duplicate field `top_p`"},
      {R"(["a","n","p","t","x","u","k","m",false,{},0,"extra"])", "trailing characters"},
      {R"({"advanced":[0.5,1,0.9,2]})", "trailing characters"},
      {R"("config")", "invalid type: string \"config\", expected struct ModelConfigWire"},
  };
  for (const auto& c : cases) {
    auto config = read_model_config_text(c.text);
    EXPECT_EQ(config ? "ok" : config.error(), c.expected) << c.text;
  }
  // From a parsed value the array form reports its length instead.
  auto value = read_model_config(nlohmann::json::parse(R"(["a","n","p","t","x","u","k","m",false,{},0,"extra"])"));
  // These are the same twelve elements as in the table, so code that matches on the message must
  // know which reader produced it.
  EXPECT_EQ(value ? "ok" : value.error(), "invalid length 12, expected fewer elements in array");
}

TEST(ModelConfigReading, ArrayFormAndAbsentSettings) {
  // Positions run id, name, provider, `type`, api_type, base_url, api_key, model, is_default,
  // advanced, created_at. The empty provider counts as missing, so `type` and the address together
  // resolve to `openai`.
  ModelConfig config = read_ok(R"(["id","name","","openai","","https://api.openai.com/v1","k","m",true,[0.5,null]])");
  EXPECT_EQ(config.provider, "openai");
  EXPECT_EQ(config.base_url, "");
  EXPECT_TRUE(config.is_default);
  EXPECT_EQ(config.advanced.temperature, 0.5f);
  // A setting can be absent in two ways: max_tokens is an explicit null, while top_p lies past the
  // end of the inner array. created_at lies past the end of the outer one and takes 0.
  EXPECT_FALSE(config.advanced.max_tokens);
  EXPECT_FALSE(config.advanced.top_p);
  EXPECT_EQ(config.created_at, 0);

  ModelConfig nulls = read_ok(R"({"advanced":{"temperature":null,"max_tokens":null,"top_p":null}})");
  EXPECT_EQ(nulls.advanced, kestro::core::ModelAdvancedConfig{});
  // 1e300 fits a double but not a float, so the setting becomes an infinity with its sign kept
  // rather than a reading error.
  ModelConfig huge = read_ok(R"({"advanced":{"temperature":1e300,"top_p":-1e300}})");
  EXPECT_TRUE(std::isinf(*huge.advanced.temperature) && *huge.advanced.temperature > 0);
  EXPECT_TRUE(std::isinf(*huge.advanced.top_p) && *huge.advanced.top_p < 0);
}

// Most failing cases spoil a field together with the next one checked, so the message proves the
// order: id, name, provider, interface type, address, key, model.
TEST(ValidateModelConfig, FirstFailingCheckInOrder) {
  ModelConfig valid;
  valid.id = "id-1";
  valid.name = "主力";
  valid.provider = "custom";
  valid.api_type = "openai_responses";
  valid.base_url = "https://my.example/v1";
  valid.api_key = "sk-1";
  valid.model = "m";
  struct Case {
    void (*change)(ModelConfig&);
    std::string expected;
  };
  // Blank means empty after trimming, and the ideographic space U+3000 is trimmed as well. The
  // interface type may be padded but must match in case. An empty address fails for `custom`, yet
  // passes for `openai` and even for an id outside the catalog. A blank model gives the same text
  // as a blank name, so the last case changes the model alone.
  const Case cases[] = {
      {[](ModelConfig&) {}, "ok"},
      {[](ModelConfig& c) {
         c.id = " \u3000";
         c.name = "";
       },
       "配置 ID 不能为空"},
      {[](ModelConfig& c) {
         c.name = "  ";
         c.provider = "";
       },
       "模型名称不能为空"},
      {[](ModelConfig& c) {
         c.provider = " ";
         c.api_type = "x";
       },
       "供应商不能为空"},
      {[](ModelConfig& c) {
         c.api_type = "Openai_responses";
         c.base_url = "";
       },
       std::string(kestro::core::kUnsupportedApiTypeError)},
      {[](ModelConfig& c) { c.api_type = ""; }, std::string(kestro::core::kUnsupportedApiTypeError)},
      {[](ModelConfig& c) { c.api_type = " anthropic_messages "; }, "ok"},
      {[](ModelConfig& c) {
         c.base_url = " ";
         c.api_key = "";
       },
       "API 地址不能为空"},
      {[](ModelConfig& c) {
         c.provider = "openai";
         c.base_url = "";
       },
       "ok"},
      {[](ModelConfig& c) {
         c.provider = "not-in-catalog";
         c.base_url = "";
       },
       "ok"},
      {[](ModelConfig& c) {
         c.api_key = "\t";
         c.model = "";
       },
       "API Key 不能为空"},
      {[](ModelConfig& c) { c.model = " "; }, "模型名称不能为空"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ModelConfig config = valid;
    cases[i].change(config);
    // Kept to show that validation does not tidy its input: the padded interface type passes and
    // stays padded.
    const ModelConfig before = config;
    auto result = validate_model_config(config);
    EXPECT_EQ(result ? "ok" : result.error(), cases[i].expected) << "case " << i;
    EXPECT_EQ(config, before);
  }
}

// An older `type` without an address resolves to `custom`, and `custom` needs an address, so the
// record reads without error but does not validate. The second record lacks interface type and
// address too, but the provider check comes first.
TEST(ValidateModelConfig, OlderRecordWithoutAddressFailsOnTheAddress) {
  ModelConfig config = read_ok(R"({"id":"a","name":"n","type":"openai","api_key":"k","model":"m"})");
  EXPECT_EQ(config.provider, "custom");
  EXPECT_EQ(validate_model_config(config).error(), "API 地址不能为空");
  ModelConfig bare = read_ok(R"({"id":"a","name":"n","api_key":"k","model":"m"})");
  EXPECT_EQ(validate_model_config(bare).error(), "供应商不能为空");
}

TEST(ModelConfigForms, WindowAndFileTexts) {
  // The top-level members arrive in the reverse of the window order, so the order expected below
  // cannot be an echo of the input.
  ModelConfig config = read_ok(
      R"({"created_at":1767225600,"advanced":{"top_p":0.9,"temperature":0.7,"max_tokens":2048},"is_default":true,)"
      R"("model":"gpt-5.5","api_key":"sk-\"1\"","base_url":"","api_type":"openai_completions","provider":"openai",)"
      R"("name":"主力","id":"c1"})");
  EXPECT_EQ(kestro::json::window_text(config),
            R"({"id":"c1","name":"主力","provider":"openai","api_type":"openai_completions","base_url":"",)"
            R"("api_key":"sk-\"1\"","model":"gpt-5.5","is_default":true,)"
            R"("advanced":{"temperature":0.7,"max_tokens":2048,"top_p":0.9},"created_at":1767225600})");
  // The file form sorts its keys and widens floats to double, so 0.7f appears as 0.699999988079071
  // where the window form prints 0.7.
  const std::string file = kestro::json::file_text(kestro::json::file_value(config));
  EXPECT_EQ(file,
            "{\n"
            "  \"advanced\": {\n"
            "    \"max_tokens\": 2048,\n"
            "    \"temperature\": 0.699999988079071,\n"
            "    \"top_p\": 0.8999999761581421\n"
            "  },\n"
            "  \"api_key\": \"sk-\\\"1\\\"\",\n"
            "  \"api_type\": \"openai_completions\",\n"
            "  \"base_url\": \"\",\n"
            "  \"created_at\": 1767225600,\n"
            "  \"id\": \"c1\",\n"
            "  \"is_default\": true,\n"
            "  \"model\": \"gpt-5.5\",\n"
            "  \"name\": \"主力\",\n"
            "  \"provider\": \"openai\"\n"
            "}");
  // Narrowing the long decimals to float restores the same values, so saving and reading again
  // does not drift.
  ModelConfig back = read_ok(file);
  EXPECT_EQ(back, config);
  EXPECT_EQ(*back.advanced.temperature, 0.7f);
}

// 1e39 is above the largest float, about 3.4e38, so the setting holds infinity. JSON has no
// infinity, so both forms write null, while settings that are absent are left out. With none set,
// `advanced` is still written, as an empty object.
TEST(ModelConfigForms, NoSettingsAndNonFiniteValues) {
  ModelConfig config = read_ok(R"({"advanced":{"temperature":1e39}})");
  EXPECT_EQ(kestro::json::window_text(config),
            R"({"id":"","name":"","provider":"","api_type":"","base_url":"","api_key":"","model":"",)"
            R"("is_default":false,"advanced":{"temperature":null},"created_at":0})");
  EXPECT_EQ(kestro::json::compact_text(kestro::json::file_value(config)["advanced"]), R"({"temperature":null})");
  config.advanced = {};
  EXPECT_NE(kestro::json::window_text(config).find(R"("advanced":{},)"), std::string::npos);
  EXPECT_EQ(kestro::json::file_value(config)["advanced"], nlohmann::json::object());
}

}  // namespace
