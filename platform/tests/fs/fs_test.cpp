/*
 * Runs the kestro::fs helpers against real files, links, FIFOs and directories and checks results,
 * bytes, modes and exact error texts. The tests that touch the disk build their state in a
 * TempHome of their own, so none depends on what another left. Atomic writes are checked from both
 * sides: what the target holds afterwards and whether a temporary file stays beside it. The same
 * temporary naming, target name plus process id plus ".tmp", is what the listing test expects to
 * be recognised. The locking test combines lock, read and atomic write into one read-change-write
 * cycle.
 */
#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.hpp"

namespace {
namespace fs = kestro::fs;
using kestro::testing::file_mode;
using kestro::testing::read_bytes;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;

TEST(WriteFileAtomic, CreatesParentsAndLeavesNoTemporaryFile) {
  TempHome home;
  auto target = home.path() / "a" / "b" / "state.json";
  ASSERT_TRUE(fs::write_file_atomic(target, "{}"));
  EXPECT_EQ(read_bytes(target), "{}");
  auto temp = target.parent_path() / ("state.json." + std::to_string(getpid()) + ".tmp");
  EXPECT_FALSE(std::filesystem::exists(temp));
  // Counting the entries also catches a temporary file left under some other name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);
}

// The old target has mode 0644 and the stale temporary file 0666, yet the result must be exactly
// 0600: neither file may pass its bits on.
TEST(WriteFileAtomic, ExactModeOverWiderFilesAndUmaskOtherwise) {
  TempHome home;
  auto secret = home.path() / "auth.json";
  write_bytes(secret, "old", 0644);
  // A left-over temporary file with wide bits must not lend them to the new file.
  write_bytes(home.path() / "auth.json.custom.tmp", "stale", 0666);
  fs::AtomicWriteOptions options;
  options.mode = 0600;
  options.sync = true;
  options.temp_name = "auth.json.custom.tmp";
  ASSERT_TRUE(fs::write_file_atomic(secret, "new", options));
  EXPECT_EQ(read_bytes(secret), "new");
  EXPECT_EQ(file_mode(secret), 0600);
  EXPECT_FALSE(std::filesystem::exists(home.path() / "auth.json.custom.tmp"));

  // With no mode in the options the umask decides: 022 takes the write bit from group and others,
  // which gives 0644. The mask belongs to the whole process, so the old one is put back straight
  // after the write.
  mode_t old_mask = umask(022);
  ASSERT_TRUE(fs::write_file_atomic(home.path() / "plain.json", "x"));
  umask(old_mask);
  EXPECT_EQ(file_mode(home.path() / "plain.json"), 0644);
}

// A file cannot be renamed over a directory, so the write fails at its last step, when the
// temporary file already exists. The single entry counted in the home is the directory itself.
TEST(WriteFileAtomic, FailedRenameKeepsTargetAndRemovesTemporaryFile) {
  TempHome home;
  auto target = home.path() / "dir";
  std::filesystem::create_directories(target / "inside");
  auto result = fs::write_file_atomic(target, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
}

// Opening the temporary name without care would follow the link and put the tokens into victim.
// The second half puts an ordinary file with wide bits at the same name; neither its content nor
// its mode may survive.
TEST(WriteFileAtomic, WhatSitsAtTheTemporaryNameIsReplacedNeverWrittenThrough) {
  TempHome home;
  auto target = home.path() / "auth.json";
  auto temp = home.path() / ("auth.json." + std::to_string(getpid()) + ".tmp");
  auto victim = home.path() / "victim";
  write_bytes(victim, "keep");
  fs::AtomicWriteOptions options;
  options.mode = 0600;

  std::filesystem::create_symlink(victim, temp);  // planted
  ASSERT_TRUE(fs::write_file_atomic(target, "tokens", options));
  EXPECT_EQ(read_bytes(victim), "keep");
  EXPECT_EQ(read_bytes(target), "tokens");
  EXPECT_EQ(file_mode(target), 0600);
  // symlink_status looks at the name itself. A plain exists() follows links and would answer false
  // for a dangling one that is still there.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));

  write_bytes(temp, "left by a writer that died", 0666);
  ASSERT_TRUE(fs::write_file_atomic(target, "tokens 2", options));
  EXPECT_EQ(read_bytes(target), "tokens 2");
  EXPECT_EQ(file_mode(target), 0600);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
}

TEST(ListTempFiles, FindsOnlyTheDefaultTemporaryNames) {
  TempHome home;
  const auto dir = home.path();
  // A name counts when it has a non-empty target, a dot, digits and a final ".tmp". So "x.tmp"
  // lacks the id, ".123.tmp" lacks the target, "12a" is not a number and ".bak" comes after the
  // ending.
  for (std::string name : {"auth.json.123.tmp", "models.json.7.tmp", "x.tmp", ".123.tmp", "a.json.12a.tmp",
                           "a.json..tmp", "a.json.123.tmp.bak", "auth.json"}) {
    write_bytes(dir / name, "x");
  }
  // The directory is left out although its name fits, while the dangling link is listed: an
  // entry's kind is judged without following it.
  std::filesystem::create_directory(dir / "d.json.5.tmp");
  std::filesystem::create_symlink(dir / "nowhere", dir / "l.json.6.tmp");
  std::vector<std::string> found;
  for (const auto& temp : fs::list_temp_files(dir)) {
    found.push_back(temp.path.filename().string() + " " + temp.target + " " + std::to_string(temp.pid));
  }
  // Directory order is unspecified, so the names are sorted before the comparison.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"auth.json.123.tmp auth.json 123", "l.json.6.tmp l.json 6",
                                             "models.json.7.tmp models.json 7"}));
  EXPECT_TRUE(fs::list_temp_files(dir / "missing").empty());
}

TEST(ReadFile, ReturnsBytesOrTheOsErrorText) {
  TempHome home;
  // The length is passed because a string built from the bare literal would end at the zero byte.
  write_bytes(home.path() / "f", std::string("a\0b", 3));
  EXPECT_EQ(*fs::read_file(home.path() / "f"), std::string("a\0b", 3));
  EXPECT_EQ(fs::read_file(home.path() / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(fs::read_file(home.path()).error(), "Is a directory (os error 21)");
}

TEST(OpenRegularFile, RefusesWhatIsNotARegularFileWithoutBlockingOrFollowingTheLastLink) {
  TempHome home;
  const auto dir = home.path();
  write_bytes(dir / "real" / "file", "content");
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked-dir");
  std::filesystem::create_symlink(dir / "real" / "file", dir / "link");
  std::filesystem::create_symlink(dir / "real" / "absent", dir / "dangling");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::string not_regular(fs::kNotRegularFileText);
  struct Case {
    std::filesystem::path path;
    int flags;
    std::optional<std::string> error;  // none: opened
  };
  // A link in the middle of a path is followed, one as the last part is refused. The FIFO has no
  // other end open, so a plain blocking open would hang here. A directory keeps the system's own
  // error text in place of the not-regular one.
  for (const auto& c : {
           Case{dir / "linked-dir" / "file", O_RDONLY, std::nullopt},
           Case{dir / "linked-dir" / "new.log", O_WRONLY | O_CREAT | O_APPEND, std::nullopt},
           Case{dir / "link", O_RDONLY, not_regular + " (符号链接): " + (dir / "link").string()},
           Case{dir / "link", O_WRONLY | O_APPEND, not_regular + " (符号链接): " + (dir / "link").string()},
           Case{dir / "dangling", O_WRONLY | O_CREAT | O_APPEND,
                not_regular + " (符号链接): " + (dir / "dangling").string()},
           Case{dir / "fifo", O_RDONLY, not_regular + " (命名管道): " + (dir / "fifo").string()},
           Case{dir / "fifo", O_WRONLY | O_CREAT | O_APPEND, not_regular + " (命名管道): " + (dir / "fifo").string()},
           Case{"/dev/null", O_RDONLY, not_regular + " (设备): /dev/null"},
           Case{dir / "real", O_RDONLY, "Is a directory (os error 21)"},
           Case{dir / "real", O_WRONLY | O_APPEND, "Is a directory (os error 21)"},
           Case{dir / "missing", O_RDONLY, "No such file or directory (os error 2)"},
       }) {
    SCOPED_TRACE(c.path.string() + " " + std::to_string(c.flags));
    auto opened = fs::open_regular_file(c.path, c.flags);
    if (!c.error) {
      ASSERT_TRUE(opened) << opened.error();
      // The caller gets a descriptor that blocks normally and is closed on exec. The two flags
      // live in different sets, hence F_GETFL for one and F_GETFD for the other.
      EXPECT_EQ(::fcntl(*opened, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(*opened, F_GETFD) & FD_CLOEXEC, 0);
      ::close(*opened);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), *c.error);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "real" / "absent")) << "a dangling link's target is not created";
  EXPECT_EQ(read_bytes(dir / "real" / "file"), "content");

  // A FIFO that has a reader is refused too, and read_file refuses like the opener.
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // With a reader present, a non-blocking open for writing succeeds, so this refusal has to come
  // from looking at the file's type and not from a failed open.
  EXPECT_EQ(fs::open_regular_file(dir / "fifo", O_WRONLY | O_APPEND).error(),
            not_regular + " (命名管道): " + (dir / "fifo").string());
  ::close(reader);
  EXPECT_EQ(fs::read_file(dir / "fifo").error(), not_regular + " (命名管道): " + (dir / "fifo").string());
  EXPECT_EQ(fs::read_file(dir / "link").error(), not_regular + " (符号链接): " + (dir / "link").string());
}

TEST(Exists, DistinguishesMissingFromUnreadable) {
  TempHome home;
  // An expected equals a bool only when it holds a value, so an error would fail these checks too.
  EXPECT_EQ(fs::path_exists(home.path() / "nope"), false);
  EXPECT_EQ(fs::path_exists(home.path() / "nope" / "deeper"), false);
  write_bytes(home.path() / "file", "x");
  EXPECT_EQ(fs::path_exists(home.path() / "file" / "under"), false);  // ENOTDIR
  EXPECT_EQ(fs::path_exists(home.path() / "file"), true);
  // A link to itself can be neither resolved nor called missing, so the answer is an error and not
  // false.
  std::filesystem::create_symlink(home.path() / "loop", home.path() / "loop");
  auto result = fs::path_exists(home.path() / "loop");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(LockPath, SerialisesReadChangeWriteAcrossSpellingsOfOnePath) {
  TempHome home;
  auto dir = home.path() / "d";
  ASSERT_TRUE(fs::write_file_atomic(dir / "counter", "0"));
  // The directory x must exist, since the other spelling passes through it and back with "..".
  std::filesystem::create_directories(dir / "x");
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Half the writers spell the path differently; they must still share one lock.
    auto path = t % 2 ? dir / "counter" : dir / "." / "x" / ".." / "counter";
    threads.emplace_back([path] {
      for (int i = 0; i < kRounds; ++i) {
        // Held to the end of the round, so the read and the write are one step for the other
        // threads. Without it two threads could read the same number and one increment would be
        // lost.
        auto held = fs::lock_path(path);
        auto text = fs::read_file(path);
        ASSERT_TRUE(text) << text.error();
        int value = std::stoi(*text);
        // Gives other threads a chance to run between read and write, where a missing lock would
        // show.
        std::this_thread::yield();
        ASSERT_TRUE(fs::write_file_atomic(path, std::to_string(value + 1)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 50 rounds gives 400; any lost update leaves a smaller number.
  EXPECT_EQ(read_bytes(dir / "counter"), std::to_string(kThreads * kRounds));
}

TEST(Utf8, ValidatesWellFormedSequences) {
  EXPECT_TRUE(fs::is_valid_utf8("plain 中文 \xF0\x9F\x98\x80"));
  EXPECT_FALSE(fs::is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(fs::is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(fs::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(fs::is_valid_utf8("\xE4\xB8"));          // cut off
  EXPECT_EQ(fs::utf8_file_name("/a/b.json"), "b.json");
  // No name comes back when the last part is not valid UTF-8, nor when the path ends in a slash
  // and has no last part.
  EXPECT_EQ(fs::utf8_file_name("/a/\xFF.json"), std::nullopt);
  EXPECT_EQ(fs::utf8_file_name("/a/"), std::nullopt);
}

}  // namespace
