#include "profile/engine_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/fs/fs.hpp"
#include "platform/log/secrets.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kPrefix = "engine-";
constexpr std::string_view kSuffix = ".log";

// Recursive: append holds it while it prunes and rotates through the public operations.
std::recursive_mutex& engine_log_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

std::string errno_text() { return fs::os_error_text(errno); }

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

tl::expected<void, std::string> write_line(const std::filesystem::path& log_path, std::string_view line) {
  auto opened = fs::open_regular_file(log_path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  const int fd = *opened;
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line).push_back('\n');
  // One write for line and line feed: with O_APPEND they stay together even beside a writer
  // outside this process.
  auto written = fs::write_all(fd, bytes);
  if (!written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return tl::unexpected(errno_text());
  return {};
}

}  // namespace

std::optional<time::TimePoint> archive_timestamp_from_path(const std::filesystem::path& path) {
  auto name = fs::utf8_file_name(path);
  if (!name) return std::nullopt;
  std::string_view text = *name;
  if (text.size() < kPrefix.size() + kSuffix.size() || !text.starts_with(kPrefix) || !text.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view middle = text.substr(kPrefix.size(), text.size() - kPrefix.size() - kSuffix.size());
  middle = middle.substr(0, middle.find('-'));
  return time::parse_compact_millis(middle);
}

tl::expected<std::vector<std::filesystem::path>, std::string> list_engine_log_archives(
    const std::filesystem::path& dir) {
  if (!fs::metadata_readable(dir)) return std::vector<std::filesystem::path>{};
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return tl::unexpected(fs::os_error_text(error));
  std::vector<std::pair<time::TimePoint, std::filesystem::path>> found;
  for (std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) return tl::unexpected(fs::os_error_text(error));
    std::error_code kind_error;
    if (!std::filesystem::is_regular_file(it->path(), kind_error)) continue;
    if (auto stamp = archive_timestamp_from_path(it->path())) found.emplace_back(*stamp, it->path());
  }
  if (error) return tl::unexpected(fs::os_error_text(error));
  std::stable_sort(found.begin(), found.end());
  std::vector<std::filesystem::path> paths;
  paths.reserve(found.size());
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

tl::expected<void, std::string> cleanup_engine_log_archives(const std::filesystem::path& dir,
                                                            const time::TimeSource& clock) {
  std::lock_guard guard(engine_log_mutex());
  if (!fs::metadata_readable(dir)) return {};
  const time::TimePoint cutoff = clock.now() - kEngineLogMaxArchiveAge;
  auto archives = list_engine_log_archives(dir);
  if (!archives) return tl::unexpected(archives.error());
  for (const auto& path : *archives) {
    auto stamp = archive_timestamp_from_path(path);
    if (stamp && *stamp < cutoff) {
      if (auto removed = fs::remove_file(path); !removed) return removed;
    }
  }
  archives = list_engine_log_archives(dir);
  if (!archives) return tl::unexpected(archives.error());
  if (archives->size() > kEngineLogMaxArchives) {
    const std::size_t excess = archives->size() - kEngineLogMaxArchives;
    for (std::size_t i = 0; i < excess; ++i) {
      if (auto removed = fs::remove_file((*archives)[i]); !removed) return removed;
    }
  }
  return {};
}

tl::expected<void, std::string> rotate_engine_log_if_needed(const std::filesystem::path& log_path,
                                                            std::uint64_t line_bytes, const time::TimeSource& clock) {
  std::lock_guard guard(engine_log_mutex());
  struct stat info {};
  if (::stat(log_path.c_str(), &info) != 0) {
    if (errno == ENOENT) return {};
    return tl::unexpected(errno_text());
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size == 0 || size + line_bytes + 1 <= kEngineLogMaxBytes) return {};

  if (!log_path.has_parent_path()) return tl::unexpected(std::string("无法解析 engine.log 所在目录"));
  const std::filesystem::path dir = log_path.parent_path();
  const std::string stamp = time::format_compact_millis(clock.now());
  std::filesystem::path candidate = dir / (std::string(kPrefix) + stamp + std::string(kSuffix));
  for (std::uint64_t n = 1; entry_exists(candidate); ++n) {
    candidate = dir / (std::string(kPrefix) + stamp + "-" + std::to_string(n) + std::string(kSuffix));
  }
  if (::rename(log_path.c_str(), candidate.c_str()) != 0) return tl::unexpected(errno_text());
  return {};
}

tl::expected<void, std::string> append_engine_log(const ProfilePaths& paths, std::string_view line,
                                                  const time::TimeSource& clock) {
  // One entry, one line, and no secret the process knows, whoever built the line.
  const std::string clean = log::one_line(log::redact_secrets(line));
  line = clean;
  std::lock_guard guard(engine_log_mutex());
  const std::filesystem::path log_path = paths.log_dir / "engine.log";
  if (log_path.has_parent_path()) {
    if (auto made = fs::ensure_directory(log_path.parent_path()); !made) return made;
  }
  if (auto pruned = cleanup_engine_log_archives(paths.log_dir, clock); !pruned) return pruned;
  if (auto rotated = rotate_engine_log_if_needed(log_path, line.size(), clock); !rotated) return rotated;
  if (auto pruned = cleanup_engine_log_archives(paths.log_dir, clock); !pruned) return pruned;
  return write_line(log_path, line);
}

}  // namespace kestro::core
