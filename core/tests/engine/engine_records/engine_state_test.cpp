/*
 * Checks how the engine's state record is read from JSON and kept in a file shared with the two
 * flow states. The record is accepted as an object or as an array in member order. The file store
 * touches only the "state" member, so engine and flow saves can alternate without losing each
 * other's data. A missing file yields the default record, while a damaged one makes both load and
 * save fail. Recording an error updates the caller's record first and logs only when the save
 * succeeded.
 */
#include "engine/engine_state.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/engine_error.hpp"
#include "engine/flow_state_file.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::read_bytes;
using kestro::testing::write_bytes;
using nlohmann::json;

// Values are given by position, and the counters run from 5 to 9 so that two swapped members would
// show up in a comparison.
EngineState full_state() {
  return EngineState{"running",
                     "2026-03-01T12:00:00+00:00",
                     "2026-03-01T13:00:00+00:00",
                     "2026-03-01T12:59:58+00:00",
                     "e1",
                     5,
                     6,
                     7,
                     8,
                     9,
                     "失败"};
}

TEST(EngineStateRecord, ObjectForm) {
  struct Case {
    const char* text;
    EngineState expected;
  };
  EngineState running;
  running.phase = "running";
  running.failure_count = 3;
  EngineState odd_phase;
  // The phase is free text: a word the other tests never use is still read as it stands.
  odd_phase.phase = "paused";
  const Case cases[] = {
      {"{}", EngineState{}},
      {R"({"phase": "running", "failure_count": 3})", running},
      {R"({"phase": "paused", "started_at": null, "last_error": null, "unknown": [1]})", odd_phase},
  };
  for (const auto& c : cases) {
    auto read = kestro::json::read_text<EngineState>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  auto round = kestro::json::read<EngineState>(kestro::json::file_value(full_state()));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, full_state());
  // The window form leaves out unset optional members but keeps counters that are zero.
  EXPECT_EQ(kestro::json::window_text(EngineState{}),
            R"({"phase":"idle","invitation_completed_count":0,"draft_task_completed_count":0,"failure_count":0})");

  // Null is refused for the phase and the failure count, though the optional members above accept
  // it. Negative, fractional and wrongly typed values, a repeated key and a non-object are refused
  // as well.
  for (const char* bad : {R"({"phase": 1})", R"({"phase": null})", R"({"failure_count": -1})",
                          R"({"failure_count": null})", R"({"failure_count": 1.5})", R"({"started_at": 5})",
                          R"({"phase": "a", "phase": "b"})", "null", R"("running")"}) {
    EXPECT_FALSE(kestro::json::read_text<EngineState>(bad)) << bad;
  }
}

TEST(EngineStateRecord, ArrayForm) {
  auto whole = kestro::json::read<EngineState>(json::parse(
      R"(["running", "2026-03-01T12:00:00+00:00", "2026-03-01T13:00:00+00:00", "2026-03-01T12:59:58+00:00",
          "e1", 5, 6, 7, 8, 9, "失败"])"));
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, full_state());

  // Elements fill members from the front and the missing tail keeps its defaults: three elements
  // set the phase, leave the start time unset and set the stop time.
  auto short_form = kestro::json::read<EngineState>(json::parse(R"(["stopped", null, "2026-03-01T13:00:00Z"])"));
  ASSERT_TRUE(short_form) << short_form.error();
  EngineState expected;
  expected.phase = "stopped";
  expected.stopped_at = "2026-03-01T13:00:00Z";
  EXPECT_EQ(*short_form, expected);

  // Even an empty array is a valid record, since each member has a default.
  EXPECT_TRUE(kestro::json::read<EngineState>(json::array()));
  // The record has eleven members, so the twelfth element, the final 1, makes the array too long.
  EXPECT_FALSE(kestro::json::read<EngineState>(json::parse(R"(["a",null,null,null,null,null,null,0,0,0,null,1])")));
}

class EngineStateFileTest : public ::testing::Test {
 protected:
  kestro::testing::TempHome home;
  // Declaration order matters: the path is built from the temporary home, and the store from the
  // path.
  std::filesystem::path file = home.path() / "profile" / "engine_state.json";
  FileEngineStateStore store{file};

  json contents() const { return json::parse(read_bytes(file)); }
};

TEST_F(EngineStateFileTest, MissingFileGivesTheDefaultAndSaveCreatesOnlyState) {
  EXPECT_EQ(store.load(), EngineState{});
  EXPECT_FALSE(std::filesystem::exists(file));
  ASSERT_TRUE(store.save(full_state()));
  EXPECT_EQ(contents(), (json{{"state", kestro::json::file_value(full_state())}}));
  EXPECT_EQ(store.load(), full_state());
  // Keys of "state" appear in byte order in the file.
  const std::string text = read_bytes(file);
  EXPECT_LT(text.find("\"draft_task_completed_count\""), text.find("\"failure_count\""));
  EXPECT_LT(text.find("\"last_tick_at\""), text.find("\"phase\""));
}

TEST_F(EngineStateFileTest, SaveKeepsBothFlowKeys) {
  // Both stores work on the same path, so each save has to carry over the members it does not own.
  FileRuntimeStateStore flows(file);
  InvitationAnswerFlowState invitation;
  invitation.pending_count = 3;
  DraftRevisionFlowState draft;
  draft.last_error = "草稿错误";
  ASSERT_TRUE(flows.save_invitation_answer_flow_state(invitation));
  ASSERT_TRUE(flows.save_draft_revision_flow_state(draft));
  const json before = contents();

  // Only the two flow members: read as the whole object, unknown keys ignored.
  EXPECT_EQ(store.load(), EngineState{});
  ASSERT_TRUE(store.save(full_state()));
  const json after = contents();
  EXPECT_EQ(after["invitation_answer_flow_state"], before["invitation_answer_flow_state"]);
  EXPECT_EQ(after["draft_revision_flow_state"], before["draft_revision_flow_state"]);
  // The two flow members plus "state": the save added its own key and dropped none.
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(flows.load_invitation_answer_flow_state(), invitation);
  EXPECT_EQ(flows.load_draft_revision_flow_state(), draft);

  // And the flows' saves keep the engine's member.
  invitation.pending_count = 4;
  ASSERT_TRUE(flows.save_invitation_answer_flow_state(invitation));
  EXPECT_EQ(store.load(), full_state());
}

TEST_F(EngineStateFileTest, UnreadableFilesAndMembers) {
  // A "state" that is present but malformed is an error, unlike a missing one, which gives the
  // default.
  for (const char* text : {R"({"state": null})", R"({"state": "running"})", R"({"state": {"failure_count": -2}})"}) {
    write_bytes(file, text);
    EXPECT_FALSE(store.load()) << text;
  }
  write_bytes(file, R"({"state": {"phase": "running", "failure_count": 3}, "draft_revision_flow_state": {}})");
  EngineState running;
  running.phase = "running";
  running.failure_count = 3;
  EXPECT_EQ(store.load(), running);

  // With JSON that breaks off, the save fails too and leaves the bytes as they were, rather than
  // replacing content it could not parse.
  write_bytes(file, "{\"state\": {");
  EXPECT_FALSE(store.load());
  EXPECT_FALSE(store.save(full_state()));
  EXPECT_EQ(read_bytes(file), "{\"state\": {");
}

TEST_F(EngineStateFileTest, RecordEngineError) {
  std::vector<EngineLogEntry> logged;
  EngineLogSink sink = [&](EngineLogEntry entry) { logged.push_back(std::move(entry)); };
  EngineState state;
  // The count starts at its maximum to show that it stays there; a plain increment would wrap it
  // to zero.
  state.failure_count = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(record_engine_error(store, state, sink, "连接失败"));
  EXPECT_EQ(state.failure_count, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(state.last_error, "连接失败");
  EXPECT_EQ(store.load(), state);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], (EngineLogEntry{EngineLogLevel::Error, "连接失败"}));

  // This file cannot be parsed, so the save inside the call fails: the record still goes from 0 to
  // 1 failures, but no second log entry appears.
  write_bytes(file, "not json");
  EngineState fresh;
  auto failed = record_engine_error(store, fresh, sink, "第二次");
  EXPECT_FALSE(failed);
  EXPECT_EQ(fresh.failure_count, 1u);  // the caller's record changed anyway
  EXPECT_EQ(fresh.last_error, "第二次");
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_EQ(read_bytes(file), "not json");
  // A different path lets the save succeed again, and a null sink does not turn that success into
  // a failure.
  EXPECT_TRUE(record_engine_error(FileEngineStateStore(home.path() / "other.json"), fresh, nullptr, "无日志"));
}

}  // namespace
