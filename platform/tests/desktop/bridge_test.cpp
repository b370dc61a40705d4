/*
 * Checks both directions of the text bridge to the page: messages parsed into calls, and replies,
 * callbacks and events rendered as script or JSON. Expected scripts are compared character by
 * character, because the escaping is part of what is promised.
 */
#include "platform/desktop/bridge.hpp"

#include <gtest/gtest.h>

namespace kestro::desktop::bridge {
namespace {

TEST(ParseCall, ReadsIdCommandAndArguments) {
  auto call = parse_call(R"({"id": 7, "cmd": "plugin:app|version", "args": {"a": [1, 2]}})");
  ASSERT_TRUE(call) << call.error().reason;
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->cmd, "plugin:app|version");
  EXPECT_EQ(call->args, nlohmann::json::parse(R"({"a": [1, 2]})"));

  // Missing arguments are not an error; they arrive as JSON null.
  auto no_args = parse_call(R"({"id": 1, "cmd": "x"})");
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.is_null());
}

TEST(ParseCall, RefusesMalformedMessages) {
  // `has_id` tells whether the error still carries the call's id. With {"id": 3} the command is
  // missing but 3 was readable, so the refusal can be matched to its call.
  struct Case {
    const char* text;
    bool has_id;
  };
  const Case cases[] = {
      {"not json", false},
      {"[1]", false},
      {R"({"cmd": "x"})", false},
      {R"({"id": -1, "cmd": "x"})", false},
      {R"({"id": "1", "cmd": "x"})", false},
      {R"({"id": 3})", true},
      {R"({"id": 3, "cmd": 5})", true},
  };
  for (const auto& c : cases) {
    auto call = parse_call(c.text);
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error().id.has_value(), c.has_id) << c.text;
  }
}

TEST(Scripts, CarryValuesAsJsonText) {
  // A successful value is JSON text, quoted as a string and parsed by the page; a failure is
  // passed as a plain string.
  EXPECT_EQ(reply_script(3, true, R"({"a":1})"), R"js(__KESTRO_BRIDGE__.__reply(3, true, JSON.parse("{\"a\":1}")))js");
  EXPECT_EQ(reply_script(4, false, "出错了"), R"js(__KESTRO_BRIDGE__.__reply(4, false, "出错了"))js");
  EXPECT_EQ(callback_script(9, "null"), R"js(__KESTRO_BRIDGE__.__callback(9, JSON.parse("null")))js");
  // Line separators and "<" never appear raw in the script.
  const auto script = reply_script(5, false,
                                   "a\xE2\x80\xA8"
                                   "b</script>");
  // E2 80 A8 is U+2028. The input literal is split after it because "b" is a hex digit and would
  // be read as part of the \xA8 escape.
  EXPECT_EQ(script, R"js(__KESTRO_BRIDGE__.__reply(5, false, "a\u2028b\u003c/script>"))js");
}

TEST(Scripts, EventEnvelope) {
  // The payload goes in as JSON, not as a quoted string.
  EXPECT_EQ(event_envelope("main-window-opened", 12, "{}"), R"({"event":"main-window-opened","id":12,"payload":{}})");
}

}  // namespace
}  // namespace kestro::desktop::bridge
