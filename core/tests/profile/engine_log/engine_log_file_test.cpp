/*
 * Runs the engine log against real files in a temporary home. Each append may first move a full
 * log to an archive named after the clock's time, and it also prunes archives by age and number.
 * The tests set up logs and archives of chosen sizes and names, append one entry, and look at what
 * is left on disk. They never move the fake clock, so archive names can be predicted and made to
 * clash on purpose. The last test appends from several threads at once.
 */
#include <fcntl.h>
#include <unistd.h>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "profile/engine_log.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace kestro::core;
using kestro::testing::FakeClock;
using kestro::testing::read_bytes;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;
namespace ktime = kestro::time;

class EngineLogFile : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, so the temporary home is already in place
  // when the paths are computed.
  EngineLogFile() : paths_(*ProfilePaths::desktop()) {}

  std::filesystem::path log() const { return paths_.log_dir / "engine.log"; }
  // Builds the name rotation is expected to choose, such as engine-20260101000000123.log; a suffix
  // like "-1" goes between the time and the extension.
  std::filesystem::path archive(ktime::TimePoint at, std::string_view suffix = "") const {
    return paths_.log_dir / ("engine-" + ktime::format_compact_millis(at) + std::string(suffix) + ".log");
  }
  // A log file of `size` bytes without writing them (sparse).
  void make_log_of_size(std::uint64_t size) const {
    // truncate needs an existing file, and starting from an empty one means the result holds
    // nothing but zero bytes.
    write_bytes(log(), "");
    ASSERT_EQ(truncate(log().c_str(), static_cast<off_t>(size)), 0);
  }
  // Keeps the order of the listing, which the pruning test relies on.
  std::vector<std::string> archive_names() const {
    std::vector<std::string> names;
    auto archives = list_engine_log_archives(paths_.log_dir);
    EXPECT_TRUE(archives) << archives.error();
    // The failure is already recorded; going on would dereference a result that holds no value.
    if (!archives) return names;
    for (const auto& path : *archives) names.push_back(path.filename().string());
    return names;
  }

  TempHome home_;
  ProfilePaths paths_;
  FakeClock clock_{ktime::from_unix_millis(1'767'225'600'123)};  // 2026-01-01T00:00:00.123Z
};

TEST_F(EngineLogFile, FirstAppendCreatesTheDirectoryAndTheFile) {
  // Makes sure the append itself creates the directory, not the fixture.
  ASSERT_FALSE(std::filesystem::exists(paths_.log_dir));
  ASSERT_TRUE(append_engine_log(paths_, "2026-01-01T00:00:00+00:00 [INFO] first", clock_));
  // An entry's own line breaks cannot forge a line: they are written as "\r" and "\n".
  ASSERT_TRUE(append_engine_log(paths_, "multi\nline\r\n2026-01-01T00:00:01+00:00 [INFO] forged", clock_));
  EXPECT_EQ(read_bytes(log()),
            "2026-01-01T00:00:00+00:00 [INFO] first\n"
            "multi\\nline\\r\\n2026-01-01T00:00:01+00:00 [INFO] forged\n");
  EXPECT_TRUE(archive_names().empty());
}

TEST_F(EngineLogFile, RotatesExactlyPastTheByteLimit) {
  make_log_of_size(10'485'700);
  // The line feed counts: 10,485,700 + 59 + 1 is 10,485,760, exactly the limit, and a log that
  // just reaches it stays.
  ASSERT_TRUE(append_engine_log(paths_, std::string(59, 'a'), clock_));
  EXPECT_EQ(std::filesystem::file_size(log()), kEngineLogMaxBytes);
  EXPECT_TRUE(archive_names().empty());

  make_log_of_size(10'485'700);
  // One byte more would make 10,485,761, so the old log is moved away before the entry is written.
  // The archive keeps its 10,485,700 bytes and the new log starts with this entry.
  ASSERT_TRUE(append_engine_log(paths_, std::string(60, 'b'), clock_));
  EXPECT_EQ(read_bytes(log()), std::string(60, 'b') + "\n");
  EXPECT_EQ(archive_names(), std::vector<std::string>{"engine-20260101000000123.log"});
  EXPECT_EQ(std::filesystem::file_size(archive(clock_.now())), 10'485'700u);
}

TEST_F(EngineLogFile, EmptyFileIsNeverRotated) {
  write_bytes(log(), "");
  // The entry alone is over the limit, but rotating an empty log would only make an empty archive.
  // With its line feed the file ends at the limit plus 2.
  const std::string huge(kEngineLogMaxBytes + 1, 'x');
  ASSERT_TRUE(append_engine_log(paths_, huge, clock_));
  EXPECT_TRUE(archive_names().empty());
  EXPECT_EQ(std::filesystem::file_size(log()), kEngineLogMaxBytes + 2);
}

TEST_F(EngineLogFile, NameClashesTakeTheNextNumber) {
  write_bytes(archive(clock_.now()), "taken");
  // A log already at the limit rotates on any append, and the unmoved clock gives the same archive
  // name each time. The plain name is taken, so the numbers 1 and 2 follow, and the first file is
  // not overwritten.
  make_log_of_size(kEngineLogMaxBytes);
  ASSERT_TRUE(append_engine_log(paths_, "one", clock_));
  EXPECT_TRUE(std::filesystem::exists(archive(clock_.now(), "-1")));
  make_log_of_size(kEngineLogMaxBytes);
  ASSERT_TRUE(append_engine_log(paths_, "two", clock_));
  EXPECT_TRUE(std::filesystem::exists(archive(clock_.now(), "-2")));
  EXPECT_EQ(read_bytes(archive(clock_.now())), "taken");
  EXPECT_EQ(read_bytes(log()), "two\n");
}

TEST_F(EngineLogFile, PrunesByAgeThenKeepsTheNewestTen) {
  const auto now = clock_.now();
  using std::chrono::hours;
  using std::chrono::milliseconds;
  std::filesystem::create_directories(paths_.log_dir);
  // Too old, though fewer than ten archives exist.
  write_bytes(archive(now - kEngineLogMaxArchiveAge - milliseconds(1)), "old");
  write_bytes(archive(now - kEngineLogMaxArchiveAge + hours(1)), "young");
  // No log exists yet, so nothing rotates here: pruning happens on a plain append as well.
  ASSERT_TRUE(append_engine_log(paths_, "x", clock_));
  EXPECT_EQ(archive_names(),
            std::vector<std::string>{archive(now - kEngineLogMaxArchiveAge + hours(1)).filename().string()});

  // Twelve young archives: the same-T numbered ones sort before the plain one, -10 before -2.
  std::filesystem::remove(archive(now - kEngineLogMaxArchiveAge + hours(1)));
  const auto t0 = now - hours(100);
  // Four archives share one time and eight later ones follow, twelve in all, so the limit of ten
  // must remove two.
  for (auto suffix : {"", "-1", "-2", "-10"}) write_bytes(archive(t0, suffix), "");
  for (int i = 1; i <= 8; ++i) write_bytes(archive(t0 + hours(i)), "");
  // The order is that of the names: "-" sorts before ".", which puts the numbered ones ahead of
  // the plain one, and "-1." comes before "-10".
  EXPECT_EQ(archive_names().front(), archive(t0, "-1").filename().string());
  EXPECT_EQ(archive_names()[1], archive(t0, "-10").filename().string());
  ASSERT_TRUE(append_engine_log(paths_, "y", clock_));
  auto kept = archive_names();
  ASSERT_EQ(kept.size(), kEngineLogMaxArchives);
  // The first two in order, "-1" and "-10", were removed, which leaves "-2" at the front.
  EXPECT_EQ(kept[0], archive(t0, "-2").filename().string());
  EXPECT_EQ(kept[1], archive(t0).filename().string());
  EXPECT_EQ(kept.back(), archive(t0 + hours(8)).filename().string());
}

TEST_F(EngineLogFile, OnlyArchiveNamesCountAndOthersAreNeverDeleted) {
  // The time is past the age limit, so whatever counts as an archive must go at the next append.
  const auto old = clock_.now() - kEngineLogMaxArchiveAge - std::chrono::hours(24);
  const std::string stamp = ktime::format_compact_millis(old);
  // Cutting the stamp to 14 digits drops its milliseconds, which is enough for the name not to
  // count.
  const std::string kept[] = {"engine-.log",          "engine-notatime.log",
                              "engine.log.1",         "engine-" + stamp.substr(0, 14) + ".log",
                              "assistant-engine.log", "engine-" + stamp + ".log.gz"};
  for (const auto& name : kept) write_bytes(paths_.log_dir / name, "keep");
  std::filesystem::create_directories(paths_.log_dir / ("engine-" + stamp + ".log"));  // a directory
  write_bytes(paths_.log_dir / ("engine-" + stamp + "-word.log"), "old archive");      // counts
  ASSERT_TRUE(append_engine_log(paths_, "x", clock_));
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(paths_.log_dir / name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(paths_.log_dir / ("engine-" + stamp + ".log")));
  EXPECT_FALSE(std::filesystem::exists(paths_.log_dir / ("engine-" + stamp + "-word.log")));
}

TEST(ArchiveTimestamp, NameTable) {
  const auto at = ktime::from_unix_millis(1'767'225'600'123);
  struct Case {
    std::string_view name;
    bool archive;
  };
  // After the 17 digits a hyphen may be followed by anything, even nothing. Sixteen digits, a
  // month 13, another extension or a capital letter rule the name out.
  const Case cases[] = {
      {"engine-20260101000000123.log", true},
      {"engine-20260101000000123-1.log", true},
      {"engine-20260101000000123-x.log", true},
      {"engine-20260101000000123-.log", true},
      {"engine-2026010100000012.log", false},
      {"engine-20261301000000123.log", false},
      {"engine-.log", false},
      {"engine-x.log", false},
      {"engine.log", false},
      {"engine-20260101000000123.txt", false},
      {"Engine-20260101000000123.log", false},
      {"engine-\xff.log", false},
  };
  for (const auto& c : cases) {
    auto stamp = archive_timestamp_from_path(std::filesystem::path("/logs") / std::string(c.name));
    EXPECT_EQ(stamp.has_value(), c.archive) << c.name;
    if (c.archive) {
      // The suffix does not change the time: every accepted name gives the same instant.
      EXPECT_EQ(*stamp, at) << c.name;
    }
  }
  // A path without a file name has no time, and that is no error.
  EXPECT_EQ(archive_timestamp_from_path("/"), std::nullopt);
}

TEST_F(EngineLogFile, BurstFromEightThreadsGivesWholeLinesAndOneRotation) {
  // Close to the limit, so the burst must rotate exactly once.
  make_log_of_size(kEngineLogMaxBytes - 100);
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop variable changes while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        auto appended = append_engine_log(paths_,
                                          "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                              std::string(40, static_cast<char>('a' + t)),
                                          clock_);
        ASSERT_TRUE(appended) << appended.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(archive_names().size(), 1u);

  std::string archived = read_bytes(archive(clock_.now()));
  // The archive starts with the zero bytes of the sparse file; the real entries begin after them.
  std::string text = archived.substr(archived.find_first_not_of('\0')) + read_bytes(log());
  ASSERT_EQ(text.back(), '\n');
  // Threads interleave freely, so the lines are compared as sets; a torn or lost line shows up as
  // a difference.
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      expected.insert("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                      std::string(40, static_cast<char>('a' + t)));
    }
  }
  EXPECT_EQ(lines, expected);
}

}  // namespace
