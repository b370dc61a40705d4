/*
 * Tests the profile lock with real files and real child processes under a temporary home. The
 * tests seed the lock file or fork a holder, call acquire_lock, and then compare the recovery
 * record, the error text and the bytes on disk. A kernel file lock decides whether the profile is
 * busy; the pid stored in the file shapes the message and the recovery record. TempHome has to be
 * constructed before desktop_paths runs, because the paths follow the environment. Children are
 * reaped before their pid is treated as dead, since a zombie still counts as alive.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>

#include <gtest/gtest.h>

#include "profile/profile_paths.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace kestro::core;
using kestro::testing::read_bytes;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;

ProfilePaths desktop_paths() {
  auto paths = ProfilePaths::desktop();
  EXPECT_TRUE(paths);
  return *paths;
}

// A child process that runs `hold` and then waits to be killed; the parent returns once `hold` ran.
pid_t spawn_holder(const std::function<void()>& hold) {
  // The pipe carries one byte as a "hold is done" signal, so the parent needs no sleep or polling.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    // Must run before the write below; otherwise the parent could probe the lock before it is
    // taken.
    hold();
    char byte = 1;
    (void)!write(ready[1], &byte, 1);
    // pause returns after a handled signal, hence the loop. The child has to stay alive because
    // its open descriptors keep the lock held.
    for (;;) pause();
  }
  // With the parent's write end closed, a child that exits inside hold causes end of file, so the
  // read below returns instead of blocking forever.
  close(ready[1]);
  char byte = 0;
  (void)!read(ready[0], &byte, 1);
  close(ready[0]);
  return child;
}

// SIGKILL cannot be caught, so the child ends and the kernel drops its file locks. The waitpid
// then removes the zombie, without which process_alive would still report the pid as alive.
void kill_and_reap(pid_t child) {
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
}

// A process id that was just in use and is now gone.
std::uint32_t vanished_pid() {
  pid_t child = fork();
  // _exit skips the exit handlers and stdio flushing that the child inherited from the test
  // runner.
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<std::uint32_t>(child);
}

TEST(ProfileLock, FreshProfileWritesOwnPidAndReleaseDeletesIdempotently) {
  TempHome home;
  auto paths = desktop_paths();
  auto lock = paths.acquire_lock();
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->recovery(), LockRecovery{});
  EXPECT_EQ(lock->pid(), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(lock->lock_path(), paths.lock_path);
  EXPECT_EQ(read_bytes(paths.lock_path), std::to_string(getpid()));
  // Taking the lock creates the directory the lock file needs, but not the log directory.
  EXPECT_FALSE(std::filesystem::exists(paths.log_dir));

  ASSERT_TRUE(lock->release());
  EXPECT_FALSE(std::filesystem::exists(paths.lock_path));
  EXPECT_FALSE(lock->held());
  EXPECT_TRUE(lock->release());

  auto again = paths.acquire_lock();
  ASSERT_TRUE(again);
  std::filesystem::remove(paths.lock_path);
  EXPECT_TRUE(again->release());  // someone else deleted the file: still fine
}

TEST(ProfileLock, ReleaseLeavesAFileThatReplacedOurs) {
  TempHome home;
  auto paths = desktop_paths();
  auto lock = paths.acquire_lock();
  ASSERT_TRUE(lock);
  // From here the path names a different file from the one the lock has open. Release has to
  // notice that, or it would delete another owner's lock file.
  std::filesystem::remove(paths.lock_path);
  write_bytes(paths.lock_path, "999");
  ASSERT_TRUE(lock->release());
  EXPECT_EQ(read_bytes(paths.lock_path), "999");
}

TEST(ProfileLock, DescriptorIsCloseOnExec) {
  TempHome home;
  auto paths = desktop_paths();
  auto lock = paths.acquire_lock();
  ASSERT_TRUE(lock);
  int found = 0;
  // Each entry here is a link from a descriptor number to its open file, which lets the test find
  // the lock's descriptor without an accessor for it.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target != paths.lock_path) continue;
    int fd = std::stoi(entry.path().filename().string());
    // Without this flag a program started through exec would inherit the descriptor and could keep
    // the profile locked after this process is gone.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    ++found;
  }
  // Guards against a loop that matched nothing and so checked nothing.
  EXPECT_EQ(found, 1);
}

TEST(ProfileLock, RecoveryFromLeftOverContent) {
  TempHome home;
  auto paths = desktop_paths();
  const std::uint32_t gone = vanished_pid();
  struct Case {
    std::string content;
    LockRecovery expected;
  };
  // Blank content means there is nothing to recover. A number that fits 32 bits but names no live
  // process is stale, and a leading plus or trailing newline is tolerated. Everything else is
  // corrupt with pid 0: 4294967296 is 2^32, one past the largest uint32 value.
  const Case cases[] = {
      {"", {}},
      {" \n\t", {}},
      {std::to_string(getpid()), {}},  // alive, but does not hold the lock
      {std::to_string(gone) + "\n", {LockRecovery::Kind::StalePid, gone}},
      {"+" + std::to_string(gone), {LockRecovery::Kind::StalePid, gone}},
      {"0", {LockRecovery::Kind::StalePid, 0}},
      {"abc", {LockRecovery::Kind::CorruptPid, 0}},
      {"-5", {LockRecovery::Kind::CorruptPid, 0}},
      {"4294967296", {LockRecovery::Kind::CorruptPid, 0}},
      {"12 34", {LockRecovery::Kind::CorruptPid, 0}},
      {"\xff\xfe", {LockRecovery::Kind::CorruptPid, 0}},
  };
  for (const auto& c : cases) {
    write_bytes(paths.lock_path, c.content);
    // The lock lives for one pass of the loop, so it is gone before the next content is seeded.
    auto lock = paths.acquire_lock();
    ASSERT_TRUE(lock) << lock.error();
    EXPECT_EQ(lock->recovery(), c.expected) << c.content;
    EXPECT_EQ(read_bytes(paths.lock_path), std::to_string(getpid())) << c.content;
  }
}

TEST(ProfileLock, NeverOpensThroughALinkAndReadsOnlyTheFirst64Bytes) {
  TempHome home;
  auto paths = desktop_paths();
  std::filesystem::create_directories(paths.data_dir);
  auto victim = home.path() / "victim";
  write_bytes(victim, "precious");
  std::filesystem::create_symlink(victim, paths.lock_path);
  auto linked = paths.acquire_lock();
  ASSERT_FALSE(linked);
  // Error 40 is ELOOP on Linux, which open returns when it is told not to follow a link in the
  // last path component.
  EXPECT_EQ(linked.error(), "Too many levels of symbolic links (os error 40)");
  // Had the link been followed, the pid would have been written over this content.
  EXPECT_EQ(read_bytes(victim), "precious");
  std::filesystem::remove(paths.lock_path);

  // A pid padded past 64 bytes still reads as that pid's file would; digits past them are not read.
  const std::uint32_t gone = vanished_pid();
  const std::string id = std::to_string(gone);
  // For pid 12345 this is 5 digits, 59 spaces and then 1048576 sevens. Reading a 65th byte would
  // give "12345 ... 7", which is corrupt in the same way as "12 34" above.
  write_bytes(paths.lock_path, id + std::string(64 - id.size(), ' ') + std::string(1 << 20, '7'));
  auto lock = paths.acquire_lock();
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_EQ(lock->recovery(), (LockRecovery{LockRecovery::Kind::StalePid, gone}));
}

TEST(ProfileLock, TakingTheLockRemovesLeftoverTemporaryFiles) {
  TempHome home;
  auto paths = desktop_paths();
  const std::string gone = std::to_string(vanished_pid());
  const std::string own = std::to_string(getpid());
  // The parent is a convenient process that is certainly another one and normally still running.
  const std::string alive = std::to_string(getppid());
  std::filesystem::create_directories(paths.data_dir);
  std::filesystem::create_directories(paths.cache_dir);
  // In the data directory a live owner does not protect a file: the parent's and pid 1's go as
  // well, since holding the lock rules out other users of this profile. Names that do not belong
  // to a known file, such as notes.txt.12.tmp, stay.
  for (const std::string& name : std::vector<std::string>{
           "auth.json." + gone + ".tmp", "models.json." + alive + ".tmp", "engine_state.json.1.tmp",
           "engine_state.json." + own + ".tmp", "notes.txt.12.tmp", "auth.json"}) {
    write_bytes(paths.data_dir / name, "secret");
  }
  for (const std::string& name :
       std::vector<std::string>{"provider-catalog.json." + gone + ".tmp", "provider-catalog.json." + alive + ".tmp"}) {
    write_bytes(paths.cache_dir / name, "{}");
  }
  auto lock = paths.acquire_lock();
  ASSERT_TRUE(lock) << lock.error();
  // Directory order is unspecified, so the names are sorted before they are compared.
  auto names = [](const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  // Our own process may be writing; another live process may be writing the shared cache.
  std::vector<std::string> data = {"auth.json", "engine_state.json." + own + ".tmp", "notes.txt.12.tmp",
                                   "profile.lock"};
  std::sort(data.begin(), data.end());
  EXPECT_EQ(names(paths.data_dir), data);
  // The cache directory is shared between profiles, so this lock says nothing about its other
  // writers and only the dead process's file is removed.
  EXPECT_EQ(names(paths.cache_dir), (std::vector<std::string>{"provider-catalog.json." + alive + ".tmp"}));
}

TEST(ProfileLock, BusyWhileAnotherProcessHoldsItThenStaleAfterItDies) {
  TempHome home;
  auto paths = desktop_paths();
  pid_t child = spawn_holder([&] {
    auto lock = paths.acquire_lock();
    if (!lock) _exit(3);
    // A local lock would be released when the lambda returns, before the parent gets to probe it.
    new ProfileLock(std::move(*lock));  // kept until the process dies
  });
  ASSERT_GT(child, 0);
  const std::string id = std::to_string(child);
  EXPECT_EQ(read_bytes(paths.lock_path), id);

  auto busy = paths.acquire_lock();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "profile 'desktop' 已在运行: pid=" + id + "，检测到存活进程 pid=" + id);
  EXPECT_EQ(read_bytes(paths.lock_path), id);  // untouched

  kill_and_reap(child);
  // Death frees the kernel lock but leaves the file and its pid behind, which is how the next
  // owner learns whom it replaced.
  auto taken = paths.acquire_lock();
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->recovery(), (LockRecovery{LockRecovery::Kind::StalePid, static_cast<std::uint32_t>(child)}));
  EXPECT_EQ(read_bytes(paths.lock_path), std::to_string(getpid()));
}

TEST(ProfileLock, BusyTextsForDeadPidAndForAnEmptyFile) {
  TempHome home;
  auto paths = desktop_paths();
  std::filesystem::create_directories(paths.data_dir);
  const std::uint32_t gone = vanished_pid();
  // Another process locks the file without writing its own id.
  pid_t child = spawn_holder([&] {
    // The descriptor is left open on purpose, as closing it would drop the flock. The file stays
    // empty, so there is no pid to report.
    int fd = open(paths.lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
  });
  ASSERT_GT(child, 0);

  auto empty = paths.acquire_lock();
  ASSERT_FALSE(empty);
  // With no pid to name, the message falls back to the system error of the lock attempt, which is
  // EAGAIN (11) on Linux.
  EXPECT_EQ(empty.error(), "profile 'desktop' 已在运行: Resource temporarily unavailable (os error 11)");

  // flock is advisory, so the parent can still write to the file while the child holds it.
  write_bytes(paths.lock_path, std::to_string(gone));
  auto dead = paths.acquire_lock();
  ASSERT_FALSE(dead);
  const std::string id = std::to_string(gone);
  // A dead pid in the file does not make the profile free: the lock is still held, and only the
  // wording changes.
  EXPECT_EQ(dead.error(), "profile 'desktop' 已在运行: pid=" + id + "，锁文件中的 pid=" + id + " 已不存活");
  kill_and_reap(child);
}

TEST(ProcessAlive, ZombiesCountAndGuardedIdsDoNot) {
  pid_t child = fork();
  if (child == 0) _exit(0);
  siginfo_t info{};
  // Wait for the exit without reaping: the child is a zombie now.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(child)));
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(child)));

  EXPECT_TRUE(process_alive(static_cast<std::uint32_t>(getpid())));
  // Zero and values above INT32_MAX are not usable process ids. As a signed 32-bit pid, UINT32_MAX
  // would be -1, which kill takes to mean every process it may signal.
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(static_cast<std::uint32_t>(INT32_MAX) + 1));
  EXPECT_FALSE(process_alive(UINT32_MAX));
}

}  // namespace
