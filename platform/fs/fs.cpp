/*
 * Reads, replaces and inspects files through POSIX calls, handing most failures back as text that
 * carries the system's error number. write_file_atomic takes the path's lock, fills a temporary
 * file in the target's directory and renames it over the target. The locks live in a registry
 * inside this process, so they do not hold back another process. read_file goes through
 * open_regular_file, which refuses links, pipes and devices before any content is read.
 */
#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <map>

#include "platform/text/utf8.hpp"

namespace kestro::fs {
namespace {

// Reads errno as it stands, so call it before anything else that can change it.
std::string errno_text() { return os_error_text(errno); }

std::string_view file_kind_name(mode_t mode) {
  if (S_ISLNK(mode)) return "符号链接";
  if (S_ISFIFO(mode)) return "命名管道";
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "设备";
  return "其他类型";
}

// "不是普通文件 (命名管道): /path/auth.json".
std::string not_regular_file_text(const std::filesystem::path& path, mode_t mode) {
  return std::string(kNotRegularFileText) + " (" + std::string(file_kind_name(mode)) + "): " + path.string();
}

// Spellings of one path share a key: with /data as the current directory, x/../a.json and
// /data/a.json both give /data/a.json. Links are not resolved, so a file reached through one has a
// different key.
std::string lock_key(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) absolute = path;
  return absolute.lexically_normal().string();
}

// The map does not own the path mutexes; the PathLock objects do, through their shared pointers.
// The registry's own mutex guards the map alone and is released before anyone waits for a path.
struct LockRegistry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<std::recursive_mutex>> locks;
};

LockRegistry& registry() {
  static LockRegistry instance;
  return instance;
}

std::shared_ptr<std::recursive_mutex> mutex_for(const std::string& key) {
  LockRegistry& reg = registry();
  std::lock_guard guard(reg.mutex);
  auto& slot = reg.locks[key];
  if (auto existing = slot.lock()) return existing;
  auto created = std::make_shared<std::recursive_mutex>();
  slot = created;
  // Drop the entries nobody holds any more, so the map stays as small as the set of live locks.
  if (reg.locks.size() > 64) {
    // The new entry survives the sweep because `created` still holds it.
    std::erase_if(reg.locks, [](const auto& entry) { return entry.second.expired(); });
  }
  return created;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// guard_ locks through mutex_, so mutex_ must be declared, and thereby initialised, first. The
// mutex is recursive: a thread already holding a path may call write_file_atomic on it.
PathLock::PathLock(std::shared_ptr<std::recursive_mutex> mutex) : mutex_(std::move(mutex)), guard_(*mutex_) {}

PathLock lock_path(const std::filesystem::path& path) { return PathLock(mutex_for(lock_key(path))); }

tl::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                  const AtomicWriteOptions& options) {
  PathLock held = lock_path(path);
  const std::filesystem::path parent = path.parent_path();
  if (options.create_parents && !parent.empty()) {
    if (auto made = ensure_directory(parent); !made) return made;
  }
  std::string temp_name = options.temp_name;
  // For auth.json in process 4321 this gives auth.json.4321.tmp, the form list_temp_files
  // recognises.
  if (temp_name.empty()) temp_name = path.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
  // Beside the target, since rename cannot move a file to another file system.
  const std::filesystem::path temp = parent / temp_name;

  constexpr int kCreateFresh = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t create_mode = options.mode.value_or(0666);
  int fd = ::open(temp.c_str(), kCreateFresh, create_mode);
  // Only writers holding this path's lock use the name, so what sits there is a leftover or a plant.
  if (fd < 0 && errno == EEXIST && (::unlink(temp.c_str()) == 0 || errno == ENOENT)) {
    fd = ::open(temp.c_str(), kCreateFresh, create_mode);
  }
  if (fd < 0) return tl::unexpected(errno_text());
  // The error text is built before this runs, so close and unlink cannot disturb the errno it
  // reports.
  auto fail = [&](std::string error) -> tl::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return tl::unexpected(std::move(error));
  };
  // open's mode is reduced by the umask; fchmod sets exactly the requested bits.
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail(errno_text());
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  // The content must reach storage before the rename, or a crash could leave the final name on
  // incomplete data.
  if (options.sync) {
    if (auto flushed = flush_to_storage(fd); !flushed) return fail(flushed.error());
  }
  int closed = ::close(fd);
  // Marks the descriptor as gone even when close failed; fail would otherwise close a number
  // another thread may have been given since.
  fd = -1;
  if (closed != 0) return fail(errno_text());
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(errno_text());
  if (options.sync) sync_directory(parent);
  return {};
}

tl::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno_text());
    }
    // write may take fewer bytes than offered: if 3 of 10 go out, the next round offers the other
    // 7.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

tl::expected<std::string, std::string> read_all(int fd) {
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno_text());
    }
    if (got == 0) return content;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

// Allocates `max` bytes up front and shrinks to what arrived. A full result does not tell whether
// more data follows.
tl::expected<std::string, std::string> read_at_most(int fd, std::size_t max) {
  std::string content(max, '\0');
  std::size_t got = 0;
  while (got < max) {
    ssize_t n = ::read(fd, content.data() + got, max - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(errno_text());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  content.resize(got);
  return content;
}

// Splits auth.json.4321.tmp into the path, "auth.json" and 4321. An unreadable directory gives an
// empty list, and an error midway ends the list early.
std::vector<TempFile> list_temp_files(const std::filesystem::path& dir) {
  constexpr std::string_view kSuffix = ".tmp";
  std::vector<TempFile> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.ends_with(kSuffix)) continue;
    std::string_view stem = std::string_view(name).substr(0, name.size() - kSuffix.size());
    const std::size_t dot = stem.rfind('.');
    // Skips names with no number part or nothing before it, such as a.tmp, a..tmp and .4321.tmp.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == stem.size()) continue;
    std::string_view digits = stem.substr(dot + 1);
    // Ten digits at most always fit 64 bits, so stoull below cannot overflow.
    if (digits.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) continue;
    found.push_back({it->path(), std::string(stem.substr(0, dot)), std::stoull(std::string(digits))});
  }
  return found;
}

tl::expected<void, std::string> flush_to_storage(int fd) {
#if defined(__APPLE__)
  // On Apple systems fsync may leave data in the drive's cache; F_FULLFSYNC flushes that too.
  // Where it fails, fsync is the fallback.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return {};
#endif
  if (::fsync(fd) != 0) return tl::unexpected(errno_text());
  return {};
}

bool process_alive(std::uint64_t pid) {
  // kill treats 0 and negative numbers as process groups, so 0 and values that would not fit a
  // positive pid_t are turned away first.
  if (pid == 0 || pid > std::uint64_t(INT32_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // it exists but belongs to someone else
}

void sync_directory(const std::filesystem::path& dir) {
  // A bare file name has an empty parent, which means the current directory.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // Best effort: the rename is already done, and not every file system can sync a directory.
  (void)::fsync(fd);
  ::close(fd);
}

// On success the caller owns the descriptor and must close it. O_NONBLOCK keeps the open from
// hanging on a FIFO without a peer.
tl::expected<int, std::string> open_regular_file(const std::filesystem::path& path, int flags, mode_t create_mode) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, create_mode);
  if (fd < 0) {
    // Saved because the lstat below may overwrite errno.
    const int error = errno;
    // A link answers ELOOP and a FIFO without a reader answers a writer ENXIO: say what is there.
    struct stat there {};
    if (error != EISDIR && ::lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISDIR(there.st_mode)) {
      return tl::unexpected(not_regular_file_text(path, there.st_mode));
    }
    return tl::unexpected(os_error_text(error));
  }
  auto refuse = [fd](std::string text) -> tl::expected<int, std::string> {
    ::close(fd);
    return tl::unexpected(std::move(text));
  };
  struct stat info {};
  // Checks the opened descriptor, not the path, which could name something else by now.
  if (::fstat(fd, &info) != 0) return refuse(errno_text());
  if (S_ISDIR(info.st_mode)) return refuse(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return refuse(not_regular_file_text(path, info.st_mode));
  // Clears O_NONBLOCK alone, keeping other status flags such as O_APPEND.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return refuse(errno_text());
  return fd;
}

tl::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto opened = open_regular_file(path, O_RDONLY);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  const int fd = *opened;
  auto content = read_all(fd);
  ::close(fd);
  return content;
}

// Follows links, so a dangling one gives false. True does not mean the content may be read.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

tl::expected<bool, std::string> path_exists(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  // ENOTDIR means a parent in the path is not a directory, so nothing can exist there. Other
  // errors, such as a denied search, leave the answer open and are returned.
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return tl::unexpected(errno_text());
}

// A directory that already exists counts as success.
tl::expected<void, std::string> ensure_directory(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return tl::unexpected(os_error_text(error));
  return {};
}

// A missing file is an error here; a link is removed itself, not its target.
tl::expected<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return tl::unexpected(errno_text());
  return {};
}

std::optional<std::string> utf8_file_name(const std::filesystem::path& path) {
  // A path ending in a slash, such as /a/b/, has no file name.
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Before `::` the name `text` finds the namespace, not the parameter.
bool is_valid_utf8(std::string_view text) { return text::is_valid_utf8(text); }

}  // namespace kestro::fs
