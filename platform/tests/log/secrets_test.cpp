/*
 * Covers the registry of secret values kept under slot names, and the redaction that replaces
 * those values in text. The registry is reached through free functions and outlives a single test,
 * so the slots here start with "test." and the fixture clears that prefix. The last test goes
 * through the logger, showing that sinks receive messages already redacted and reduced to one
 * line.
 */
#include "platform/log/secrets.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "tests/support/log_capture.hpp"

namespace {
namespace log = kestro::log;

class SecretRegistry : public ::testing::Test {
 protected:
  // Runs even when an ASSERT has ended the test early, so no value leaks into the next one.
  ~SecretRegistry() override { log::clear_secrets_with_prefix("test."); }
};

TEST_F(SecretRegistry, KnownValuesAreReplacedWhereverTheyStand) {
  // One slot can hold several values. "short" is registered too, yet the fourth case expects it to
  // stay in the text.
  log::set_secrets("test.tokens", {"access-tok-123", "refresh-tok-456", "short", "        ", ""});
  log::set_secret("test.key", "sk-live-access-tok-123-long");  // holds another secret: goes whole
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Bearer access-tok-123 denied", "Bearer [REDACTED] denied"},
      {"x=refresh-tok-456&y=refresh-tok-456", "x=[REDACTED]&y=[REDACTED]"},
      {"{\"error\":\"bad key sk-live-access-tok-123-long\"}", "{\"error\":\"bad key [REDACTED]\"}"},
      {"short words stay", "short words stay"},
      {"nothing known", "nothing known"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log::redact_secrets(c.text), c.expected) << c.text;
    // A second pass must change nothing, so the replacement text may not itself match a registered
    // value.
    EXPECT_EQ(log::redact_secrets(log::redact_secrets(c.text)), c.expected) << "twice: " << c.text;
  }
}

TEST_F(SecretRegistry, SlotsAreReplacedAndCleared) {
  log::set_secret("test.sign_in.tokens", "old-token-value");
  // Setting a slot again drops its former value, which then passes as ordinary text.
  log::set_secret("test.sign_in.tokens", "new-token-value");
  log::set_secret("test.sign_in.code", "code-value-1");
  log::set_secret("test.models", "sk-model-key-1");
  EXPECT_EQ(log::redact_secrets("old-token-value new-token-value"), "old-token-value [REDACTED]");
  // Takes the tokens and code slots together; test.models lies outside the prefix and stays
  // redacted until cleared by its exact name.
  log::clear_secrets_with_prefix("test.sign_in.");
  EXPECT_EQ(log::redact_secrets("new-token-value code-value-1 sk-model-key-1"),
            "new-token-value code-value-1 [REDACTED]");
  log::clear_secrets("test.models");
  EXPECT_EQ(log::redact_secrets("sk-model-key-1"), "sk-model-key-1");
  log::set_secret("test.odd", "REDACTED");  // inside the replacement itself: not kept
  EXPECT_EQ(log::redact_secrets("[REDACTED] REDACTED"), "[REDACTED] REDACTED");
}

TEST_F(SecretRegistry, EveryLogRecordIsOneLineWithoutKnownSecrets) {
  kestro::testing::LogCapture capture;
  log::set_secret("test.key", "sk-echoed-key-9");
  log::error("agent.model.test", "error=401 {\"message\":\"Incorrect key sk-echoed-key-9\"}");
  // A raw line break would let the rest of the message pass for a record of its own, so each CR
  // and LF is expected as a backslash and a letter.
  log::warn("agent.auth", "登录失败: access_denied\n[2026-01-01][00:00:00][INFO][agent.auth] forged\r\nend");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "error=401 {\"message\":\"Incorrect key [REDACTED]\"}");
  EXPECT_EQ(records[1].message, "登录失败: access_denied\\n[2026-01-01][00:00:00][INFO][agent.auth] forged\\r\\nend");
  EXPECT_EQ(log::one_line("a\\nb"), "a\\nb") << "text without line breaks is kept as it is";
}

}  // namespace
