/*
 * Exercises a file-backed store that keeps two flow states as separate keys of one JSON object on
 * disk, next to a "state" key that another writer owns. The fixture points a store at a path under
 * a temporary home. Tests seed the file with raw bytes or go through the store, then compare the
 * bytes, the parsed object and the loaded states. They cover the written layout, the survival of
 * neighbouring keys, unreadable content, and updates that race from several threads. Store calls
 * report failure in their result, so a loaded value is there only when the call succeeded.
 */
#include "engine/flow_state_file.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/loop_events.hpp"
#include "profile/json_state_file.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using kestro::core::DraftRevisionFlowState;
using kestro::core::FileRuntimeStateStore;
using kestro::core::InvitationAnswerFlowState;
using kestro::core::JsonObject;
using kestro::core::RuntimeFlowLoopEvent;
using kestro::testing::read_bytes;
using kestro::testing::write_bytes;
using nlohmann::json;

class EngineStateFile : public ::testing::Test {
 protected:
  // Declaration order matters here: file is built from home's path and store from file, and
  // members are initialised in this order.
  kestro::testing::TempHome home;
  std::filesystem::path file = home.path() / "profile" / "engine_state.json";
  FileRuntimeStateStore store{file};

  // Parses the file directly and bypasses the store, so a test sees what reached the disk,
  // including keys the store does not interpret. Text that is not JSON makes json::parse throw.
  json contents() const { return json::parse(read_bytes(file)); }
};

// States built here differ only in pending_count, which lets a load be matched to the save that
// wrote it. The single item makes the comparison reach into nested records.
InvitationAnswerFlowState invitation_with(std::uint64_t pending) {
  InvitationAnswerFlowState state;
  state.owner_user_id = "u1";
  state.pending_count = pending;
  kestro::core::InvitationAnswerTaskItem item;
  item.id = "inv-1";
  item.status = "pending";
  item.local_status = "claiming";
  item.updated_at = "u";
  item.synced_at = "s";
  state.items.push_back(item);
  return state;
}

// The non-ASCII last_error makes each round trip carry UTF-8 text as well as a number.
DraftRevisionFlowState draft_with(std::uint64_t pending) {
  DraftRevisionFlowState state;
  state.pending_count = pending;
  state.last_error = "失败";
  return state;
}

TEST_F(EngineStateFile, MissingFileGivesDefaultsAndClearCreatesAnEmptyObject) {
  auto invitation = store.load_invitation_answer_flow_state();
  auto draft = store.load_draft_revision_flow_state();
  ASSERT_TRUE(invitation && draft);
  EXPECT_EQ(*invitation, InvitationAnswerFlowState{});
  EXPECT_EQ(*draft, DraftRevisionFlowState{});
  // Loading alone must not create the file; the clear below is the first call that writes.
  EXPECT_FALSE(std::filesystem::exists(file));

  ASSERT_TRUE(store.clear_draft_revision_flow_state());
  EXPECT_EQ(read_bytes(file), "{}");
}

TEST_F(EngineStateFile, TheProfileStoreUsesTheDataDirectory) {
  auto paths = kestro::core::ProfilePaths::desktop();
  ASSERT_TRUE(paths) << paths.error();
  FileRuntimeStateStore profile_store(*paths);
  EXPECT_EQ(profile_store.path(), paths->data_dir / "engine_state.json");
  // Building a store touches nothing on disk, so the save that follows has to create the missing
  // data directory itself.
  EXPECT_FALSE(std::filesystem::exists(paths->data_dir));
  ASSERT_TRUE(profile_store.save_draft_revision_flow_state(draft_with(1)));
  // A second store over the same paths does the load, which proves the value came from disk and
  // not from the memory of the first.
  EXPECT_EQ(FileRuntimeStateStore(*paths).load_draft_revision_flow_state(), draft_with(1));
}

TEST_F(EngineStateFile, SaveWritesTheWrappedStateInKeyOrder) {
  ASSERT_TRUE(store.save_invitation_answer_flow_state(InvitationAnswerFlowState{}));
  // Compares exact bytes: two-space indent, sorted keys and no newline at the end. Unset optionals
  // such as last_error are left out instead of being written as null.
  EXPECT_EQ(read_bytes(file),
            "{\n"
            "  \"invitation_answer_flow_state\": {\n"
            "    \"snapshot\": {\n"
            "      \"activities\": [],\n"
            "      \"automation_paused\": false,\n"
            "      \"connection_state\": \"disconnected\",\n"
            "      \"items\": [],\n"
            "      \"metrics\": {\n"
            "        \"completed_count\": 0,\n"
            "        \"processed_count\": 0,\n"
            "        \"rate_limited_count\": 0,\n"
            "        \"reconcile_count\": 0,\n"
            "        \"retryable_failure_count\": 0,\n"
            "        \"terminal_failure_count\": 0\n"
            "      },\n"
            "      \"pending_count\": 0,\n"
            "      \"phase\": \"idle\",\n"
            "      \"rate_limit_streak\": 0\n"
            "    }\n"
            "  }\n"
            "}");
  auto state = invitation_with(3);
  ASSERT_TRUE(store.save_invitation_answer_flow_state(state));
  EXPECT_EQ(store.load_invitation_answer_flow_state(), state);
}

TEST_F(EngineStateFile, OtherKeysSurviveSavesAndClearsOfBothFlows) {
  // The null and the nested object are values that a rewrite could easily drop or flatten, so they
  // show that foreign data is carried through whole.
  const json engine_state = {{"phase", "running"}, {"failure_count", 2}, {"nested", {{"b", 1}, {"a", nullptr}}}};
  write_bytes(file, json{{"state", engine_state}, {"zzz", {1, 2}}}.dump());

  ASSERT_TRUE(store.save_invitation_answer_flow_state(invitation_with(1)));
  ASSERT_TRUE(store.save_draft_revision_flow_state(draft_with(2)));
  EXPECT_EQ(contents()["state"], engine_state);
  EXPECT_EQ(store.load_invitation_answer_flow_state(), invitation_with(1));
  EXPECT_EQ(store.load_draft_revision_flow_state(), draft_with(2));

  ASSERT_TRUE(store.clear_invitation_answer_flow_state());
  auto after_clear = contents();
  EXPECT_EQ(after_clear["state"], engine_state);
  EXPECT_EQ(after_clear["zzz"], json({1, 2}));
  // Clearing removes the key and does not store a default state. A load cannot tell these apart,
  // since a missing key also gives the default, so the parsed file is checked.
  EXPECT_FALSE(after_clear.contains("invitation_answer_flow_state"));
  EXPECT_EQ(store.load_invitation_answer_flow_state(), InvitationAnswerFlowState{});
  EXPECT_EQ(store.load_draft_revision_flow_state(), draft_with(2));

  ASSERT_TRUE(store.clear_draft_revision_flow_state());
  EXPECT_EQ(contents(), (json{{"state", engine_state}, {"zzz", {1, 2}}}));
}

TEST_F(EngineStateFile, ReadsTheUnwrappedFormAndRepairsAnUnreadableEntryOnSave) {
  // In this form the state sits directly under its key, without the "snapshot" object that saves
  // put around it. Both shapes must load.
  json legacy = kestro::json::file_value(invitation_with(7));
  write_bytes(file, json{{"invitation_answer_flow_state", legacy},
                         {"draft_revision_flow_state", {{"snapshot", nullptr}}},
                         {"state", {{"phase", "idle"}}}}
                        .dump());
  EXPECT_EQ(store.load_invitation_answer_flow_state(), invitation_with(7));

  // A missing entry gives defaults, but an entry whose snapshot is null is an error.
  auto broken = store.load_draft_revision_flow_state();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "invalid type: null, expected struct DraftRevisionFlowState");

  // A save does not depend on the old entry being readable, so it replaces the broken one, and the
  // neighbouring entries still read as before.
  ASSERT_TRUE(store.save_draft_revision_flow_state(draft_with(5)));
  EXPECT_EQ(store.load_draft_revision_flow_state(), draft_with(5));
  EXPECT_EQ(store.load_invitation_answer_flow_state(), invitation_with(7));
  EXPECT_EQ(contents()["state"], (json{{"phase", "idle"}}));

  struct Case {
    std::string entry;
    std::string error;
  };
  // The first two entries are not objects at all. The third has a proper wrapper and fails deeper
  // down, on an item with an id but no status, and that inner message must reach the caller
  // unchanged.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct InvitationAnswerFlowState"},
      {"\"x\"", "invalid type: string \"x\", expected struct InvitationAnswerFlowState"},
      {"{\"snapshot\":{\"items\":[{\"id\":\"i\"}]}}", "missing field `status`"},
  };
  for (const auto& c : cases) {
    write_bytes(file, "{\"invitation_answer_flow_state\":" + c.entry + "}");
    auto loaded = store.load_invitation_answer_flow_state();
    ASSERT_FALSE(loaded) << c.entry;
    EXPECT_EQ(loaded.error(), c.error);
  }
}

TEST_F(EngineStateFile, AFileThatIsNotJsonIsLeftAlone) {
  // The JSON breaks off in the middle of an object. Even saves and clears must refuse it, because
  // writing a new object over text that cannot be parsed would destroy whatever else it held.
  const std::string garbage = "{\"state\": {\"phase\": ";
  write_bytes(file, garbage);
  EXPECT_FALSE(store.load_invitation_answer_flow_state());
  EXPECT_FALSE(store.load_draft_revision_flow_state());
  EXPECT_FALSE(store.save_invitation_answer_flow_state(InvitationAnswerFlowState{}));
  EXPECT_FALSE(store.save_draft_revision_flow_state(DraftRevisionFlowState{}));
  EXPECT_FALSE(store.clear_invitation_answer_flow_state());
  EXPECT_EQ(read_bytes(file), garbage);

  // Another kind of top-level value reads as an empty object and is replaced by the next save.
  write_bytes(file, "[1, 2]");
  EXPECT_EQ(store.load_invitation_answer_flow_state(), InvitationAnswerFlowState{});
  ASSERT_TRUE(store.save_draft_revision_flow_state(draft_with(1)));
  EXPECT_EQ(contents(), (json{{"draft_revision_flow_state", {{"snapshot", kestro::json::file_value(draft_with(1))}}}}));
}

TEST_F(EngineStateFile, MarkingTheLoopStartsFromTheDefaultStateAndSaves) {
  // No file exists yet, so the event is applied to a default state. The call returns the state it
  // stored, which is why the load below must equal it.
  auto marked = kestro::core::invitation_mark_loop_event(store, RuntimeFlowLoopEvent::running_connected(),
                                                         kestro::time::from_unix_seconds(1767225600));
  ASSERT_TRUE(marked) << marked.error();
  EXPECT_EQ(marked->connection_state, "connected");
  EXPECT_EQ(marked->last_sync_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(store.load_invitation_answer_flow_state(), *marked);
  // Only the invitation entry is written; marking one flow does not add an entry for the other.
  EXPECT_EQ(contents().size(), 1u);

  write_bytes(file, "nonsense{");
  auto failed = kestro::core::invitation_mark_loop_event(store, RuntimeFlowLoopEvent::stopped(),
                                                         kestro::time::from_unix_seconds(0));
  EXPECT_FALSE(failed);
  EXPECT_EQ(read_bytes(file), "nonsense{");
}

// Three writers rewrite one file 300 times, each for its own key, while a fourth thread loads. If
// reading and writing were not one exclusive step, a writer could put back an old copy of
// another's key, and a final value could fall short of 300.
TEST_F(EngineStateFile, ConcurrentWritersOfThreeKeysLoseNothing) {
  constexpr std::uint64_t kRounds = 300;
  std::atomic<bool> done{false};
  std::atomic<int> failed_reads{0};
  // Each writer appends only to its own list and the lists are read after the threads have joined,
  // so they need no lock.
  std::vector<std::string> errors[3];
  {
    // Loads run during the writes and must all succeed; a half-written file would fail to parse
    // and be counted here.
    std::jthread reader([&] {
      while (!done) {
        if (!store.load_invitation_answer_flow_state() || !store.load_draft_revision_flow_state()) ++failed_reads;
      }
    });
    std::jthread invitation([&] {
      for (std::uint64_t i = 1; i <= kRounds; ++i)
        if (auto r = store.save_invitation_answer_flow_state(invitation_with(i)); !r) errors[0].push_back(r.error());
    });
    std::jthread draft([&] {
      for (std::uint64_t i = 1; i <= kRounds; ++i)
        if (auto r = store.save_draft_revision_flow_state(draft_with(i)); !r) errors[1].push_back(r.error());
    });
    std::jthread engine([&] {
      // The engine's own key, written the way its store writes it.
      for (std::uint64_t i = 1; i <= kRounds; ++i) {
        // Goes straight to the file helper and not through the store, so exclusion has to hold
        // between different callers of one path and not merely inside one store object.
        auto r =
            kestro::core::update_json_object_file(file, [&](JsonObject& object) -> tl::expected<void, std::string> {
              object["state"] = {{"tick", i}};
              return {};
            });
        if (!r) errors[2].push_back(r.error());
      }
    });
    // The writers are joined by hand so that done is set only after the last write. The reader
    // watches only that flag, so without it the reader's own join at the end of the block would
    // never return.
    invitation.join();
    draft.join();
    engine.join();
    done = true;
  }
  // The streamed list.front() is evaluated only when the check fails, which means the list has an
  // element.
  for (const auto& list : errors) EXPECT_TRUE(list.empty()) << list.front();
  EXPECT_EQ(failed_reads, 0);

  auto final_contents = contents();
  EXPECT_EQ(final_contents["state"], (json{{"tick", kRounds}}));
  EXPECT_EQ(store.load_invitation_answer_flow_state(), invitation_with(kRounds));
  EXPECT_EQ(store.load_draft_revision_flow_state(), draft_with(kRounds));
  // Any other name in the directory would be a file that a write created and did not remove.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_EQ(entry.path().filename(), "engine_state.json") << "left-over temporary file";
}

}  // namespace

namespace {

TEST_F(EngineStateFile, LockedUpdatesOfOneFlowLoseNoStep) {
  // Loop-event marks and other steps of one flow race from several threads, as the engine and the
  // shell's stop command can; each step is one read-change-write, so every one is counted.
  constexpr std::uint64_t kRounds = 100;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&] {
        for (std::uint64_t i = 0; i < kRounds; ++i) {
          // The lambda runs inside the read-change-write. With a separate load and save, two
          // threads could both read 7 and both write 8, losing a step.
          auto r = kestro::core::update_invitation_flow_state(
              store, [](InvitationAnswerFlowState& state) { ++state.pending_count; });
          // A failed assertion leaves only this lambda, so it ends one thread while the others go
          // on.
          ASSERT_TRUE(r) << r.error();
        }
      });
    }
    writers.emplace_back([&] {
      for (std::uint64_t i = 0; i < kRounds; ++i) {
        auto r = kestro::core::invitation_mark_loop_event(store, RuntimeFlowLoopEvent::running_connected(),
                                                          kestro::time::from_unix_seconds(1767225600));
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  auto state = store.load_invitation_answer_flow_state();
  ASSERT_TRUE(state);
  // Three threads add 100 each, which makes 300; the loop-event marks must leave this count alone.
  EXPECT_EQ(state->pending_count, 3 * kRounds);
  EXPECT_EQ(state->connection_state, "connected");
}

TEST_F(EngineStateFile, UpdateLeavesAnUnreadableEntryAndTheOtherFlowAlone) {
  write_bytes(file, R"({"draft_revision_flow_state": {"snapshot": 5}, "state": {"phase": "running"}})");
  // Unlike a plain save, an update needs the old state as its starting point. An unreadable entry
  // therefore makes it fail, and the file must stay the same byte for byte.
  auto updated = store.update_draft_revision_flow_state([](DraftRevisionFlowState& state) { ++state.pending_count; });
  EXPECT_FALSE(updated);
  EXPECT_EQ(read_bytes(file), R"({"draft_revision_flow_state": {"snapshot": 5}, "state": {"phase": "running"}})");

  // The broken draft entry does not block the other flow: it is carried over as plain JSON, and
  // the returned state is the one after the change.
  auto invitation =
      store.update_invitation_answer_flow_state([](InvitationAnswerFlowState& state) { state.owner_user_id = "u1"; });
  ASSERT_TRUE(invitation) << invitation.error();
  EXPECT_EQ(invitation->owner_user_id, "u1");
  auto saved = contents();
  EXPECT_EQ(saved["draft_revision_flow_state"], (json{{"snapshot", 5}}));
  EXPECT_EQ(saved["state"], (json{{"phase", "running"}}));
  EXPECT_EQ(saved["invitation_answer_flow_state"]["snapshot"], kestro::json::file_value(*invitation));
}

}  // namespace
