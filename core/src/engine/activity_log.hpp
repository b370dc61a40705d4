#pragma once
// The flows' recent-activity lists, newest first and capped: the only way an entry is added.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/flow_state_records.hpp"
#include "platform/time/time.hpp"

namespace kestro::core {

inline constexpr std::string_view kInvitationActivitySource = "invitation-answer-flow";
inline constexpr std::string_view kDraftActivitySource = "draft-revision-flow";

// The id counts the entries already listed plus the processed items, so entries of one millisecond
// still differ; the title is trimmed and a blank one left out.
void invitation_append_activity_at(InvitationAnswerFlowState& state, std::string_view level, std::string_view kind,
                                   std::string message, const std::optional<std::string>& invitation_id,
                                   const std::optional<std::string>& question_title, time::TimePoint now,
                                   std::uint64_t cap);

// `invitation_id` carries the draft task's id; the title is kept as given. Entries of one
// millisecond share their id.
void draft_append_activity_at(DraftRevisionFlowState& state, std::string_view level, std::string_view kind,
                              std::string message, const std::optional<std::string>& invitation_id,
                              const std::optional<std::string>& question_title, time::TimePoint now, std::uint64_t cap);

}  // namespace kestro::core
