/*
 * Checks the text steps that come before a log entry is written: choosing a level from a word,
 * masking secrets, and joining the pieces of a sign-in message. Masking and level choice are
 * tested with tables of input and expected output. The joined message goes through masking too, so
 * a secret in one of its pieces must not come out in clear.
 */
#include <gtest/gtest.h>

#include "profile/log_masking.hpp"

namespace {
using kestro::core::build_auth_log_message;
using kestro::core::engine_log_level;
using kestro::core::sanitize_log_text;
using kestro::log::Level;

TEST(EngineLogLevel, ExactLowerCaseWordsOnly) {
  struct Case {
    std::string_view word;
    Level level;
  };
  // A word that matches none exactly, whether through case, length or a blank, falls back to Info.
  const Case cases[] = {{"error", Level::Error}, {"warn", Level::Warn},    {"debug", Level::Debug},
                        {"trace", Level::Trace}, {"info", Level::Info},    {"", Level::Info},
                        {"WARN", Level::Info},   {"warning", Level::Info}, {" error", Level::Info}};
  for (const auto& c : cases) EXPECT_EQ(engine_log_level(c.word), c.level) << c.word;
}

TEST(SanitizeLogText, MaskingTable) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // Names match in exact case and also at the end of a longer word, and need "=" right after them,
  // so the JSON form stays as it is. A bare value ends at an ASCII separator, a quotation mark or
  // white space, including the ideographic space, but not at a full-width comma. An Authorization
  // value runs on over blanks, since scheme and token are two words; that is why "| user_id=42"
  // disappears with it.
  const Case cases[] = {
      {"GET /x?access_token=abc&next=1", "GET /x?access_token=[REDACTED]&next=1"},
      {"access_token=a1 refresh_token=r1", "access_token=[REDACTED] refresh_token=[REDACTED]"},
      {"Authorization: Bearer tok, rest", "Authorization: [REDACTED], rest"},
      {"Authorization:Bearer tok", "Authorization: [REDACTED]"},
      {"Authorization: Bearer tok access_token=v", "Authorization: [REDACTED] access_token=[REDACTED]"},
      {"ACCESS_TOKEN=abc authorization: bearer t", "ACCESS_TOKEN=abc authorization: bearer t"},
      {"my_access_token=abc done", "my_access_token=[REDACTED] done"},
      {R"({"access_token":"abc"})", R"({"access_token":"abc"})"},
      {"api_key=a=b=c next", "api_key=[REDACTED] next"},
      {"access_token=&x=1", "access_token=[REDACTED]&x=1"},
      {"access_token=abc，之后的文字", "access_token=[REDACTED]"},
      {"access_token=abc\u3000之后的文字", "access_token=[REDACTED]\u3000之后的文字"},
      {"Authorization: Bearer tok | user_id=42 | source=x", "Authorization: [REDACTED]"},
      {"header Authorization:", "header Authorization: [REDACTED]"},
      {"Authorization: a;b", "Authorization: [REDACTED];b"},
      {"Authorization: a\nnext line", "Authorization: [REDACTED]\nnext line"},
      {"  \n plain text \r\n", "plain text"},
      {"x='access_token=q' y=\"api_key=k\"", "x='access_token=[REDACTED]' y=\"api_key=[REDACTED]\""},
      {"a access_token=1,refresh_token=2;api_key=3",
       "a access_token=[REDACTED],refresh_token=[REDACTED];api_key=[REDACTED]"},
      {"refresh_token=中文值 tail", "refresh_token=[REDACTED] tail"},
      // A value that opens with a quotation mark or an apostrophe runs to its closing mark, inclusive.
      {R"(access_token="x" next)", "access_token=[REDACTED] next"},
      {R"(access_token="a b, c" next)", "access_token=[REDACTED] next"},
      {"refresh_token='r;1'&k=v", "refresh_token=[REDACTED]&k=v"},
      {R"(api_key="never closed, to the end)", "api_key=[REDACTED]"},
      {R"(access_token="" rest)", "access_token=[REDACTED] rest"},
      {R"(Authorization: "Bearer tok, more" tail)", "Authorization: [REDACTED] tail"},
      {"Authorization: 'Bearer t'", "Authorization: [REDACTED]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string masked = sanitize_log_text(c.input);
    EXPECT_EQ(masked, c.expected) << c.input;
    // Text that is already masked may pass through again, so the mark must be replaced by itself
    // and nothing after it may be lost.
    EXPECT_EQ(sanitize_log_text(masked), masked) << "masking twice: " << c.input;
  }
}

TEST(BuildAuthLogMessage, PiecesInOrderMaskedAndBlankOnesLeftOut) {
  // The arguments are the event, user id, username, previous user id, source and the switched
  // flag. A false flag is still written; only a missing one is left out.
  EXPECT_EQ(build_auth_log_message("auth.session.saved", "42", "demo", std::nullopt, "oauth", false),
            "auth.session.saved | user_id=42 | username=demo | source=oauth | switched=false");
  EXPECT_EQ(build_auth_log_message("auth.session.saved", "7", "b", "42", "oauth", true),
            "auth.session.saved | user_id=7 | username=b | previous_user_id=42 | source=oauth | switched=true");
  // With no pieces at all there are no separators either.
  EXPECT_EQ(build_auth_log_message("", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt), "");
  // A user id of blanks counts as missing, while " 42 " in the next call is trimmed and kept.
  EXPECT_EQ(build_auth_log_message("x", "  ", std::nullopt, std::nullopt, std::nullopt, false), "x | switched=false");
  EXPECT_EQ(build_auth_log_message("engine.start", " 42 ", std::nullopt, std::nullopt, "generation=3", std::nullopt),
            "engine.start | user_id=42 | source=generation=3");
  // The piece keeps its own "source=" label, and only the value of the secret inside it is
  // replaced.
  EXPECT_EQ(build_auth_log_message("m", std::nullopt, std::nullopt, std::nullopt, "access_token=secret", std::nullopt),
            "m | source=access_token=[REDACTED]");
  // The event text is trimmed and masked like the other pieces, and an empty username is dropped.
  EXPECT_EQ(build_auth_log_message(" note api_key=k ", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt),
            "note api_key=[REDACTED]");
}

}  // namespace
