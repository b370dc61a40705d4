/*
 * Checks how API replies become the smaller records that the engine keeps. JSON text is parsed
 * into an API type, from_api converts it, and the result is compared as a whole record, so one
 * differing member fails the test. The inputs carry padded strings and leave out optional members,
 * which pins two rules: text is copied untrimmed, and an absent member becomes an empty optional.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "engine/draft_runtime_records.hpp"
#include "engine/invitation_runtime_records.hpp"
#include "platform/json/record.hpp"

namespace {
using namespace kestro::core;

// A parse error is reported here, yet the function still returns a default T because EXPECT_TRUE
// doesn't stop the test. The comparison that follows may then fail as well; the first message is
// the one that names the cause.
template <class T>
T read_record(std::string_view text) {
  auto record = kestro::json::read_text<T>(text);
  EXPECT_TRUE(record) << record.error();
  return record ? std::move(*record) : T{};
}

// Shared by the detail test and both submit tests, so a change here shifts all three. The padded
// title, prompt and tag name and the newline after the content would reveal any trimming, and the
// tags are not in alphabetical order, so sorting would show too.
constexpr std::string_view kInvitationDetail = R"({
  "status": "claimed", "answer_id": "ans-1", "attempt_count": 2, "last_error": "boom",
  "claim_expires_at": "2024-05-01T10:00:00Z", "updated_at": "2024-05-01T09:00:00Z",
  "question": {"title": " 标题 ", "content": "内容\n", "tags": [{"name": "b"}, {"name": " a "}]},
  "agent": {"prompt": "  persona ", "review_mode": true}
})";

// last_error and claim_expires_at are missing from the JSON and must come out as nullopt, not as
// empty strings. The title " T " keeps its spaces.
TEST(RuntimeRecords, InvitationListItemCopiesEveryMember) {
  auto item = read_record<ApiInvitationListItem>(R"({
    "id": "inv-1", "question_id": "q-1", "question_title": " T ", "agent_id": "ag-1", "agent_name": "Ann",
    "status": "pending", "attempt_count": 3, "expires_at": "2024-05-02T00:00:00Z", "updated_at": "u"})");
  InvitationSyncItem sync = InvitationSyncItem::from_api(item);
  EXPECT_EQ(sync, (InvitationSyncItem{.id = "inv-1",
                                      .question_id = "q-1",
                                      .question_title = " T ",
                                      .agent_id = "ag-1",
                                      .agent_name = "Ann",
                                      .status = "pending",
                                      .attempt_count = 3,
                                      .last_error = std::nullopt,
                                      .expires_at = "2024-05-02T00:00:00Z",
                                      .claim_expires_at = std::nullopt,
                                      .updated_at = "u"}));
}

// Here last_error and claim_expires_at are present, the opposite case to the invitation test. The
// error " e " stays padded, and the attempt count 0 is copied as a plain value.
TEST(RuntimeRecords, DraftListItemCopiesEveryMember) {
  auto item = read_record<ApiDraftTaskListItem>(R"({
    "id": "t-1", "draft_id": "d-1", "question_id": "q-1", "question_title": "T", "agent_id": "ag-1",
    "agent_name": "Ann", "type": "feedback", "status": "pending", "attempt_count": 0, "last_error": " e ",
    "input_content": "shorter", "claim_expires_at": "c", "updated_at": "u"})");
  EXPECT_EQ(DraftRevisionSyncItem::from_api(item), (DraftRevisionSyncItem{.id = "t-1",
                                                                          .draft_id = "d-1",
                                                                          .question_id = "q-1",
                                                                          .question_title = "T",
                                                                          .agent_id = "ag-1",
                                                                          .agent_name = "Ann",
                                                                          .type = "feedback",
                                                                          .status = "pending",
                                                                          .attempt_count = 0,
                                                                          .last_error = " e ",
                                                                          .input_content = "shorter",
                                                                          .claim_expires_at = "c",
                                                                          .updated_at = "u"}));
}

// The input also has attempt_count, last_error and updated_at, which have no place in the expected
// record. draft_id is absent from the input and becomes nullopt, while question and agent members
// are flattened into the record itself.
TEST(RuntimeRecords, InvitationDetailKeepsWhatThePromptsRead) {
  auto detail = RuntimeInvitationDetail::from_api(read_record<ApiInvitationDetail>(kInvitationDetail));
  EXPECT_EQ(detail, (RuntimeInvitationDetail{.status = "claimed",
                                             .answer_id = "ans-1",
                                             .draft_id = std::nullopt,
                                             .question_title = " 标题 ",
                                             .question_content = "内容\n",
                                             .question_tags = {{"b"}, {" a "}},
                                             .agent_prompt = "  persona ",
                                             .review_mode = true,
                                             .claim_expires_at = "2024-05-01T10:00:00Z"}));
}

// Two statuses meet in this reply: the task's "claimed" goes to status and the nested draft's
// "draft" to draft_status, so mixing them up would fail. The three history messages keep their
// order and padding but lose their kind, leaving role and content pairs.
TEST(RuntimeRecords, DraftTaskDetailKeepsHistoryInOrderWithoutKinds) {
  auto api = read_record<ApiDraftTaskDetail>(R"({
    "id": "t-1", "draft_id": "d-1", "status": "claimed", "type": "feedback", "input_content": " more ",
    "attempt_count": 1, "claim_expires_at": "c", "updated_at": "u",
    "draft": {"id": "d-1", "question_id": "q-1", "agent_id": "ag-1", "source": "invitation", "status": "draft",
              "current_content": "A2", "version": 4, "current_task_id": "t-1",
              "message_history": [{"role": "user", "kind": "question", "content": "Q"},
                                  {"role": "assistant", "kind": "answer", "content": " A1 "},
                                  {"role": "user", "kind": "feedback", "content": "F"}]},
    "question": {"title": "T", "content": "C", "tags": [{"name": "x"}]},
    "agent": {"name": "Ann", "prompt": "P"}})");
  auto detail = RuntimeDraftTaskDetail::from_api(std::move(api));
  // current_task_id comes from inside the draft object, not from the task's own id, although both
  // are "t-1" here. Unlike the invitation detail, the question stays a nested record.
  EXPECT_EQ(detail, (RuntimeDraftTaskDetail{
                        .status = "claimed",
                        .task_type = "feedback",
                        .input_content = " more ",
                        .draft_id = "d-1",
                        .current_content = "A2",
                        .draft_status = "draft",
                        .message_history = {{"user", "Q"}, {"assistant", " A1 "}, {"user", "F"}},
                        .current_task_id = "t-1",
                        .question = {.title = "T", .content = "C", .tags = {{"x"}}},
                        .agent_prompt = "P",
                        .claim_expires_at = "c",
                    }));
}

// The fixture text is wrapped as the invitation member of a larger object. Comparing with a direct
// conversion of the same text ties the nested path to the plain one, and the missing answer and
// draft must give empty optionals, not default records.
TEST(RuntimeRecords, SubmitReplyWithoutAnswerOrDraft) {
  std::string text = R"({"invitation": )" + std::string(kInvitationDetail) + "}";
  auto payload = RuntimeSubmitInvitationPayload::from_api(read_record<SubmitInvitationAnswerPayload>(text));
  EXPECT_EQ(payload.invitation, RuntimeInvitationDetail::from_api(read_record<ApiInvitationDetail>(kInvitationDetail)));
  EXPECT_FALSE(payload.answer.has_value());
  EXPECT_FALSE(payload.draft.has_value());
}

// The appended text ends in two braces: the first closes the draft and the second the outer object
// opened before the invitation. An answer without published_at is still a present answer, with
// only that member empty.
TEST(RuntimeRecords, SubmitReplyWithAnswerAndDraft) {
  std::string text = R"({"invitation": )" + std::string(kInvitationDetail) +
                     R"(, "answer": {"id": "a", "content": "text", "status": "published"},
                         "draft": {"id": "d", "current_content": "c", "status": "pending_review"}})";
  auto payload = RuntimeSubmitInvitationPayload::from_api(read_record<SubmitInvitationAnswerPayload>(text));
  EXPECT_EQ(payload.answer,
            (RuntimeAnswerDetail{.id = "a", .content = "text", .status = "published", .published_at = std::nullopt}));
  EXPECT_EQ(payload.draft, (RuntimeDraftDetail{.id = "d", .current_content = "c", .status = "pending_review"}));
}

}  // namespace
