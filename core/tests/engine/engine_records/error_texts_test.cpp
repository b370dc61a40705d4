// Error texts where the engine keeps and shows them: a known secret never reaches the state file or
// the window, and no text stored or shown exceeds its bound, cut on a character boundary.
#include "engine/error_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_callbacks.hpp"
#include "engine/flow_state_file.hpp"
#include "platform/log/secrets.hpp"
#include "platform/text/utf8.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace kestro::core;

constexpr std::string_view kSecret = "sk-echoed-secret-42";

class ErrorTexts : public ::testing::Test {
 protected:
  ErrorTexts() { kestro::log::set_secret("test.error_texts", std::string(kSecret)); }
  ~ErrorTexts() override { kestro::log::clear_secrets("test.error_texts"); }

  kestro::testing::TempHome home;
};

// A flow whose last error, one item's last error and one activity all hold `text`.
template <class State>
State flow_with_error_texts(const std::string& text) {
  State state;
  state.last_error = text;
  state.items.resize(1);
  state.items[0].last_error = text;
  state.activities.resize(1);
  state.activities[0].message = text;
  return state;
}

TEST_F(ErrorTexts, MaskedFirstThenCutOnACharacterBoundary) {
  const std::string a2040(2040, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  std::string chinese;
  for (int i = 0; i < 700; ++i) chinese += "中";  // 2100 bytes; 682 whole characters fit
  std::string chinese_cut;
  for (int i = 0; i < 682; ++i) chinese_cut += "中";
  const Case cases[] = {
      {"short", "连接失败", "连接失败"},
      {"at the bound", std::string(2048, 'x'), std::string(2048, 'x')},
      {"one byte over", std::string(2049, 'x'), std::string(2048, 'x')},
      {"inside a character", chinese, chinese_cut},
      {"a secret", "Bearer " + std::string(kSecret) + " refused", "Bearer [REDACTED] refused"},
      // Cutting first would keep the secret's first bytes.
      {"a secret across the bound", a2040 + std::string(kSecret), a2040 + "[REDACTE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stored_error_text(c.text), c.expected);
    EXPECT_TRUE(kestro::text::is_valid_utf8(stored_error_text(c.text)));
  }
}

TEST_F(ErrorTexts, EveryStoredAndShownTextIsMaskedAndBounded) {
  const std::string echoed =
      "HTTP 500 Authorization: Bearer " + std::string(kSecret) + " " + std::string(64 * 1024, 'z');
  auto invitation = flow_with_error_texts<InvitationAnswerFlowState>(echoed);
  invitation.cooldown_reason = echoed;
  auto draft = flow_with_error_texts<DraftRevisionFlowState>(echoed);
  EngineState engine;
  engine.last_error = echoed;

  const auto path = home.path() / "engine_state.json";
  FileRuntimeStateStore flows(path);
  ASSERT_TRUE(flows.save_invitation_answer_flow_state(invitation));
  ASSERT_TRUE(flows.save_draft_revision_flow_state(draft));
  ASSERT_TRUE(FileEngineStateStore(path).save(engine));
  // A read-change-write bounds what the change brought in.
  ASSERT_TRUE(flows.update_invitation_answer_flow_state(
      [&](InvitationAnswerFlowState& state) { state.activities.push_back(state.activities.back()); }));
  const std::string file = kestro::testing::read_bytes(path);
  EXPECT_EQ(file.find(kSecret), std::string::npos);
  EXPECT_LT(file.size(), 16u * 2048u);  // 10 texts at 2 KiB and the records' members

  std::vector<AgentEngineEvent> events;
  AgentEngineCallbacks callbacks{[&](AgentEngineEvent event) { events.push_back(std::move(event)); }};
  callbacks.emit_invitation_flow_state(invitation);
  callbacks.emit_draft_flow_state(draft);
  callbacks.emit_engine_state(engine);
  ASSERT_EQ(events.size(), 3u);
  const auto& shown_invitation = std::get<InvitationFlowChanged>(events[0]).state;
  const auto& shown_draft = std::get<DraftFlowChanged>(events[1]).state;
  const auto& shown_engine = std::get<EngineStateChanged>(events[2]).state;
  const std::string expected = stored_error_text(echoed);
  EXPECT_EQ(expected.size(), kStoredErrorTextBytes);
  EXPECT_EQ(expected.rfind("HTTP 500 Authorization: Bearer [REDACTED] zzz", 0), 0u);
  for (const auto* text :
       {&*shown_invitation.last_error, &*shown_invitation.cooldown_reason, &*shown_invitation.items[0].last_error,
        &shown_invitation.activities[0].message, &*shown_draft.last_error, &*shown_draft.items[0].last_error,
        &shown_draft.activities[0].message, &*shown_engine.last_error}) {
    EXPECT_EQ(*text, expected);
  }
  // The file holds what the window was shown (plus the activity the update added).
  auto stored = shown_invitation;
  stored.activities.push_back(stored.activities.back());
  EXPECT_EQ(*flows.load_invitation_answer_flow_state(), stored);
  EXPECT_EQ(*flows.load_draft_revision_flow_state(), shown_draft);
  EXPECT_EQ(FileEngineStateStore(path).load()->last_error, expected);
}

}  // namespace
