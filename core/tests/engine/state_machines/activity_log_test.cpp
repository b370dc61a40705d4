/*
 * Pins how both flows add an entry to their activity list: newest first, cut to a cap, with an id
 * and timestamp derived from the time passed in. The two flows share the list order and cap but
 * differ in how they build ids and treat titles, so many tests run the same input through both.
 * Times are fixed arguments, which makes ids and timestamps exact.
 */
#include "engine/activity_log.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/tests/engine/state_machines/flow_test_support.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::at;
namespace time = kestro::time;

// The cap applies after the new entry is added. With 45 old entries and cap 30, the list holds the
// new one plus old-0 to old-28, so the oldest fall off the end. Cap 0 drops even the entry just
// added.
TEST(ActivityLog, CapKeepsTheNewestFirst) {
  struct Case {
    std::size_t before;
    std::uint64_t cap;
    std::size_t after;
  };
  const Case cases[] = {{0, 30, 1}, {29, 30, 30}, {30, 30, 30}, {45, 30, 30}, {3, 0, 0}, {3, 1, 1}};
  for (const auto& c : cases) {
    InvitationAnswerFlowState state;
    for (std::size_t i = 0; i < c.before; ++i) {
      EngineActivityEntry old;
      old.id = "old-" + std::to_string(i);
      state.activities.push_back(old);
    }
    invitation_append_activity_at(state, "info", "sync", "新的", std::nullopt, std::nullopt,
                                  at("2026-03-01T12:00:00+00:00"), c.cap);
    ASSERT_EQ(state.activities.size(), c.after) << c.before << "/" << c.cap;
    if (c.after > 0) {
      EXPECT_EQ(state.activities.front().message, "新的");
    }
    // Checks that the old entries keep their order behind the new one: with 30 left, the last is
    // old-28, that is, after - 2.
    if (c.after > 1) {
      EXPECT_EQ(state.activities[1].id, "old-0");
      EXPECT_EQ(state.activities.back().id, "old-" + std::to_string(c.after - 2));
    }

    DraftRevisionFlowState draft;
    draft.activities.resize(c.before);
    draft_append_activity_at(draft, "info", "x", "m", std::nullopt, std::nullopt, at("2026-03-01T12:00:00+00:00"),
                             c.cap);
    EXPECT_EQ(draft.activities.size(), c.after);
  }
}

// The id is the time in milliseconds, a dash, and the processed count plus the number of entries
// before the append: 6 + 4 gives "-10". The title loses its surrounding white space, including the
// ideographic space U+3000.
TEST(ActivityLog, InvitationEntry) {
  InvitationAnswerFlowState state;
  state.activities.resize(4);
  state.metrics.processed_count = 6;
  const auto now = at("2026-03-01T12:00:00.123+00:00");
  invitation_append_activity_at(state, "warn", "processing-failed", "超时", std::string("inv-1"),
                                std::string(" \u3000标题\n"), now, 30);
  const EngineActivityEntry expected{
      .id = std::to_string(time::unix_millis(now)) + "-10",
      .created_at = "2026-03-01T12:00:00.123+00:00",
      .level = "warn",
      .kind = "processing-failed",
      .source = "invitation-answer-flow",
      .message = "超时",
      .invitation_id = "inv-1",
      .question_title = "标题",
  };
  EXPECT_EQ(state.activities.front(), expected);
  EXPECT_EQ(expected.id, "1772366400123-10");
}

// Invitation entries trim the title and turn a blank one into nullopt, whereas draft entries store
// it exactly as given, even when empty. Draft entries also carry their task id in invitation_id,
// so readers must look at source to know which kind of id it is.
TEST(ActivityLog, BlankTitles) {
  struct Case {
    std::optional<std::string> title;
    std::optional<std::string> invitation;
    std::optional<std::string> draft;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, ""},
      {" \t\u3000", std::nullopt, " \t\u3000"},
      {" 标题 ", "标题", " 标题 "},
  };
  for (const auto& c : cases) {
    InvitationAnswerFlowState invitation;
    invitation_append_activity_at(invitation, "info", "k", "m", std::nullopt, c.title, at("2026-03-01T12:00:00Z"), 30);
    EXPECT_EQ(invitation.activities.front().question_title, c.invitation);
    DraftRevisionFlowState draft;
    draft_append_activity_at(draft, "info", "k", "m", std::string("task-1"), c.title, at("2026-03-01T12:00:00Z"), 30);
    EXPECT_EQ(draft.activities.front().question_title, c.draft);
    EXPECT_EQ(draft.activities.front().invitation_id, "task-1");
    EXPECT_EQ(draft.activities.front().source, "draft-revision-flow");
  }
}

TEST(ActivityLog, Ids) {
  DraftRevisionFlowState draft;
  const auto now = at("2026-03-01T12:00:00.5+00:00");
  draft_append_activity_at(draft, "info", "a", "1", std::nullopt, std::nullopt, now, 30);
  // 900 microseconds later is still millisecond 500, and draft ids hold nothing but the
  // milliseconds, so two entries may share an id. Code that reads draft activities can't treat the
  // id as unique.
  draft_append_activity_at(draft, "info", "b", "2", std::nullopt, std::nullopt, now + std::chrono::microseconds(900),
                           30);
  EXPECT_EQ(draft.activities[0].id, "draft-activity-1772366400500");
  EXPECT_EQ(draft.activities[0].id, draft.activities[1].id);

  InvitationAnswerFlowState state;
  state.activities.resize(2);
  // The sum max - 1 + 2 would wrap round to 0; the expected id shows that it stops at the maximum
  // instead.
  state.metrics.processed_count = std::numeric_limits<std::uint64_t>::max() - 1;
  invitation_append_activity_at(state, "info", "k", "m", std::nullopt, std::nullopt, now, 30);
  EXPECT_EQ(state.activities.front().id, "1772366400500-18446744073709551615");

  InvitationAnswerFlowState early;
  // Half a second before the epoch gives negative milliseconds, so the id starts with a minus
  // sign.
  invitation_append_activity_at(early, "info", "k", "m", std::nullopt, std::nullopt, at("1969-12-31T23:59:59.5Z"), 30);
  EXPECT_EQ(early.activities.front().id, "-500-0");
}

// Times are converted to UTC, and the fraction is written with 0, 3, 6 or 9 digits, whichever is
// the shortest that loses nothing: .5 becomes .500, while 250 microseconds need six digits.
TEST(ActivityLog, TimesCarryOnlyTheFractionTheyNeed) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00+00:00"},
      {"2026-03-01T20:00:00.000+08:00", "2026-03-01T12:00:00+00:00"},
      {"2026-03-01T12:00:00.5Z", "2026-03-01T12:00:00.500+00:00"},
      {"2026-03-01T12:00:00.000250Z", "2026-03-01T12:00:00.000250+00:00"},
      {"2026-03-01T12:00:00.000000007Z", "2026-03-01T12:00:00.000000007+00:00"},
  };
  for (const auto& c : cases) {
    DraftRevisionFlowState draft;
    draft_append_activity_at(draft, "info", "k", "m", std::nullopt, std::nullopt, at(c.in), 30);
    EXPECT_EQ(draft.activities.front().created_at, c.out) << c.in;
  }
}

}  // namespace
