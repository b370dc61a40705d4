// The processors over the real engine state file: each step is one locked read-change-write, so a
// save of the other flow made in between is kept.
#include <gtest/gtest.h>

#include "core/tests/engine/state_machines/flow_test_support.hpp"
#include "engine/draft_processor.hpp"
#include "engine/flow_state_file.hpp"
#include "engine/invitation_processor.hpp"
#include "tests/support/temp_home.hpp"

namespace {

using namespace kestro::core;
using kestro::testing::at;

TEST(FileStoreProcessors, StepsKeepTheOtherFlowAndSaveTheirOwn) {
  kestro::testing::TempHome home;
  FileRuntimeStateStore store(home.path() / "profile" / "engine_state.json");
  InvitationAnswerFlowState invitation;
  invitation.items = {kestro::testing::invitation_item("i1", "pending", "queued")};
  ASSERT_TRUE(store.save_invitation_answer_flow_state(invitation));
  DraftRevisionFlowState draft;
  draft.items = {kestro::testing::draft_item("t1", "pending", "queued")};
  ASSERT_TRUE(store.save_draft_revision_flow_state(draft));

  InvitationProcessor<FileRuntimeStateStore> invitations{store};
  DraftProcessor<FileRuntimeStateStore> drafts{store};
  auto taken = invitations.process_next_item(at("2026-03-01T12:00:00Z"));
  ASSERT_TRUE(taken) << taken.error();
  auto task = drafts.process_next_item(at("2026-03-01T12:00:00Z"));
  ASSERT_TRUE(task) << task.error();

  EXPECT_EQ(*store.load_invitation_answer_flow_state(), taken->state);
  EXPECT_EQ(*store.load_draft_revision_flow_state(), task->state);
  EXPECT_EQ(taken->state.items[0].local_status, "claiming");
  EXPECT_EQ(task->state.items[0].local_status, "claiming");
}

TEST(FileStoreProcessors, UnreadableStateIsNeitherChangedNorOverwritten) {
  kestro::testing::TempHome home;
  const auto path = home.path() / "engine_state.json";
  kestro::testing::write_bytes(path, R"({"invitation_answer_flow_state": {"snapshot": null}})");
  InvitationProcessor<FileRuntimeStateStore> invitations{FileRuntimeStateStore(path)};
  auto taken = invitations.process_next_item(at("2026-03-01T12:00:00Z"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(kestro::testing::read_bytes(path), R"({"invitation_answer_flow_state": {"snapshot": null}})");
}

}  // namespace
