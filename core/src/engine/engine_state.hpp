#pragma once
// The engine's own record (phase, times, counts, last error) and its store: the member "state" of
// the profile's engine_state.json, beside the two flow states, which it never touches.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "platform/json/record.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

struct EngineState {
  std::string phase = "idle";  // "idle", "running" or "stopped"; any text is kept as read
  std::optional<std::string> started_at;
  std::optional<std::string> stopped_at;
  std::optional<std::string> last_tick_at;
  // Read and written back as read; the engine does not change them.
  std::optional<std::string> processed_event_epoch;
  std::optional<std::uint64_t> processed_invitation_version;
  std::optional<std::uint64_t> processed_draft_task_version;
  std::uint64_t invitation_completed_count = 0;
  std::uint64_t draft_task_completed_count = 0;
  std::uint64_t failure_count = 0;
  std::optional<std::string> last_error;

  bool operator==(const EngineState&) const = default;
};

inline const auto& json_schema(const EngineState*) {
  namespace j = json;
  using S = EngineState;
  static const auto schema =
      j::record<S>("EngineState", j::defaulted("phase", &S::phase), j::optional("started_at", &S::started_at),
                   j::optional("stopped_at", &S::stopped_at), j::optional("last_tick_at", &S::last_tick_at),
                   j::optional("processed_event_epoch", &S::processed_event_epoch),
                   j::optional("processed_invitation_version", &S::processed_invitation_version),
                   j::optional("processed_draft_task_version", &S::processed_draft_task_version),
                   j::defaulted("invitation_completed_count", &S::invitation_completed_count),
                   j::defaulted("draft_task_completed_count", &S::draft_task_completed_count),
                   j::defaulted("failure_count", &S::failure_count), j::optional("last_error", &S::last_error));
  return schema;
}

inline constexpr std::string_view kEngineStateKey = "state";

// Holds no file: each operation works on the file anew.
class FileEngineStateStore {
 public:
  explicit FileEngineStateStore(std::filesystem::path path) : path_(std::move(path)) {}
  explicit FileEngineStateStore(const ProfilePaths& paths);

  const std::filesystem::path& path() const { return path_; }

  // The member "state", or without it the whole object (whose other keys are then ignored).
  tl::expected<EngineState, std::string> load() const;
  // Replaces "state" under the file's lock and keeps every other member; a file that cannot be read
  // is left as it is.
  tl::expected<void, std::string> save(const EngineState& state) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kestro::core
