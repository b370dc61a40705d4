// Reported failures of both flows against the fake platform: the recorded duration counts the
// report itself.
#include <gtest/gtest.h>

#include "../road_support/processing_fixture.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;

// Steady time stands still here unless a test moves it, so a recorded duration equals exactly the
// moves made between start and reading.
class FailureReportsTest : public ProcessingFixture {
 protected:
  // Durations on a monotonic time that only the report moves.
  ProcessingContext stepped_context() {
    // The local variable hides the method of the same name from its own initialiser on, hence the
    // explicit this.
    auto context = this->context();
    context.started = steady_now;
    // The start is a copy taken now, but the lambda reads the member at each call, so it sees
    // moves made after the context was built.
    context.monotonic = [this] { return steady_now; };
    return context;
  }

  std::chrono::steady_clock::time_point steady_now = std::chrono::steady_clock::time_point{} + 1h;
};

TEST_F(FailureReportsTest, TheRecordedDurationIsTakenAfterTheReport) {
  // A failing model answer sends the claimed item of either flow down the failure path, where the
  // report is made.
  model.reply(ModelApi::ChatCompletions, kestro::testing::Reply::json(500, kestro::testing::model_error_body(
                                                                               ModelApi::ChatCompletions, 500, "x")));
  // Wraps a report so that time moves by 420 ms once the real report has returned. A duration read
  // before the report would come out as 0.
  auto slow_report = [this](FailureReportOperation report) {
    return
        [this, report](const std::string& id, const std::string& device, const std::string& message, bool retryable) {
          auto reported = report(id, device, message, retryable);
          steady_now += 420ms;
          return reported;
        };
  };
  for (bool draft : {false, true}) {
    std::optional<std::uint64_t> recorded;
    if (draft) {
      seed_draft_task({.id = "task-1"});
      // The wrapper goes into a copy, which leaves the fixture's own operations as they were.
      auto ops = draft_ops;
      ops.report_failure = slow_report(ops.report_failure);
      auto next = drafts.process_next_item(clock.now());
      ASSERT_TRUE(next && next->item);
      auto outcome = process_claimed_draft_task(drafts, *next->item, stepped_context(), ops);
      ASSERT_TRUE(outcome) << outcome.error();
      recorded = store.load_draft_revision_flow_state()->metrics.last_processing_duration_ms;
    } else {
      seed_invitation({.id = "inv-1"});
      auto ops = invitation_ops;
      ops.report_failure = slow_report(ops.report_failure);
      auto next = invitations.process_next_item(clock.now());
      ASSERT_TRUE(next && next->item);
      auto outcome = process_claimed_invitation(invitations, *next->item, stepped_context(), ops);
      ASSERT_TRUE(outcome) << outcome.error();
      recorded = store.load_invitation_answer_flow_state()->metrics.last_processing_duration_ms;
    }
    EXPECT_EQ(recorded, 420u) << (draft ? "draft" : "invitation");
    steady_now = std::chrono::steady_clock::time_point{} + 1h;
  }
  // One report from each flow; the wrapper passes the call on exactly once.
  EXPECT_EQ(platform.failure_reports().size(), 2u);
}

}  // namespace
}  // namespace kestro::core::testing
