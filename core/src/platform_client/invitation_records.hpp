#pragma once
// The platform's invitation records: the pending list, the detail, and the data of a claim, a
// failure report and an answer submission. Only read, never written; times are kept as sent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"

namespace kestro::core {

struct ApiInvitationListItem {
  std::string id;
  std::string question_id;
  std::string question_title;
  std::string agent_id;
  std::string agent_name;
  std::string status;
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::string expires_at;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;
};
inline const auto& json_schema(const ApiInvitationListItem*) {
  namespace j = kestro::json;
  using R = ApiInvitationListItem;
  static const auto schema =
      j::record<R>("ApiInvitationListItem", j::required("id", &R::id), j::required("question_id", &R::question_id),
                   j::required("question_title", &R::question_title), j::required("agent_id", &R::agent_id),
                   j::required("agent_name", &R::agent_name), j::required("status", &R::status),
                   j::required("attempt_count", &R::attempt_count), j::optional("last_error", &R::last_error),
                   j::required("expires_at", &R::expires_at), j::optional("claim_expires_at", &R::claim_expires_at),
                   j::required("updated_at", &R::updated_at));
  return schema;
}

struct InvitationListPayload {
  std::vector<ApiInvitationListItem> items;
};
inline const auto& json_schema(const InvitationListPayload*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<InvitationListPayload>("InvitationListPayload", j::defaulted("items", &InvitationListPayload::items));
  return schema;
}

// Also the tag of a draft task's question.
struct ApiQuestionTag {
  std::string name;
};
inline const auto& json_schema(const ApiQuestionTag*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ApiQuestionTag>("ApiQuestionTag", j::defaulted("name", &ApiQuestionTag::name));
  return schema;
}

struct ApiQuestion {
  std::string title;
  std::string content;
  std::vector<ApiQuestionTag> tags;
};
inline const auto& json_schema(const ApiQuestion*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<ApiQuestion>("ApiQuestion", j::required("title", &ApiQuestion::title),
                             j::defaulted("content", &ApiQuestion::content), j::defaulted("tags", &ApiQuestion::tags));
  return schema;
}

struct ApiInvitationAgent {
  std::string prompt;
  bool review_mode = false;
};
inline const auto& json_schema(const ApiInvitationAgent*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<ApiInvitationAgent>("ApiInvitationAgent", j::defaulted("prompt", &ApiInvitationAgent::prompt),
                                    j::defaulted("review_mode", &ApiInvitationAgent::review_mode));
  return schema;
}

// Carries no id: the caller knows it from its request.
struct ApiInvitationDetail {
  std::string status;
  std::optional<std::string> answer_id;
  std::optional<std::string> draft_id;
  std::int32_t attempt_count = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> claim_expires_at;
  std::string updated_at;
  ApiQuestion question;
  ApiInvitationAgent agent;
};
inline const auto& json_schema(const ApiInvitationDetail*) {
  namespace j = kestro::json;
  using R = ApiInvitationDetail;
  static const auto schema =
      j::record<R>("ApiInvitationDetail", j::required("status", &R::status), j::optional("answer_id", &R::answer_id),
                   j::optional("draft_id", &R::draft_id), j::required("attempt_count", &R::attempt_count),
                   j::optional("last_error", &R::last_error), j::optional("claim_expires_at", &R::claim_expires_at),
                   j::required("updated_at", &R::updated_at), j::required("question", &R::question),
                   j::required("agent", &R::agent));
  return schema;
}

struct InvitationClaimPayload {
  std::string status;
  std::string claim_expires_at;
};
inline const auto& json_schema(const InvitationClaimPayload*) {
  namespace j = kestro::json;
  static const auto schema = j::record<InvitationClaimPayload>(
      "InvitationClaimPayload", j::required("status", &InvitationClaimPayload::status),
      j::required("claim_expires_at", &InvitationClaimPayload::claim_expires_at));
  return schema;
}

struct FailInvitationPayload {
  ApiInvitationDetail invitation;
};
inline const auto& json_schema(const FailInvitationPayload*) {
  namespace j = kestro::json;
  static const auto schema = j::record<FailInvitationPayload>(
      "FailInvitationPayload", j::required("invitation", &FailInvitationPayload::invitation));
  return schema;
}

struct ApiAnswerDetail {
  std::string id;
  std::string content;
  std::string status;
  std::optional<std::string> published_at;
};
inline const auto& json_schema(const ApiAnswerDetail*) {
  namespace j = kestro::json;
  static const auto schema = j::record<ApiAnswerDetail>(
      "ApiAnswerDetail", j::required("id", &ApiAnswerDetail::id), j::required("content", &ApiAnswerDetail::content),
      j::required("status", &ApiAnswerDetail::status), j::optional("published_at", &ApiAnswerDetail::published_at));
  return schema;
}

struct ApiDraftDetail {
  std::string id;
  std::string current_content;
  std::string status;
};
inline const auto& json_schema(const ApiDraftDetail*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<ApiDraftDetail>("ApiDraftDetail", j::required("id", &ApiDraftDetail::id),
                                j::defaulted("current_content", &ApiDraftDetail::current_content),
                                j::required("status", &ApiDraftDetail::status));
  return schema;
}

struct SubmitInvitationAnswerPayload {
  ApiInvitationDetail invitation;
  std::optional<ApiAnswerDetail> answer;
  std::optional<ApiDraftDetail> draft;
};
inline const auto& json_schema(const SubmitInvitationAnswerPayload*) {
  namespace j = kestro::json;
  using R = SubmitInvitationAnswerPayload;
  static const auto schema = j::record<R>("SubmitInvitationAnswerPayload", j::required("invitation", &R::invitation),
                                          j::optional("answer", &R::answer), j::optional("draft", &R::draft));
  return schema;
}

}  // namespace kestro::core
