#include "engine/activity_log.hpp"

#include "engine/saturating_math.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

void push_front_capped(std::vector<EngineActivityEntry>& activities, EngineActivityEntry entry, std::uint64_t cap) {
  activities.insert(activities.begin(), std::move(entry));
  if (activities.size() >= cap) activities.resize(static_cast<std::size_t>(cap));
}

EngineActivityEntry make_entry(std::string id, std::string_view level, std::string_view kind, std::string_view source,
                               std::string message, time::TimePoint now) {
  EngineActivityEntry entry;
  entry.id = std::move(id);
  entry.created_at = time::format_rfc3339(now);
  entry.level = std::string(level);
  entry.kind = std::string(kind);
  entry.source = std::string(source);
  entry.message = std::move(message);
  return entry;
}

}  // namespace

void invitation_append_activity_at(InvitationAnswerFlowState& state, std::string_view level, std::string_view kind,
                                   std::string message, const std::optional<std::string>& invitation_id,
                                   const std::optional<std::string>& question_title, time::TimePoint now,
                                   std::uint64_t cap) {
  const std::uint64_t sequence = saturating_add<std::uint64_t>(state.activities.size(), state.metrics.processed_count);
  auto entry = make_entry(std::to_string(time::unix_millis(now)) + "-" + std::to_string(sequence), level, kind,
                          kInvitationActivitySource, std::move(message), now);
  entry.invitation_id = invitation_id;
  if (question_title) {
    std::string_view trimmed = text::trim(*question_title);
    if (!trimmed.empty()) entry.question_title = std::string(trimmed);
  }
  push_front_capped(state.activities, std::move(entry), cap);
}

void draft_append_activity_at(DraftRevisionFlowState& state, std::string_view level, std::string_view kind,
                              std::string message, const std::optional<std::string>& invitation_id,
                              const std::optional<std::string>& question_title, time::TimePoint now,
                              std::uint64_t cap) {
  auto entry = make_entry("draft-activity-" + std::to_string(time::unix_millis(now)), level, kind, kDraftActivitySource,
                          std::move(message), now);
  entry.invitation_id = invitation_id;
  entry.question_title = question_title;
  push_front_capped(state.activities, std::move(entry), cap);
}

}  // namespace kestro::core
