// When a reported flow state raises the draft notification, and how an engine log entry is written.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/engine_event_sink.hpp"
#include "app/tests/shell/support/shell_harness.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell {
namespace {

using core::InvitationAnswerFlowState;

core::EngineActivityEntry activity(std::string kind, std::optional<std::string> invitation_id,
                                   std::optional<std::string> title) {
  core::EngineActivityEntry entry;
  entry.kind = std::move(kind);
  entry.invitation_id = std::move(invitation_id);
  entry.question_title = std::move(title);
  return entry;
}

core::InvitationAnswerTaskItem item(std::string id, std::string title, std::optional<std::string> answer_status,
                                    std::optional<std::string> draft_id) {
  core::InvitationAnswerTaskItem entry;
  entry.id = std::move(id);
  entry.question_title = std::move(title);
  entry.answer_status = std::move(answer_status);
  entry.draft_id = std::move(draft_id);
  return entry;
}

InvitationAnswerFlowState invitation_state(std::uint64_t completed, std::vector<core::EngineActivityEntry> activities,
                                           std::vector<core::InvitationAnswerTaskItem> items) {
  InvitationAnswerFlowState state;
  state.metrics.completed_count = completed;
  state.activities = std::move(activities);
  state.items = std::move(items);
  return state;
}

TEST(DraftNotification, AnInvitationNotifiesOnlyForANewSubmissionKeptAsADraft) {
  const auto submitted = activity("submit-succeeded", "i1", "  问题一 \u3000");
  const auto as_draft = item("i1", "条目标题", "draft", std::nullopt);
  const auto previous = invitation_state(1, {}, {});
  const std::string titled = "《问题一》已生成新的回答";
  struct Case {
    std::string name;
    std::optional<InvitationAnswerFlowState> previous;
    InvitationAnswerFlowState next;
    std::optional<std::string> body;  // none: no notification
  };
  const Case cases[] = {
      {"the first state after a start", std::nullopt, invitation_state(2, {submitted}, {as_draft}), std::nullopt},
      {"the same count", previous, invitation_state(1, {submitted}, {as_draft}), std::nullopt},
      {"a lower count", invitation_state(5, {}, {}), invitation_state(2, {submitted}, {as_draft}), std::nullopt},
      {"another newest activity", previous,
       invitation_state(2, {activity("sync-succeeded", "i1", "问题一"), submitted}, {as_draft}), std::nullopt},
      {"a kind in other letters", previous,
       invitation_state(2, {activity("Submit-succeeded", "i1", "问题一")}, {as_draft}), std::nullopt},
      {"no invitation id", previous,
       invitation_state(2, {activity("submit-succeeded", std::nullopt, "问题一")}, {as_draft}), std::nullopt},
      {"no item with that id", previous, invitation_state(2, {submitted}, {item("i2", "x", "draft", std::nullopt)}),
       std::nullopt},
      {"a published answer", previous,
       invitation_state(2, {submitted}, {item("i1", "条目标题", "published", std::nullopt)}), std::nullopt},
      {"the first item of that id decides", previous,
       invitation_state(2, {submitted}, {item("i1", "a", std::nullopt, std::nullopt), as_draft}), std::nullopt},
      {"answer status draft", previous, invitation_state(2, {submitted}, {as_draft}), titled},
      {"a draft id", previous, invitation_state(2, {submitted}, {item("i1", "条目标题", "published", "d1")}), titled},
      {"the item's title without the activity's", previous,
       invitation_state(2, {activity("submit-succeeded", "i1", std::nullopt)}, {as_draft}),
       "《条目标题》已生成新的回答"},
      {"an activity title of blanks", previous,
       invitation_state(2, {activity("submit-succeeded", "i1", " \t ")}, {as_draft}), "新的草稿回答已提交"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decided = decide_invitation_notification(c.previous, c.next);
    if (!c.body) {
      EXPECT_FALSE(decided);
    } else {
      EXPECT_EQ(decided, (DraftNotification{"草稿回答已提交", *c.body}));
    }
  }
}

TEST(DraftNotification, ADraftRevisionNotifiesForEveryNewSubmission) {
  const auto state = [](std::uint64_t completed, std::vector<core::EngineActivityEntry> activities) {
    core::DraftRevisionFlowState s;
    s.metrics.completed_count = completed;
    s.activities = std::move(activities);
    return s;
  };
  const auto previous = state(3, {});
  EXPECT_FALSE(decide_draft_notification(std::nullopt, state(4, {activity("submit-succeeded", std::nullopt, "t")})));
  EXPECT_FALSE(decide_draft_notification(previous, state(3, {activity("submit-succeeded", std::nullopt, "t")})));
  EXPECT_EQ(decide_draft_notification(previous, state(4, {activity("submit-succeeded", std::nullopt, " 修订 ")})),
            (DraftNotification{"草稿回答已提交", "《修订》已生成新的回答"}));
  EXPECT_EQ(decide_draft_notification(previous, state(4, {activity("submit-succeeded", "i9", std::nullopt)})),
            (DraftNotification{"草稿回答已提交", "新的草稿回答已提交"}));
}

TEST(EngineLog, ALineIsTheUtcTimeTheLevelInCapitalsAndTheMaskedMessage) {
  const auto at = *time::parse_rfc3339("2026-12-31T02:30:00Z");
  struct Case {
    core::EngineLogLevel level;
    time::TimePoint at;
    std::string message;
    std::string line;
  };
  const Case cases[] = {
      {core::EngineLogLevel::Info, at, "执行引擎已启动 | user_id=u1",
       "2026-12-31T02:30:00+00:00 [INFO] 执行引擎已启动 | user_id=u1"},
      {core::EngineLogLevel::Warn, at + std::chrono::milliseconds(120), " refresh_token=r-1 失败 ",
       "2026-12-31T02:30:00.120+00:00 [WARN] refresh_token=[REDACTED] 失败"},
      {core::EngineLogLevel::Error, at + std::chrono::microseconds(5), "Authorization: Bearer x",
       "2026-12-31T02:30:00.000005+00:00 [ERROR] Authorization: [REDACTED]"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_log_line({c.level, c.message}, c.at), c.line);
}

TEST(EngineLog, EntriesAreAppendedToTheDesktopProfilesEngineLogAndAFailureIsOnlyAWarning) {
  kestro::testing::TempHome home;
  kestro::testing::LogCapture logs;
  log_engine_entry({core::EngineLogLevel::Info, "第一行"});
  log_engine_entry({core::EngineLogLevel::Error, "第二行"});
  const auto log_path = testing::desktop_paths().log_dir / "engine.log";
  EXPECT_THAT(kestro::testing::read_bytes(log_path), ::testing::MatchesRegex(R"([0-9T:.+-]+ \[INFO\] 第一行
[0-9T:.+-]+ \[ERROR\] 第二行
)"));
  EXPECT_TRUE(logs.records().empty());

  std::filesystem::remove(log_path);
  std::filesystem::create_directories(log_path);  // a directory where the file should be
  log_engine_entry({core::EngineLogLevel::Info, "丢失"});
  const auto warnings = logs.records_for(kEngineTarget);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_THAT(warnings[0].message, ::testing::StartsWith("写入 engine.log 失败: "));
}

}  // namespace
}  // namespace kestro::shell
