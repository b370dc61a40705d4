// The pending-list syncs against the fake platform: an empty list still marks the flow running and
// connected, saves and emits it; the list address drops trailing slashes; a list request whose
// forced refresh failed gives the refresh text alone.
#include <gtest/gtest.h>

#include "../road_support/platform_fixture.hpp"
#include "engine/pending_sync.hpp"
#include "tests/support/fake_clock.hpp"

namespace kestro::core::testing {
namespace {

class PendingSyncTest : public PlatformFixture {
 protected:
  kestro::testing::FakeClock clock;
  FileRuntimeStateStore store{paths};
  std::vector<AgentEngineEvent> events;
  AgentEngineCallbacks callbacks{[this](AgentEngineEvent event) { events.push_back(std::move(event)); }};
  SyncTarget target{store, callbacks, clock};
};

TEST_F(PendingSyncTest, AnEmptyListMarksTheFlowRunningAndConnected) {
  ASSERT_TRUE(sync_invitation_pending(target, platform.base_url() + "//", requests, "sse:invitation"));
  ASSERT_TRUE(sync_draft_pending(target, platform.base_url(), requests, "sse:draft_task"));
  EXPECT_EQ(platform.request_lines(false), (std::vector<std::string>{"GET /invitations?status=pending&limit=20",
                                                                     "GET /draft-tasks?status=pending&limit=20"}));
  auto invitation = *store.load_invitation_answer_flow_state();
  EXPECT_EQ(invitation.phase, "running");
  EXPECT_EQ(invitation.connection_state, "connected");
  EXPECT_EQ(invitation.last_sync_reason, "sse:invitation");
  EXPECT_EQ(invitation.last_sync_at, time::format_rfc3339(clock.now()));
  auto draft = *store.load_draft_revision_flow_state();
  EXPECT_EQ(draft.connection_state, "connected");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<InvitationFlowChanged>(events[0]).state, invitation);
  EXPECT_EQ(std::get<DraftFlowChanged>(events[1]).state, draft);
}

TEST_F(PendingSyncTest, ListedItemsArriveInThePlatformsOrder) {
  platform.add_invitation({.id = "inv-2"});
  platform.add_invitation({.id = "inv-1"});
  platform.add_invitation({.id = "inv-9", .status = "completed"});
  ASSERT_TRUE(sync_invitation_pending(target, platform.base_url(), requests, "startup"));
  auto state = *store.load_invitation_answer_flow_state();
  ASSERT_EQ(state.items.size(), 2u);
  EXPECT_EQ(state.items[0].id, "inv-2");
  EXPECT_EQ(state.items[1].id, "inv-1");
  EXPECT_EQ(state.pending_count, 2u);
}

TEST_F(PendingSyncTest, AFailedRefreshIsTheRefreshTextAloneAndNothingIsSaved) {
  platform.revoke_access_token(tokens.access_token);
  platform.revoke_refresh_token(tokens.refresh_token);
  auto synced = sync_invitation_pending(target, platform.base_url(), requests, "sse:invitation");
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error(), "refresh token 无效");
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(std::filesystem::exists(store.path()));
}

}  // namespace
}  // namespace kestro::core::testing
