#pragma once
// The shell's application log: the logging plug-in writing `assistant-engine.log` in the desktop
// profile's log directory (info and above, 10 MiB files, ten archives, local time), the start-up
// clean-up of old application log files, and the one way a level word and free text become a record.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/desktop/log_plugin.hpp"
#include "platform/time/time.hpp"

namespace kestro::shell {

inline constexpr std::string_view kAppLogFileName = "assistant-engine";
inline constexpr std::uint64_t kAppLogMaxFileSize = 10'485'760;
inline constexpr std::size_t kAppLogKeptArchives = 10;
inline constexpr std::chrono::seconds kAppLogMaxAge{1'209'600};

tl::expected<std::filesystem::path, std::string> resolve_desktop_profile_log_dir();

// The plug-in's settings for a log directory (the clock only names archives).
desktop::LogPluginSettings app_log_settings(std::filesystem::path log_dir, const time::TimeSource* clock = nullptr);

tl::expected<std::unique_ptr<desktop::LogPlugin>, std::string> build_log_plugin();

// Deletes regular files named "assistant-engine…" modified more than 14 days before `now`; stops at
// the first error and returns its text.
tl::expected<void, std::string> cleanup_expired_logs(const time::TimeSource& clock = time::system_time());
tl::expected<void, std::string> cleanup_expired_logs_in(const std::filesystem::path& dir, time::TimePoint now);

// Maps the level word, drops what is below info, masks secrets and logs one record.
void log_app_event(std::string_view level, std::string_view target, std::string_view message);

}  // namespace kestro::shell
