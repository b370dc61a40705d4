// Finding the answer in real reply shapes (fixtures), and the rules for a chat message's content.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "call_support.hpp"
#include "models/model_calls.hpp"
#include "models/model_replies.hpp"
#include "platform/http/http.hpp"
#include "tests/support/fake_model_provider.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using kestro::core::extract_openai_message_text;
using kestro::testing::call_provider;
using kestro::testing::FakeModelProvider;
using kestro::testing::ModelApi;
using kestro::testing::Reply;

// The path is derived from the location of this source file, so the source tree must be present
// when the tests run. A missing fixture is recorded as a failure but does not stop the test,
// because a fatal assertion cannot be used in a function that returns a value.
std::string fixture(const std::string& name) {
  auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
  std::string text = kestro::testing::read_bytes(path);
  EXPECT_FALSE(text.empty()) << "missing fixture " << path;
  return text;
}

// A row fills either the answer or the error and leaves the other one empty.
struct ReplyCase {
  std::string fixture;
  ModelApi api;
  std::string answer;  // empty: `error` is expected
  std::string error;
};

TEST(ModelCallReply, AnswersAreFoundInEveryReplyShape) {
  const std::string decode(kestro::http::kDecodeBodyError);
  // Several texts are joined by an empty line, and only the joined whole is trimmed, which is why
  // the blank after "第一段" survives. Replies that can be read but hold no usable text give the
  // labelled message. Those whose structure is wrong give the decode error, so the two outcomes
  // must stay distinct.
  const std::vector<ReplyCase> cases = {
      {"chat_padded_text.json", ModelApi::ChatCompletions, "光合作用把光能变成化学能。", ""},
      {"chat_content_parts.json", ModelApi::ChatCompletions, "第一段 \n\n第二段", ""},
      {"chat_refusal.json", ModelApi::ChatCompletions, "", "OpenAI 兼容接口未返回可用回答"},
      {"chat_empty_choices.json", ModelApi::ChatCompletions, "", "OpenAI 兼容接口未返回可用回答"},
      {"chat_answer_in_second_choice.json", ModelApi::ChatCompletions, "", "OpenAI 兼容接口未返回可用回答"},
      {"chat_choice_without_message.json", ModelApi::ChatCompletions, "", decode},
      {"responses_reasoning_and_message.json", ModelApi::Responses, "第一部分\n\n第二部分", ""},
      {"responses_output_text.json", ModelApi::Responses, "pong", ""},
      {"responses_refusal_only.json", ModelApi::Responses, "", "OpenAI Responses 接口未返回可用回答"},
      {"anthropic_thinking_and_tools.json", ModelApi::AnthropicMessages, "第一段回答\n\n第二段回答", ""},
      {"anthropic_tool_use_only.json", ModelApi::AnthropicMessages, "", "Anthropic 接口未返回可用回答"},
      {"anthropic_null_content.json", ModelApi::AnthropicMessages, "", "Anthropic 接口未返回可用回答"},
      {"anthropic_block_without_type.json", ModelApi::AnthropicMessages, "", decode},
  };
  FakeModelProvider provider;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    provider.reply(c.api, Reply::json(200, fixture(c.fixture)));
    auto answer = call_provider(provider, c.api);
    // An empty answer selects the failure branch, so this table cannot describe a success with
    // empty text.
    if (c.answer.empty()) {
      ASSERT_FALSE(answer) << *answer;
      EXPECT_EQ(answer.error(), c.error);
    } else {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.answer);
    }
  }
}

TEST(ModelCallReply, NullListsReadAsEmptyAndOtherMembersAreIgnored) {
  struct Case {
    ModelApi api;
    std::string body;
    std::optional<std::string> answer;
  };
  // In the first output row, the null content, the null text and the part without a type are
  // passed over, and " 有 " is trimmed. In the next one a blank output_text does not count as an
  // answer, so the texts of the output list are joined to "a\n\nb". The last text starts with an
  // escaped quote, so a depth check that took it for the end of the string would count the 300
  // brackets as nesting.
  const std::vector<Case> cases = {
      {ModelApi::ChatCompletions, R"({"choices":null,"id":"x"})", std::nullopt},
      {ModelApi::ChatCompletions, R"({})", std::nullopt},
      {ModelApi::Responses, R"({"output":null,"output_text":null})", std::nullopt},
      {ModelApi::Responses,
       R"({"output":[{"type":"reasoning","content":null},{"content":[{"type":"output_text","text":null},)"
       R"({"text":"无类型"},{"type":"output_text","text":" 有 "}]}]})",
       "有"},
      {ModelApi::Responses,
       R"({"output_text":"   ","output":[{"content":[{"type":"output_text","text":"a"}]},)"
       R"({"content":[{"type":"output_text","text":"b"}]}]})",
       "a\n\nb"},
      {ModelApi::AnthropicMessages, R"({"content":[{"type":"text","text":null},{"type":"text","text":"x"}]})", "x"},
      // Brackets inside texts are not nesting.
      {ModelApi::AnthropicMessages, R"({"content":[{"type":"text","text":"\")" + std::string(300, '[') + R"("}]})",
       "\"" + std::string(300, '[')},
  };
  FakeModelProvider provider;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    provider.reply(c.api, Reply::json(200, c.body));
    auto answer = call_provider(provider, c.api);
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, *c.answer);
    } else {
      ASSERT_FALSE(answer) << *answer;
      // Any error other than the decode error will do. What matters is that the null or absent
      // list was accepted and then found to hold no answer.
      EXPECT_NE(answer.error(), kestro::http::kDecodeBodyError);
    }
  }
}

// The function is called directly here, without a provider, so its result is seen before the
// caller trims it.
TEST(ModelCallReply, ChatMessageContentRules) {
  struct Case {
    const char* content;
    std::optional<std::string> text;
  };
  // A string comes back as it is, even when empty. In a list, the parts that are objects with a
  // string "text" are joined by an empty line, whatever their type says, so the "image" part gives
  // "y". Three parts "", "x", "" become "\n\nx\n\n", while a joined text of nothing but white
  // space gives no value. Content that is neither a string nor a list gives no value either.
  const std::vector<Case> cases = {
      {R"("  a \n")", "  a \n"},  // a string is taken unchanged; the caller trims
      {R"("")", ""},
      {R"([{"text":""},{"text":"x"},{"text":""}])", "\n\nx\n\n"},  // empty texts still take their place
      {R"([{"text":" "},{"text":"\n"}])", std::nullopt},
      {R"([{"text":5},"loose",["nested"],{"type":"text"},{"text":"y","type":"image"}])", "y"},
      {R"([])", std::nullopt},
      {R"(42)", std::nullopt},
      {R"({"text":"an object is not a list"})", std::nullopt},
      {R"(true)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(extract_openai_message_text(nlohmann::json::parse(c.content)), c.text);
  }
}

}  // namespace
