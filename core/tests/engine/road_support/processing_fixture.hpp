/*
 * Runs the invitation and draft flows against fakes with no work round around them. Seeding puts
 * the same task into the local flow-state file and onto the fake platform, so it has to come
 * before a process call. The process helpers then let the processor pick from that file and hand
 * the picked item to the engine's operations, which talk to the fake platform and the fake model.
 * Seeding, processors and lookups share one store, so a lookup reads what the processing saved.
 */
#pragma once
// What the processing tests share: the platform fixture plus a fake model provider, the profile's
// flow-state file with the real processors over it, the engine's operations of both flows, and a
// record of the snapshots and Info lines they produce.
#include <string>
#include <vector>

#include "engine/draft_processing.hpp"
#include "engine/draft_processor.hpp"
#include "engine/flow_state_file.hpp"
#include "engine/invitation_processing.hpp"
#include "engine/invitation_processor.hpp"
#include "platform_fixture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/fake_model_provider.hpp"

namespace kestro::core::testing {

using kestro::testing::FakeClock;
using kestro::testing::FakeModelProvider;
using kestro::testing::ModelApi;

// Goes into the processing context and into the operations of both flows, so the two sides name
// the same device.
inline constexpr std::string_view kDeviceId = "desktop-device-1";

class ProcessingFixture : public PlatformFixture {
 protected:
  // The body runs after the members below are built, so a test starts with a model that already
  // answers and a slot that is already filled. A test without a model has to change the slot
  // itself.
  ProcessingFixture() {
    model.answer(ModelApi::ChatCompletions, "模型的回答");
    slot.put(model_config());
  }

  // The base URL comes from the running fake, so the config can't be a constant. Provider and
  // model match the "custom:m-1" label that context() passes on.
  ModelConfig model_config() const {
    ModelConfig config;
    config.id = "cfg-1";
    config.name = "测试模型";
    config.provider = "custom";
    config.api_type = "openai_completions";
    config.base_url = model.base_url();
    config.api_key = "sk-test";
    config.model = "m-1";
    config.is_default = true;
    return config;
  }

  // The invitation on the platform and, as a sync would have left it, in the local flow state.
  void seed_invitation(FakeInvitation invitation, std::string local_status = "queued", std::int32_t attempts = 0) {
    InvitationAnswerTaskItem item;
    item.id = invitation.id;
    item.question_id = invitation.question_id;
    item.question_title = invitation.question_title;
    item.agent_id = invitation.agent_id;
    item.agent_name = invitation.agent_name;
    // The platform's status is fixed; only the local status and the attempt count vary by test.
    item.status = "pending";
    item.local_status = std::move(local_status);
    item.attempt_count = attempts;
    item.expires_at = invitation.expires_at;
    item.updated_at = invitation.updated_at;
    item.synced_at = invitation.updated_at;
    // Loads and appends, so several seeds add up in call order. The same id seeded twice gives two
    // local items, and pending_count is left as loaded.
    auto state = *store.load_invitation_answer_flow_state();
    state.items.push_back(item);
    ASSERT_TRUE(store.save_invitation_answer_flow_state(state));
    // Comes last because it moves from the invitation whose fields were copied above. If the save
    // fails, ASSERT_TRUE returns early and the platform never gets the invitation.
    platform.add_invitation(std::move(invitation));
  }

  // Works like seed_invitation, but also carries the type and input content and has no expiry to
  // copy. It must return void because ASSERT_TRUE does.
  void seed_draft_task(FakeDraftTask task, std::string local_status = "queued", std::int32_t attempts = 0) {
    DraftRevisionTaskItem item;
    item.id = task.id;
    item.draft_id = task.draft_id;
    item.question_id = task.question_id;
    item.question_title = task.question_title;
    item.agent_id = task.agent_id;
    item.agent_name = task.agent_name;
    item.type = task.type;
    item.status = "pending";
    item.local_status = std::move(local_status);
    item.attempt_count = attempts;
    item.input_content = task.input_content;
    item.updated_at = task.updated_at;
    item.synced_at = task.updated_at;
    auto state = *store.load_draft_revision_flow_state();
    state.items.push_back(item);
    ASSERT_TRUE(store.save_draft_revision_flow_state(state));
    platform.add_draft_task(std::move(task));
  }

  // Takes the next processable invitation as the work round does and processes it.
  tl::expected<InvitationProcessingOutcome, std::string> process_next_invitation() {
    // Two kinds of "no result" stay apart: a store error is passed on as it is, while an empty
    // pick becomes "nothing to process". A test can therefore tell a failed load or save from an
    // empty or paused queue.
    auto next = invitations.process_next_item(clock.now());
    if (!next) return tl::unexpected(next.error());
    if (!next->item) return tl::unexpected(std::string("nothing to process"));
    return process_claimed_invitation(invitations, *next->item, context(), invitation_ops);
  }

  // The draft counterpart of process_next_invitation, with the same two error cases.
  tl::expected<DraftProcessingOutcome, std::string> process_next_draft_task() {
    auto next = drafts.process_next_item(clock.now());
    if (!next) return tl::unexpected(next.error());
    if (!next->item) return tl::unexpected(std::string("nothing to process"));
    return process_claimed_draft_task(drafts, *next->item, context(), draft_ops);
  }

  // The start time is taken from the real steady clock, while the pointer leads to the fixture's
  // fake clock. A context must not outlive the fixture because of that pointer.
  ProcessingContext context() {
    return {std::string(kDeviceId), "custom:m-1", std::chrono::steady_clock::now(), &clock};
  }

  // Reads the store afresh, so it shows what was saved and not what a call returned. With
  // duplicate ids the first item wins.
  InvitationAnswerTaskItem local_invitation(const std::string& id) {
    auto state = store.load_invitation_answer_flow_state();
    for (const auto& item : state->items) {
      if (item.id == id) return item;
    }
    // ADD_FAILURE doesn't return, which lets this non-void function fail the test and still hand
    // back an empty item.
    ADD_FAILURE() << "no local invitation " << id;
    return {};
  }

  DraftRevisionTaskItem local_draft_task(const std::string& id) {
    auto state = store.load_draft_revision_flow_state();
    for (const auto& item : state->items) {
      if (item.id == id) return item;
    }
    ADD_FAILURE() << "no local draft task " << id;
    return {};
  }

  // Requests of the platform without the sign-in's.
  std::vector<std::string> platform_lines() const { return platform.request_lines(false); }

  FakeClock clock;
  FakeModelProvider model;
  // Members are built in declaration order: the store must precede both processors, and the slot
  // and the recording vectors must precede the operations that use them.
  FileRuntimeStateStore store{paths};
  InvitationProcessor<FileRuntimeStateStore> invitations{store};
  DraftProcessor<FileRuntimeStateStore> drafts{store};
  ModelSlot slot;
  std::vector<std::string> info_lines;
  std::vector<InvitationAnswerFlowState> invitation_snapshots;
  std::vector<DraftRevisionFlowState> draft_snapshots;
  // The callbacks capture this and append to the vectors above. Only the invitation operations
  // take a line callback, so info_lines stays empty in a test that runs draft tasks alone.
  InvitationProcessingOperations invitation_ops = engine_invitation_operations(
      requests, platform.base_url(), std::string(kDeviceId), [this](std::string line) { info_lines.push_back(line); },
      slot, [this](InvitationAnswerFlowState state) { invitation_snapshots.push_back(std::move(state)); });
  DraftProcessingOperations draft_ops =
      engine_draft_operations(requests, platform.base_url(), std::string(kDeviceId), slot,
                              [this](DraftRevisionFlowState state) { draft_snapshots.push_back(std::move(state)); });
};

}  // namespace kestro::core::testing
