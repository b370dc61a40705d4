/*
 * Pairs each plain struct with a json_schema overload that tells the JSON layer which key maps to
 * which member. The pointer parameter is unnamed and never read: its type selects the overload.
 * Each schema is a function-local static, built on the first call and returned by reference after
 * that. AgentItem and the list wrappers keep their members optional, so that the code in
 * account_operations.cpp decides what a gap means.
 */
#pragma once
// The account views the window shows: the user's agents, draft answers and the assistant's
// statistics. The records that go to the window write an absent optional member as null.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"

namespace kestro::core {

// Both members are optional so that an incomplete agent can still be read; list_agents then skips
// it and keeps the others.
struct AgentItem {
  std::optional<std::string> id;
  std::optional<std::string> name;
};
inline const auto& json_schema(const AgentItem*) {
  namespace j = kestro::json;
  static const auto schema = j::record<AgentItem>("AgentItem", j::optional("id", &AgentItem::id).in_array(),
                                                  j::optional("name", &AgentItem::name).in_array());
  return schema;
}

// A missing list is kept apart from an empty one here, but read_account_list turns both into an
// empty vector.
struct AgentListData {
  std::optional<std::vector<AgentItem>> items;
};
inline const auto& json_schema(const AgentListData*) {
  namespace j = kestro::json;
  static const auto schema =
      j::record<AgentListData>("AgentListData", j::optional("items", &AgentListData::items).in_array());
  return schema;
}

// Written to the window only.
struct AgentSummary {
  // list_agents fills this with text that is not blank but does not trim it, so outer spaces can
  // remain.
  std::string id;
  std::string name;

  bool operator==(const AgentSummary&) const = default;
};
inline const auto& json_schema(const AgentSummary*) {
  namespace j = kestro::json;
  static const auto schema = j::record<AgentSummary>("AgentSummary", j::required("id", &AgentSummary::id),
                                                     j::required("name", &AgentSummary::name));
  return schema;
}

// Read from the platform and written to the window unchanged.
struct DraftAnswerSummary {
  std::string id;
  std::string question_id;
  std::string question_title;
  std::string agent_id;
  std::string agent_name;
  std::string current_content;
  std::string status;
  // Absent and empty differ for the window: absent is written as null, an empty string as "".
  std::optional<std::string> published_answer_id;
  std::string updated_at;
};
inline const auto& json_schema(const DraftAnswerSummary*) {
  namespace j = kestro::json;
  using R = DraftAnswerSummary;
  static const auto schema =
      j::record<R>("DraftAnswerSummary", j::required("id", &R::id), j::required("question_id", &R::question_id),
                   j::required("question_title", &R::question_title), j::required("agent_id", &R::agent_id),
                   j::required("agent_name", &R::agent_name), j::required("current_content", &R::current_content),
                   j::required("status", &R::status),
                   j::optional("published_answer_id", &R::published_answer_id).in_array().null_if_absent(),
                   j::required("updated_at", &R::updated_at));
  return schema;
}

// Its drafts are held to a stricter schema than AgentItem: apart from published_answer_id, every
// draft member is marked required.
struct DraftAnswerListData {
  std::optional<std::vector<DraftAnswerSummary>> items;
};
inline const auto& json_schema(const DraftAnswerListData*) {
  namespace j = kestro::json;
  static const auto schema = j::record<DraftAnswerListData>(
      "DraftAnswerListData", j::optional("items", &DraftAnswerListData::items).in_array());
  return schema;
}

// Read from the platform and written to the window unchanged.
struct AssistantOverviewStats {
  // The zeros give a default-constructed record defined values; the schema still marks the five
  // counters required.
  std::uint64_t today_invites = 0;
  std::uint64_t today_answers = 0;
  std::uint64_t total_invites = 0;
  std::uint64_t total_answers = 0;
  std::uint64_t draft_count = 0;
  // Kept as the platform's text; nothing here parses it as a time.
  std::optional<std::string> last_success_at;
};
inline const auto& json_schema(const AssistantOverviewStats*) {
  namespace j = kestro::json;
  using R = AssistantOverviewStats;
  static const auto schema =
      j::record<R>("AssistantOverviewStats", j::required("today_invites", &R::today_invites),
                   j::required("today_answers", &R::today_answers), j::required("total_invites", &R::total_invites),
                   j::required("total_answers", &R::total_answers), j::required("draft_count", &R::draft_count),
                   j::optional("last_success_at", &R::last_success_at).null_if_absent());
  return schema;
}

}  // namespace kestro::core
