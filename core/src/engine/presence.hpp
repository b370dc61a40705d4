#pragma once
// Agent presence: whether the signed-in user's agents show as online on this device. The decision
// is a pure function of the cursor (the value last accepted and when it was sent) and the time;
// `refresh_runtime_presence` loads the pause flag, decides, sends the heartbeat and moves the cursor.
// It never fails: a failed heartbeat is one warning and the next call decides again.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/flow_state_file.hpp"
#include "platform/time/time.hpp"
#include "platform_client/request_error.hpp"

namespace kestro::core {

inline constexpr std::chrono::seconds kPresenceResendInterval{30};

struct AgentPresenceCursor {
  std::optional<bool> last_zedera;              // the value the platform last accepted
  std::optional<time::TimePoint> last_sent_at;  // taken just before that heartbeat was sent

  bool operator==(const AgentPresenceCursor&) const = default;
};

// The value to send now, or none. A clock set back counts as no time passed.
std::optional<bool> next_agent_presence(bool offline_wanted, const AgentPresenceCursor& cursor, time::TimePoint now,
                                        std::chrono::nanoseconds interval);

// The cursor of one engine; its lock is held only to copy or replace it, never across a request.
class AgentPresence {
 public:
  AgentPresenceCursor cursor() const {
    std::lock_guard guard(mutex_);
    return cursor_;
  }
  void record_sent(bool zedera, time::TimePoint at) {
    std::lock_guard guard(mutex_);
    cursor_ = {zedera, at};
  }

 private:
  mutable std::mutex mutex_;
  AgentPresenceCursor cursor_;
};

// What a refresh reads and sends through.
struct PresenceContext {
  std::string api_base_url;
  PlatformSender& send;
  const FileRuntimeStateStore& flow_store;  // the invitation flow's `automation_paused`
  const time::TimeSource& clock;
  std::function<void(std::string message)> warn;
};

void refresh_runtime_presence(AgentPresence& presence, const PresenceContext& context, bool stopping);

}  // namespace kestro::core
