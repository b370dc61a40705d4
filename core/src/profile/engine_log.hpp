#pragma once
// The engine's own log file `engine.log` in the profile's log directory: one line per entry,
// rotated into "engine-<%Y%m%d%H%M%S%3f>[-N].log" archives before it would pass 10 MiB, archives
// pruned by age (14 days) and count (10). All operations share one process-wide lock, so concurrent
// entries never interleave and a full file is rotated once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "platform/time/time.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::core {

inline constexpr std::uint64_t kEngineLogMaxBytes = 10'485'760;
inline constexpr std::size_t kEngineLogMaxArchives = 10;
inline constexpr std::chrono::seconds kEngineLogMaxArchiveAge{1'209'600};

// Appends `line` and a line feed to log_dir/engine.log, pruning and rotating first. Registered
// secrets in the line become "[REDACTED]"; carriage returns and line feeds in it become "\r" and "\n".
tl::expected<void, std::string> append_engine_log(const ProfilePaths& paths, std::string_view line,
                                                  const time::TimeSource& clock = time::system_time());

// The archives of `dir` (regular files, links followed, whose names carry a timestamp), oldest first;
// equal timestamps in path order. A missing directory has none.
tl::expected<std::vector<std::filesystem::path>, std::string> list_engine_log_archives(
    const std::filesystem::path& dir);

// The timestamp in "engine-<T>.log" or "engine-<T>-<anything>.log"; none for other names.
std::optional<time::TimePoint> archive_timestamp_from_path(const std::filesystem::path& path);

// Deletes archives older than 14 days, then the oldest beyond the newest 10.
tl::expected<void, std::string> cleanup_engine_log_archives(const std::filesystem::path& dir,
                                                            const time::TimeSource& clock = time::system_time());

// Moves a non-empty log file to a fresh archive name when `line_bytes` plus its line feed would take
// it past the limit.
tl::expected<void, std::string> rotate_engine_log_if_needed(const std::filesystem::path& log_path,
                                                            std::uint64_t line_bytes,
                                                            const time::TimeSource& clock = time::system_time());

}  // namespace kestro::core
