#include "engine/presence.hpp"

#include "platform_client/platform_api.hpp"

namespace kestro::core {

std::optional<bool> next_agent_presence(bool offline_wanted, const AgentPresenceCursor& cursor, time::TimePoint now,
                                        std::chrono::nanoseconds interval) {
  if (offline_wanted) {
    if (cursor.last_zedera == false) return std::nullopt;
    return false;
  }
  if (cursor.last_zedera != true || !cursor.last_sent_at) return true;
  auto elapsed = now - *cursor.last_sent_at;
  if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
  if (elapsed >= interval) return true;
  return std::nullopt;
}

void refresh_runtime_presence(AgentPresence& presence, const PresenceContext& context, bool stopping) {
  bool paused = false;
  // An unreadable flow state counts as not paused; the stream loop reports storage errors itself.
  if (auto flow = context.flow_store.load_invitation_answer_flow_state()) paused = flow->automation_paused;
  auto now = context.clock.now();
  auto value = next_agent_presence(stopping || paused, presence.cursor(), now, kPresenceResendInterval);
  if (!value) return;
  auto sent = update_agent_presence(context.api_base_url, *value, context.send);
  if (sent) {
    presence.record_sent(*value, now);
  } else if (context.warn) {
    context.warn("更新 Agent 在线状态失败：" + sent.error().message);
  }
}

}  // namespace kestro::core
