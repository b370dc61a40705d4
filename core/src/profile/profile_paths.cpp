/*
 * Works out the directories of a named profile from environment variables and guards the profile
 * with an flock-held lock file that carries the holder's process id. Base directories come first,
 * then the checked profile name is joined to them, and the resulting paths are what the lock is
 * taken on. The kernel lock alone decides who owns a profile; the id in the file only serves
 * messages and the report on an earlier holder. A successful acquire hands the open descriptor to
 * a move-only object, and cleanup of leftover files runs only once that object exists.
 */
#include "profile/profile_paths.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

constexpr std::string_view kAppDirName = "zedera.kestro.assistant";
// Bounds the retries when the lock file keeps being deleted or replaced between opening and
// locking it, so acquiring ends with an error instead of spinning.
constexpr int kLockAttempts = 5;
// A process id takes at most 10 digits; a lock file holding more is corrupt, and reading it whole
// would let a huge file stall the start.
constexpr std::size_t kLockFileReadLimit = 64;

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

tl::expected<std::filesystem::path, std::string> home_dir(const BaseDirEnvironment& env) {
  if (!env.home) return tl::unexpected(std::string("无法解析当前用户 HOME 目录"));
  return std::filesystem::path(*env.home);
}

std::filesystem::path xdg_dir(const std::optional<std::string>& value, const std::filesystem::path& fallback) {
  // A variable set to an empty string gives an empty path, which is not absolute, so it takes the
  // same fallback as a relative one.
  if (value && std::filesystem::path(*value).is_absolute()) return *value;
  return fallback;
}

// Reads errno at the moment of the call, so call it before close or any other system call can
// overwrite the value.
std::string errno_text() { return fs::os_error_text(errno); }

// Inode numbers are unique only within one filesystem, so the device has to match as well.
bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The open descriptor still names the file at `path` (nobody deleted or replaced it meanwhile).
bool descriptor_matches_path(int fd, const std::filesystem::path& path) {
  struct stat by_fd {};
  struct stat by_path {};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return same_file(by_fd, by_path);
}

tl::expected<std::uint32_t, std::string> parse_u32(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string("cannot parse integer from empty string"));
  // One leading plus sign is accepted: "+7" gives 7, while "+" alone and "-1" are errors.
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return tl::unexpected(std::string("invalid digit found in string"));
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return tl::unexpected(std::string("invalid digit found in string"));
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value never wraps: it enters a round at 4294967295
    // at most. "4294967296" fails on its last digit, where 429496729 * 10 + 6 passes the limit.
    if (value > UINT32_MAX) return tl::unexpected(std::string("number too large to fit in target type"));
  }
  return static_cast<std::uint32_t>(value);
}

std::string busy_text(const std::string& name, const std::string& detail) {
  return "profile '" + name + "' 已在运行: " + detail;
}

// Call it with the lock held and before the file is truncated, since truncation erases the
// evidence. An unreadable or non-numeric file counts as corrupt; an empty one, or an id that
// belongs to a running process, reports nothing to recover from.
LockRecovery classify_previous_holder(int fd) {
  auto pid = read_lock_pid_from_file(fd);
  if (!pid) return {LockRecovery::Kind::CorruptPid, 0};
  if (!*pid || process_alive(**pid)) return {};
  return {LockRecovery::Kind::StalePid, **pid};
}

}  // namespace

BaseDirEnvironment BaseDirEnvironment::current() {
  return {env("HOME"), env("XDG_DATA_HOME"), env("XDG_STATE_HOME"), env("XDG_CACHE_HOME")};
}

tl::expected<ProfileBaseDirs, std::string> macos_base_dirs(const BaseDirEnvironment& env) {
  auto home = home_dir(env);
  if (!home) return tl::unexpected(home.error());
  auto support = *home / "Library/Application Support" / kAppDirName;
  return ProfileBaseDirs{support, support, *home / "Library/Logs" / kAppDirName,
                         *home / "Library/Caches" / kAppDirName};
}

tl::expected<ProfileBaseDirs, std::string> xdg_base_dirs(const BaseDirEnvironment& env) {
  auto home = home_dir(env);
  if (!home) return tl::unexpected(home.error());
  auto data = xdg_dir(env.xdg_data_home, *home / ".local/share") / kAppDirName;
  // With HOME=/h and no XDG_STATE_HOME this is /h/.local/state/zedera.kestro.assistant/logs;
  // unlike the other directories it gets a subdirectory of its own.
  auto logs = xdg_dir(env.xdg_state_home, *home / ".local/state") / kAppDirName / "logs";
  auto cache = xdg_dir(env.xdg_cache_home, *home / ".cache") / kAppDirName;
  return ProfileBaseDirs{data, data, logs, cache};
}

tl::expected<ProfileBaseDirs, std::string> default_base_dirs() {
#if defined(__APPLE__)
  return macos_base_dirs(BaseDirEnvironment::current());
#else
  return xdg_base_dirs(BaseDirEnvironment::current());
#endif
}

tl::expected<std::string, std::string> normalize_profile_name(std::string_view name) {
  std::string_view trimmed = text::trim(name);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") {
    return tl::unexpected(std::string("profile 不能为空或特殊路径段"));
  }
  // The name becomes one path segment, so separators must not get through. The test is per byte,
  // which also rejects every non-ASCII character; " work " is accepted as "work".
  for (char c : trimmed) {
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!allowed) return tl::unexpected(std::string("profile 只能包含字母、数字、点、下划线和短横线"));
  }
  return std::string(trimmed);
}

tl::expected<ProfilePaths, std::string> resolve_profile_paths_for_base(ProfileBaseDirs base, std::string_view name) {
  auto normalized = normalize_profile_name(name);
  if (!normalized) return tl::unexpected(normalized.error());
  std::filesystem::path relative = std::filesystem::path("profiles") / *normalized;
  ProfilePaths paths;
  paths.name = *normalized;
  paths.data_dir = base.data_dir / relative;
  paths.config_dir = base.config_dir / relative;
  paths.log_dir = base.log_dir / relative;
  // No profile segment is added here: for "work", data goes to <data>/profiles/work while the
  // cache stays at its base.
  paths.cache_dir = std::move(base.cache_dir);
  paths.lock_path = paths.data_dir / "profile.lock";
  return paths;
}

tl::expected<ProfilePaths, std::string> ProfilePaths::desktop() {
  auto base = default_base_dirs();
  if (!base) return tl::unexpected(base.error());
  return resolve_profile_paths_for_base(std::move(*base), "desktop");
}

tl::expected<ProfileLock, std::string> ProfilePaths::acquire_lock() const {
  if (auto made = fs::ensure_directory(data_dir); !made) return tl::unexpected(made.error());
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    // Never through a link: a planted one would have its target truncated.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return tl::unexpected(errno_text());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, because reading the id and closing the descriptor may change errno.
      std::string lock_error = errno_text();
      auto pid = read_lock_pid_from_file(fd);
      ::close(fd);
      // The lock is already refused at this point, whatever the id says. A holder truncates the
      // file before writing its id, so a newcomer may find it empty; the message then falls back
      // to the lock error.
      if (pid && *pid) {
        std::string id = std::to_string(**pid);
        std::string detail =
            process_alive(**pid) ? "，检测到存活进程 pid=" + id : "，锁文件中的 pid=" + id + " 已不存活";
        return tl::unexpected(busy_text(name, "pid=" + id + detail));
      }
      return tl::unexpected(busy_text(name, lock_error));
    }
    // A releasing holder deletes the file while it still holds the lock; if we opened that file
    // before the deletion we now hold a lock on a file nobody else will ever open. Start again.
    if (!descriptor_matches_path(fd, lock_path)) {
      ::close(fd);
      continue;
    }
    LockRecovery recovery = classify_previous_holder(fd);
    const auto own_pid = static_cast<std::uint32_t>(::getpid());
    const std::string digits = std::to_string(own_pid);
    tl::expected<void, std::string> written;
    // Both calls matter. Without truncation, "678" written over "12345" would leave "67845";
    // without the seek, writing would go on from the offset the earlier read left, behind a gap of
    // zero bytes.
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) written = tl::unexpected(errno_text());
    if (written) written = fs::write_all(fd, digits);
    if (written) written = fs::flush_to_storage(fd);
    // Closing the descriptor gives up the lock. The file stays, and the next process to lock it
    // judges whatever it holds.
    if (!written) {
      ::close(fd);
      return tl::unexpected(written.error());
    }
    // From here the object owns the descriptor, and destroying it unlocks the profile.
    ProfileLock lock(lock_path, recovery, fd, own_pid);
    remove_leftover_temp_files(*this);
    return lock;
  }
  return tl::unexpected(busy_text(name, "锁文件在加锁期间被反复替换"));
}

tl::expected<std::optional<std::uint32_t>, std::string> read_lock_pid_from_file(int fd) {
  // Reading moves the descriptor's offset, so each call rewinds first and callers must seek again
  // before they write.
  if (::lseek(fd, 0, SEEK_SET) != 0) return tl::unexpected(errno_text());
  auto read = fs::read_at_most(fd, kLockFileReadLimit);
  if (!read) return tl::unexpected(read.error());
  const std::string& content = *read;
  if (!fs::is_valid_utf8(content)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  std::string_view trimmed = text::trim(content);
  if (trimmed.empty()) return std::optional<std::uint32_t>{};
  auto pid = parse_u32(trimmed);
  if (!pid) return tl::unexpected(pid.error());
  return std::optional<std::uint32_t>{*pid};
}

void remove_leftover_temp_files(const ProfilePaths& paths) {
  const auto own_pid = static_cast<std::uint64_t>(::getpid());
  auto is_state_file = [](const fs::TempFile& temp) { return temp.target.ends_with(".json"); };
  for (const auto& temp : fs::list_temp_files(paths.data_dir)) {
    if (is_state_file(temp) && temp.pid != own_pid) (void)fs::remove_file(temp.path);
  }
  for (const auto& temp : fs::list_temp_files(paths.cache_dir)) {
    // Holding one profile's lock does not keep out a process running another profile, which may be
    // writing here right now, so its file is left over only once that process is dead.
    bool gone = temp.pid != own_pid && !process_alive(temp.pid);
    if (is_state_file(temp) && gone) (void)fs::remove_file(temp.path);
  }
}

ProfileLock::ProfileLock(std::filesystem::path lock_path, LockRecovery recovery, int fd, std::uint32_t pid)
    : lock_path_(std::move(lock_path)), recovery_(recovery), lock_file_(fd), pid_(pid) {}

// Moving an optional<int> would leave the source still holding the number, and both destructors
// would then release the same descriptor. The exchange empties the source.
ProfileLock::ProfileLock(ProfileLock&& other) noexcept
    : lock_path_(std::move(other.lock_path_)),
      recovery_(other.recovery_),
      lock_file_(std::exchange(other.lock_file_, std::nullopt)),
      pid_(other.pid_) {}

ProfileLock& ProfileLock::operator=(ProfileLock&& other) noexcept {
  // Without this test, self-assignment would release the very lock it is meant to keep.
  if (this != &other) {
    (void)release();
    lock_path_ = std::move(other.lock_path_);
    recovery_ = other.recovery_;
    lock_file_ = std::exchange(other.lock_file_, std::nullopt);
    pid_ = other.pid_;
  }
  return *this;
}

// A destructor cannot report a failure; callers that need the result call release() themselves
// beforehand.
ProfileLock::~ProfileLock() { (void)release(); }

tl::expected<ProfileLock, std::string> ProfileLock::acquire_desktop() {
  auto paths = ProfilePaths::desktop();
  if (!paths) return tl::unexpected(paths.error());
  return paths->acquire_lock();
}

tl::expected<void, std::string> ProfileLock::release() {
  // Emptied before anything can fail, so no path closes the descriptor twice, and held() is false
  // even after an error.
  std::optional<int> taken = std::exchange(lock_file_, std::nullopt);
  if (!taken) return {};
  const int fd = *taken;
  // A failed deletion is only remembered, so that unlocking and closing still happen. A file
  // already gone is no error, and if unlocking fails too, that error is the one returned.
  std::optional<std::string> delete_error;
  // Only our own file goes: one that replaced it at the path belongs to someone else.
  if (descriptor_matches_path(fd, lock_path_) && ::unlink(lock_path_.c_str()) != 0 && errno != ENOENT) {
    delete_error = errno_text();
  }
  if (::flock(fd, LOCK_UN) != 0) {
    std::string error = errno_text();
    ::close(fd);
    return tl::unexpected(std::move(error));
  }
  ::close(fd);
  if (delete_error) return tl::unexpected(*delete_error);
  return {};
}

}  // namespace kestro::core
