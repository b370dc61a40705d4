#pragma once
// Whole-file reads and atomic whole-file writes, with the operating system's error texts, and a
// process-wide lock per path that writers hold for their whole read-change-write. Every descriptor
// opened here is close-on-exec.
#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace kestro::fs {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
std::string os_error_text(const std::error_code& error);

// Holds the in-process lock of one path until destroyed. The lock is recursive, so a holder may call
// operations that take the same path's lock again (write_file_atomic does).
class PathLock {
 public:
  PathLock(PathLock&&) noexcept = default;
  // No move-assignment: it would drop the old mutex before unlocking it.
  PathLock& operator=(PathLock&&) = delete;
  PathLock(const PathLock&) = delete;
  PathLock& operator=(const PathLock&) = delete;
  ~PathLock() = default;

 private:
  friend PathLock lock_path(const std::filesystem::path& path);
  explicit PathLock(std::shared_ptr<std::recursive_mutex> mutex);
  std::shared_ptr<std::recursive_mutex> mutex_;  // kept alive while held
  std::unique_lock<std::recursive_mutex> guard_;
};

// Blocks until this thread holds the lock of `path` (keyed by the absolute, lexically normal path, so
// "a/../b" and "b" share one lock).
PathLock lock_path(const std::filesystem::path& path);

struct AtomicWriteOptions {
  // The temporary file's name, in the target's directory; empty means "<target name>.<pid>.tmp".
  std::string temp_name;
  // Exact permission bits for the file (say 0600): the temporary file is created with them and then
  // fchmod'ed, so neither the umask nor a left-over wider temporary file changes them. Absent: 0666
  // less the umask.
  std::optional<mode_t> mode;
  // Flush the data to stable storage before the rename (and the directory after it).
  bool sync = false;
  // Create the target's missing parent directories (0777 less the umask).
  bool create_parents = true;
};

// Writes `bytes` to a temporary file beside `path` and renames it over `path`, holding the path's lock,
// so readers see the old or the new content, never a torn one. On failure the temporary file is
// removed and the target is untouched. The temporary file is created afresh (O_EXCL, O_NOFOLLOW): a
// file or link already at its name (left by a writer that died, or planted) is removed first, never
// written through.
tl::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                  const AtomicWriteOptions& options = {});

// Opens a file that must be a regular file: a link at the last component is not followed (directories
// above it may be links), a FIFO or device never blocks the open, and anything but a regular file is
// refused with kNotRegularFileText ("Is a directory (os error 21)" for a directory). The descriptor is
// close-on-exec and blocking again. `flags` are open(2)'s access and creation flags.
inline constexpr std::string_view kNotRegularFileText = "不是普通文件";
tl::expected<int, std::string> open_regular_file(const std::filesystem::path& path, int flags,
                                                 mode_t create_mode = 0666);

// The whole content of a regular file (opened as open_regular_file does).
tl::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// A temporary file of write_file_atomic's default naming: "<target>.<pid>.tmp".
struct TempFile {
  std::filesystem::path path;
  std::string target;  // the file name it would have replaced
  std::uint64_t pid = 0;
};
// The temporary files (regular files or links, never followed) directly in `dir`; none when the
// directory cannot be read.
std::vector<TempFile> list_temp_files(const std::filesystem::path& dir);
// Whether a process with this id exists now (a zombie counts), so that its temporary files are still
// its own. 0 and ids above INT32_MAX are never alive: kill() would read them as process groups.
bool process_alive(std::uint64_t pid);

// Descriptor helpers for callers that hold a file open (a lock file, a log being appended to).
// Writes every byte, resuming after partial writes and interruptions.
tl::expected<void, std::string> write_all(int fd, std::string_view bytes);
// Reads from the current offset to the end.
tl::expected<std::string, std::string> read_all(int fd);
// Reads from the current offset to the end or to `max` bytes, whichever comes first.
tl::expected<std::string, std::string> read_at_most(int fd, std::size_t max);
// Flushes the file's data to stable storage (F_FULLFSYNC on macOS, where fsync stops at the drive cache).
tl::expected<void, std::string> flush_to_storage(int fd);
// Flushes a directory's entries (a rename just made in it), best effort; empty means ".".
void sync_directory(const std::filesystem::path& dir);

// Whether the path's metadata can be read (stat succeeds, symbolic links followed).
bool metadata_readable(const std::filesystem::path& path);

// Whether the path exists: false when it or a directory on the way is missing; other failures of
// stat (a directory without search permission) are errors.
tl::expected<bool, std::string> path_exists(const std::filesystem::path& path);

// Creates the directory and its missing parents (0777 less the umask); an existing directory is fine.
tl::expected<void, std::string> ensure_directory(const std::filesystem::path& path);

// Deletes one file.
tl::expected<void, std::string> remove_file(const std::filesystem::path& path);

// The path's last component when it has one and it is valid UTF-8.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

}  // namespace kestro::fs
