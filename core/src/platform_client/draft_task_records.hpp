/*
 * Maps the JSON of draft-revision tasks onto plain structs, with one json_schema overload per
 * struct, chosen by the type of a pointer argument that is never read. The records nest by value,
 * so each inner type is defined before the one that holds it. The schemas mark members in three
 * ways: required, optional where absence stays visible as an empty std::optional, and defaulted
 * where a gap reads as an empty value. Statuses, types and times are plain strings, so these
 * structs put no limit on their values.
 */
#pragma once
// The platform's draft-revision task records: the pending list, the detail with its draft, history,
// question and agent, and the data of a claim. Only read, never written; times are kept as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"
#include "platform_client/invitation_records.hpp"

namespace kestro::core {

// A flat row without the draft's text; the text, the message history and the agent's prompt come
// with ApiDraftTaskDetail.
struct ApiDraftTaskListItem {
  std::string id;
  std::string draft_id;
  std::string question_id;
  std::string question_title;
  std::string agent_id;
  std::string agent_name;
  std::string type;
  std::string status;
  // The zero is just a defined start value; the schema marks the count required.
  std::int32_t attempt_count = 0;
  // For this member and the two after it, absent stays distinct from an empty string, so test for
  // a value before reading.
  std::optional<std::string> last_error;
  std::optional<std::string> input_content;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;
};
inline const auto& json_schema(const ApiDraftTaskListItem*) {
  namespace j = kestro::json;
  using R = ApiDraftTaskListItem;
  static const auto schema = j::record<R>(
      "ApiDraftTaskListItem", j::required("id", &R::id), j::required("draft_id", &R::draft_id),
      j::required("question_id", &R::question_id), j::required("question_title", &R::question_title),
      j::required("agent_id", &R::agent_id), j::required("agent_name", &R::agent_name), j::required("type", &R::type),
      j::required("status", &R::status), j::required("attempt_count", &R::attempt_count),
      j::optional("last_error", &R::last_error), j::optional("input_content", &R::input_content),
      j::optional("claim_expires_at", &R::claim_expires_at), j::required("updated_at", &R::updated_at));
  return schema;
}

// A payload without items reads as an empty list, so callers can loop without a test;
// AgentListData keeps that gap visible instead.
struct DraftTaskListPayload {
  std::vector<ApiDraftTaskListItem> items;
};
inline const auto& json_schema(const DraftTaskListPayload*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<DraftTaskListPayload>("DraftTaskListPayload", j::defaulted("items", &DraftTaskListPayload::items));
  return schema;
}

// All three members are required: a draft may lack its whole history, but a message in it may not
// lack a part.
struct ApiDraftMessage {
  std::string role;
  std::string kind;
  std::string content;
};
inline const auto& json_schema(const ApiDraftMessage*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ApiDraftMessage>("ApiDraftMessage", j::required("role", &ApiDraftMessage::role),
                                                        j::required("kind", &ApiDraftMessage::kind),
                                                        j::required("content", &ApiDraftMessage::content));
  return schema;
}

// The defaulted text and history stand before the required version, so only the last member may be
// left off the array form.
struct ApiDraftTaskDraft {
  std::string id;
  std::string question_id;
  std::string agent_id;
  std::string source;
  std::string status;
  std::string current_content;
  // A missing history becomes an empty vector and then looks the same as a draft without messages.
  std::vector<ApiDraftMessage> message_history;
  std::int32_t version = 0;
  std::optional<std::string> current_task_id;
};
inline const auto& json_schema(const ApiDraftTaskDraft*) {
  namespace j = kestro::json;
  using R = ApiDraftTaskDraft;
  // The order of these entries is also the order of the array form, so inserting or moving one
  // changes how an array is read.
  static const auto schema = j::record<R>(
      "ApiDraftTaskDraft", j::required("id", &R::id), j::required("question_id", &R::question_id),
      j::required("agent_id", &R::agent_id), j::required("source", &R::source), j::required("status", &R::status),
      j::defaulted("current_content", &R::current_content), j::defaulted("message_history", &R::message_history),
      j::required("version", &R::version), j::optional("current_task_id", &R::current_task_id));
  return schema;
}

// The same members as an invitation's question, but a record of its own (named so in errors).
struct ApiDraftTaskQuestion {
  // The title is the one required member; without content and tags the question reads with an
  // empty text and no tags.
  std::string title;
  std::string content;
  std::vector<ApiQuestionTag> tags;
};
inline const auto& json_schema(const ApiDraftTaskQuestion*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ApiDraftTaskQuestion>(
      "ApiDraftTaskQuestion", j::required("title", &ApiDraftTaskQuestion::title),
      j::defaulted("content", &ApiDraftTaskQuestion::content), j::defaulted("tags", &ApiDraftTaskQuestion::tags));
  return schema;
}

// An empty object is accepted and gives an empty name and prompt, but the detail still requires
// the agent member itself.
struct ApiDraftTaskAgent {
  std::string name;
  std::string prompt;
};
inline const auto& json_schema(const ApiDraftTaskAgent*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<ApiDraftTaskAgent>("ApiDraftTaskAgent", j::defaulted("name", &ApiDraftTaskAgent::name),
                                   j::defaulted("prompt", &ApiDraftTaskAgent::prompt));
  return schema;
}

// Holds the task's own members first, then the three nested records. The order differs from
// ApiDraftTaskListItem: here status stands before type and input_content before attempt_count, so
// an entry list copied from one schema does not fit the other.
struct ApiDraftTaskDetail {
  std::string id;
  std::string draft_id;
  std::string status;
  std::string type;
  std::optional<std::string> input_content;
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;
  // The nested record keeps its own rules: its version is required, while a draft without
  // current_content is read with an empty text.
  ApiDraftTaskDraft draft;
  ApiDraftTaskQuestion question;
  ApiDraftTaskAgent agent;
};
inline const auto& json_schema(const ApiDraftTaskDetail*) {
  namespace j = kestro::json;
  using R = ApiDraftTaskDetail;
  static const auto schema = j::record<R>(
      "ApiDraftTaskDetail", j::required("id", &R::id), j::required("draft_id", &R::draft_id),
      j::required("status", &R::status), j::required("type", &R::type), j::optional("input_content", &R::input_content),
      j::required("attempt_count", &R::attempt_count), j::optional("last_error", &R::last_error),
      j::optional("claim_expires_at", &R::claim_expires_at), j::required("updated_at", &R::updated_at),
      j::required("draft", &R::draft), j::required("question", &R::question), j::required("agent", &R::agent));
  return schema;
}

// Unlike an invitation's claim, the expiry may be missing.
struct DraftTaskClaimPayload {
  std::string status;
  // Test for a value before using it as a deadline; the text is not parsed here.
  std::optional<std::string> claim_expires_at;
};
inline const auto& json_schema(const DraftTaskClaimPayload*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<DraftTaskClaimPayload>("DraftTaskClaimPayload", j::required("status", &DraftTaskClaimPayload::status),
                                       j::optional("claim_expires_at", &DraftTaskClaimPayload::claim_expires_at));
  return schema;
}

}  // namespace kestro::core
