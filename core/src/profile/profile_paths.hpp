#pragma once
// Where a profile's files live, and the single-instance lock that lets one process at a time work
// on a profile. macOS keeps its ~/Library directories; Linux follows the XDG base directories.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "platform/fs/fs.hpp"

namespace kestro::core {

struct ProfileBaseDirs {
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;
  std::filesystem::path log_dir;
  std::filesystem::path cache_dir;
};

// The variables the base directories come from.
struct BaseDirEnvironment {
  std::optional<std::string> home;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> xdg_state_home;
  std::optional<std::string> xdg_cache_home;

  static BaseDirEnvironment current();
};

// ~/Library/{Application Support,Logs,Caches}/zedera.kestro.assistant.
tl::expected<ProfileBaseDirs, std::string> macos_base_dirs(const BaseDirEnvironment& env);
// $XDG_DATA_HOME, $XDG_STATE_HOME/…/logs, $XDG_CACHE_HOME; unset, empty or relative values fall
// back to ~/.local/share, ~/.local/state and ~/.cache.
tl::expected<ProfileBaseDirs, std::string> xdg_base_dirs(const BaseDirEnvironment& env);
// The running platform's choice of the two, from the current environment.
tl::expected<ProfileBaseDirs, std::string> default_base_dirs();

tl::expected<std::string, std::string> normalize_profile_name(std::string_view name);

class ProfileLock;

struct ProfilePaths {
  std::string name;
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;
  std::filesystem::path log_dir;
  std::filesystem::path cache_dir;  // shared by all profiles
  std::filesystem::path lock_path;

  static tl::expected<ProfilePaths, std::string> desktop();
  // Takes the profile's lock without waiting. Once it is held, the temporary files that writers
  // killed mid-write left in the profile's directories are removed (they may hold tokens and keys).
  tl::expected<ProfileLock, std::string> acquire_lock() const;
};

// Removes the leftover temporary files of the profile's state files: in `data_dir` every one but
// this process's own (the lock keeps other processes out), in the shared `cache_dir` those whose
// process is gone. Best effort.
void remove_leftover_temp_files(const ProfilePaths& paths);

tl::expected<ProfilePaths, std::string> resolve_profile_paths_for_base(ProfileBaseDirs base, std::string_view name);

// What the lock file left by an earlier holder said.
struct LockRecovery {
  enum class Kind : std::uint8_t { None, StalePid, CorruptPid };
  Kind kind = Kind::None;
  std::uint32_t stale_pid = 0;  // set for StalePid

  friend bool operator==(const LockRecovery&, const LockRecovery&) = default;
};

// The held lock; released by release() or when destroyed. Move-only.
class ProfileLock {
 public:
  static tl::expected<ProfileLock, std::string> acquire_desktop();

  ProfileLock(ProfileLock&& other) noexcept;
  ProfileLock& operator=(ProfileLock&& other) noexcept;
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  ~ProfileLock();

  // Deletes the lock file (while still holding the lock, so no newcomer locks a file about to vanish),
  // then unlocks and closes it. Later calls do nothing.
  tl::expected<void, std::string> release();

  const std::filesystem::path& lock_path() const { return lock_path_; }
  const LockRecovery& recovery() const { return recovery_; }
  std::uint32_t pid() const { return pid_; }
  bool held() const { return lock_file_.has_value(); }

 private:
  friend struct ProfilePaths;
  ProfileLock(std::filesystem::path lock_path, LockRecovery recovery, int fd, std::uint32_t pid);

  std::filesystem::path lock_path_;
  LockRecovery recovery_;
  std::optional<int> lock_file_;
  std::uint32_t pid_ = 0;
};

// The process id in an open lock file (its first 64 bytes): none when it holds only white space; an
// error when it cannot be read or is no unsigned 32-bit decimal number.
tl::expected<std::optional<std::uint32_t>, std::string> read_lock_pid_from_file(int fd);

using fs::process_alive;

}  // namespace kestro::core
