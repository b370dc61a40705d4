#include "app/shell/logging.hpp"

#include <sys/stat.h>
#include <system_error>

#include "platform/fs/fs.hpp"
#include "platform/log/log.hpp"
#include "profile/log_masking.hpp"
#include "profile/profile_paths.hpp"

namespace kestro::shell {

tl::expected<std::filesystem::path, std::string> resolve_desktop_profile_log_dir() {
  auto paths = core::ProfilePaths::desktop();
  if (!paths) return tl::unexpected(paths.error());
  return paths->log_dir;
}

desktop::LogPluginSettings app_log_settings(std::filesystem::path log_dir, const time::TimeSource* clock) {
  desktop::LogPluginSettings settings;
  settings.level = log::Level::Info;
  settings.max_file_size = kAppLogMaxFileSize;
  settings.keep_archives = kAppLogKeptArchives;
  settings.local_time = true;
  settings.target = desktop::LogFolderTarget{std::move(log_dir), std::string(kAppLogFileName)};
  settings.clock = clock;
  return settings;
}

tl::expected<std::unique_ptr<desktop::LogPlugin>, std::string> build_log_plugin() {
  auto dir = resolve_desktop_profile_log_dir();
  if (!dir) return tl::unexpected(dir.error());
  return std::make_unique<desktop::LogPlugin>(app_log_settings(std::move(*dir)));
}

tl::expected<void, std::string> cleanup_expired_logs(const time::TimeSource& clock) {
  auto dir = resolve_desktop_profile_log_dir();
  if (!dir) return tl::unexpected(dir.error());
  return cleanup_expired_logs_in(*dir, clock.now());
}

tl::expected<void, std::string> cleanup_expired_logs_in(const std::filesystem::path& dir, time::TimePoint now) {
  if (!fs::metadata_readable(dir)) return {};
  if (now < time::TimePoint::min() + kAppLogMaxAge) return tl::unexpected(std::string("日志保留截止时间计算失败"));
  const time::TimePoint cutoff = now - kAppLogMaxAge;
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return tl::unexpected(fs::os_error_text(error));
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return tl::unexpected(fs::os_error_text(error));
    const auto& path = it->path();
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto name = fs::utf8_file_name(path);
    if (!name || !name->starts_with(kAppLogFileName)) continue;
    const time::TimePoint modified =
        time::from_unix_seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
    if (modified < cutoff) {
      if (auto removed = fs::remove_file(path); !removed) return removed;
    }
  }
  if (error) return tl::unexpected(fs::os_error_text(error));
  return {};
}

void log_app_event(std::string_view level, std::string_view target, std::string_view message) {
  const log::Level mapped = core::engine_log_level(level);
  // The plug-in keeps info and above; masking what is dropped anyway would be wasted work.
  if (mapped < log::Level::Info) return;
  log::write(mapped, target, core::sanitize_log_text(message));
}

}  // namespace kestro::shell
