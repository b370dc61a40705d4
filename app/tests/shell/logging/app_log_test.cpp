#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/shell/logging.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fsys = std::filesystem;

std::vector<std::string> names_in(const fsys::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fsys::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> lines_of(const fsys::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The local time of a Unix second written with a strftime pattern.
std::string local_text(std::time_t seconds, const char* pattern) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[96];
  std::strftime(text, sizeof text, pattern, &local);
  return text;
}

// A sink over `dir` with a small size limit and a fake clock for the archive names.
tl::expected<std::shared_ptr<desktop::RotatingFileSink>, std::string> small_sink(const fsys::path& dir,
                                                                                 kestro::testing::FakeClock& clock,
                                                                                 std::uint64_t limit) {
  auto settings = app_log_settings(dir, &clock);
  settings.max_file_size = limit;
  return desktop::RotatingFileSink::open(settings);
}

log::Record record(std::string message, log::Level level = log::Level::Info) {
  return log::Record{time::system_time().now(), level, "app.lifecycle", std::move(message)};
}

TEST(AppLogFile, LinesCarryLocalDateTimeLevelAndTargetAndStayOneLineEach) {
  kestro::testing::TempHome home;
  auto sink = desktop::RotatingFileSink::open(app_log_settings(home.path() / "logs"));
  ASSERT_TRUE(sink);
  (*sink)->write(record("第一行\n伪造的一行\r"));
  (*sink)->write(record("dropped", log::Level::Debug));
  (*sink)->write(log::Record{time::system_time().now(), log::Level::Warn, "frontend.app", "警告"});
  const auto lines = lines_of(home.path() / "logs" / "assistant-engine.log");
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamp(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[app\.lifecycle\] 第一行\\n伪造的一行\\r$)");
  EXPECT_TRUE(std::regex_match(lines[0], stamp)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("][WARN][frontend.app] 警告")) << lines[1];

  // The stamp is the local time of the record.
  const log::Record at{time::from_unix_seconds(1'767'225'600), log::Level::Error, "t", "m"};
  EXPECT_EQ((*sink)->format_line(at), local_text(1'767'225'600, "[%Y-%m-%d][%H:%M:%S][ERROR][t] m"));
}

TEST(AppLogFile, RotationKeepsTheTenNewestArchivesBesideTheCurrentFile) {
  kestro::testing::TempHome home;
  kestro::testing::FakeClock clock;
  const auto dir = home.path() / "logs";
  auto sink = small_sink(dir, clock, 100);
  ASSERT_TRUE(sink);
  const std::string message(40, 'x');  // a line of about 80 bytes: one per file
  (*sink)->write(record(message));
  for (int i = 0; i < 11; ++i) {
    clock.advance(std::chrono::seconds(1));
    (*sink)->write(record(message));
  }
  // Eleven rotations, at start + 1 s ... start + 11 s: the first archive is the one that went.
  std::vector<std::string> expected;
  for (std::time_t second = 2; second <= 11; ++second) {
    expected.push_back(local_text(1'767'225'600 + second, "assistant-engine_%Y-%m-%d_%H-%M-%S.log"));
  }
  expected.emplace_back("assistant-engine.log");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
  EXPECT_EQ(lines_of(dir / "assistant-engine.log").size(), 1u);
}

TEST(AppLogFile, AFullFileIsRotatedOnlyWhenTheNextLineWouldPassTheLimitOrAtOpening) {
  kestro::testing::TempHome home;
  kestro::testing::FakeClock clock;
  const auto dir = home.path() / "logs";
  kestro::testing::write_bytes(dir / "assistant-engine.log", std::string(199, 'a'));
  {
    auto sink = small_sink(dir, clock, 200);
    ASSERT_TRUE(sink);
    EXPECT_THAT(names_in(dir), ElementsAre("assistant-engine.log"));
    (*sink)->write(record("next"));
    EXPECT_EQ(names_in(dir).size(), 2u);
  }
  // Already at the limit when opened: rotated at once; an archive of the same second is kept as .bak.
  kestro::testing::write_bytes(dir / "assistant-engine.log", std::string(200, 'b'));
  auto sink = small_sink(dir, clock, 200);
  ASSERT_TRUE(sink);
  const auto names = names_in(dir);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "assistant-engine.log");
  EXPECT_TRUE(names[1].ends_with(".log"));
  EXPECT_EQ(names[2], names[1] + ".bak");
  EXPECT_EQ(kestro::testing::read_bytes(dir / names[1]), std::string(200, 'b'));
}

// A file of `size` bytes without writing them (sparse).
void make_file_of_size(const fsys::path& file, std::uintmax_t size) {
  kestro::testing::write_bytes(file, "");
  fsys::resize_file(file, size);
}

TEST(AppLogFile, TheApplicationLogRotatesOnlyPastTenMebibytes) {
  kestro::testing::TempHome home;
  kestro::testing::FakeClock clock;
  const auto dir = home.path() / "logs";
  const auto current = dir / "assistant-engine.log";
  const log::Record next = record("next");
  const std::uintmax_t line = desktop::RotatingFileSink(app_log_settings(dir)).format_line(next).size() + 1;
  {
    // The next line ends exactly at 10,485,760 bytes: no rotation; the one after it rotates.
    make_file_of_size(current, 10'485'760 - line);
    auto sink = desktop::RotatingFileSink::open(app_log_settings(dir, &clock));
    ASSERT_TRUE(sink);
    (*sink)->write(next);
    EXPECT_EQ(fsys::file_size(current), 10'485'760u);
    EXPECT_THAT(names_in(dir), ElementsAre("assistant-engine.log"));
    (*sink)->write(next);
    EXPECT_EQ(fsys::file_size(current), line);
    EXPECT_EQ(names_in(dir).size(), 2u);
  }
  // At opening: a file one byte short of the size stays current, one of the size is archived at once.
  fsys::remove_all(dir);
  make_file_of_size(current, 10'485'759);
  EXPECT_TRUE(desktop::RotatingFileSink::open(app_log_settings(dir, &clock)));
  EXPECT_EQ(fsys::file_size(current), 10'485'759u);
  make_file_of_size(current, 10'485'760);
  EXPECT_TRUE(desktop::RotatingFileSink::open(app_log_settings(dir, &clock)));
  EXPECT_EQ(fsys::file_size(current), 0u);
  EXPECT_EQ(names_in(dir).size(), 2u);
}

void age(const fsys::path& file, std::chrono::seconds by) {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  const auto then = static_cast<time_t>((now - by).count());
  struct utimbuf times {
    then, then
  };
  ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

TEST(AppLogCleanUp, RemovesOnlyApplicationLogFilesOlderThanFourteenDays) {
  kestro::testing::TempHome home;
  const auto dir = home.path() / "logs";
  const auto day = std::chrono::seconds(86'400);
  for (const char* name :
       {"assistant-engine_2025-01-01_00-00-00.log", "assistant-engine.log.bak", "assistant-engine-13-days.log",
        "assistant-engine_2025-01-15_00-00-00.log", "engine.log", "engine-20250101000000000.log", "other.log"}) {
    kestro::testing::write_bytes(dir / name, "x");
  }
  fsys::create_directories(dir / "assistant-engine-dir");
  age(dir / "assistant-engine_2025-01-01_00-00-00.log", 15 * day);
  age(dir / "assistant-engine.log.bak", 15 * day);
  age(dir / "assistant-engine-13-days.log", 13 * day);
  age(dir / "engine.log", 30 * day);
  age(dir / "engine-20250101000000000.log", 30 * day);
  age(dir / "other.log", 30 * day);
  age(dir / "assistant-engine-dir", 30 * day);

  ASSERT_TRUE(cleanup_expired_logs_in(dir, time::system_time().now()));
  EXPECT_THAT(names_in(dir), ElementsAre("assistant-engine-13-days.log", "assistant-engine-dir",
                                         "assistant-engine_2025-01-15_00-00-00.log", "engine-20250101000000000.log",
                                         "engine.log", "other.log"));
  EXPECT_TRUE(cleanup_expired_logs_in(home.path() / "missing", time::system_time().now()));
}

// The clean-up of `dir` run by a process that may delete only some of the files: as root, a child
// running as nobody in a sticky directory, where the files it does not own stay; otherwise the test's
// own process in a directory it cannot write. The answer is the error text, or "" for success.
std::string cleanup_as_restricted_user(const fsys::path& dir, const std::vector<fsys::path>& deletable) {
  if (::geteuid() != 0) {
    fsys::permissions(dir, fsys::perms::owner_read | fsys::perms::owner_exec);
    auto cleaned = cleanup_expired_logs_in(dir, time::system_time().now());
    fsys::permissions(dir, fsys::perms::owner_all);
    return cleaned ? "" : cleaned.error();
  }
  constexpr uid_t kNobody = 65534;
  fsys::permissions(dir.parent_path(), fsys::perms::others_exec, fsys::perm_options::add);
  fsys::permissions(dir, fsys::perms::all | fsys::perms::sticky_bit);
  for (const auto& file : deletable) EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  int answer[2];
  EXPECT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(answer[0]);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    auto cleaned = cleanup_expired_logs_in(dir, time::system_time().now());
    const std::string text = cleaned ? "" : cleaned.error();
    const bool written = ::write(answer[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 4);
  }
  ::close(answer[1]);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
  ::close(answer[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

TEST(AppLogCleanUp, StopsAtTheFirstFileItCannotDelete) {
  kestro::testing::TempHome home;
  const auto dir = home.path() / "logs";
  for (int i = 1; i <= 6; ++i) {
    const auto file = dir / ("assistant-engine_2025-01-0" + std::to_string(i) + "_00-00-00.log");
    kestro::testing::write_bytes(file, "x");
    age(file, std::chrono::seconds(20 * 86'400));
  }
  // The directory's own order decides which files come before the one that fails: take one in the
  // middle, so some are deleted before it and some are not attempted after it.
  std::vector<std::string> listed;
  for (const auto& entry : fsys::directory_iterator(dir)) listed.push_back(entry.path().filename().string());
  const std::string failing = listed[3];
  std::vector<fsys::path> deletable;
  for (const auto& name : listed) {
    if (name != failing) deletable.push_back(dir / name);
  }

  const bool root = ::geteuid() == 0;
  EXPECT_EQ(cleanup_as_restricted_user(dir, deletable),
            root ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)");
  // Without root every deletion fails, so the first file already stops it.
  std::vector<std::string> expected(root ? listed.begin() + 3 : listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir), expected);
}

TEST(AppLogCleanUp, TheProfileLogDirectoryIsTheOneCleaned) {
  kestro::testing::TempHome home;
  auto dir = resolve_desktop_profile_log_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(cleanup_expired_logs());  // not there yet
  kestro::testing::write_bytes(*dir / "assistant-engine_old.log", "x");
  age(*dir / "assistant-engine_old.log", std::chrono::seconds(15 * 86'400));
  ASSERT_TRUE(cleanup_expired_logs());
  EXPECT_THAT(names_in(*dir), IsEmpty());
}

TEST(LogAppEvent, MapsLevelWordsExactlyMasksAndTrims) {
  kestro::testing::LogCapture capture;
  log::set_min_level(log::Level::Trace);  // the capture sees what log_app_event itself lets through
  struct Case {
    const char* word;
    std::optional<log::Level> level;
  };
  for (const auto& c :
       {Case{"error", log::Level::Error}, Case{"warn", log::Level::Warn}, Case{"info", log::Level::Info},
        Case{"ERROR", log::Level::Info}, Case{"warning", log::Level::Info}, Case{"", log::Level::Info},
        Case{"debug", std::nullopt}, Case{"trace", std::nullopt}}) {
    SCOPED_TRACE(c.word);
    capture.clear();
    log_app_event(c.word, "frontend.app", "  hello api_key=sk-secret, next  ");
    const auto records = capture.records();
    if (!c.level) {
      EXPECT_THAT(records, IsEmpty());
      continue;
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, *c.level);
    EXPECT_EQ(records[0].target, "frontend.app");
    EXPECT_EQ(records[0].message, "hello api_key=[REDACTED], next");
  }
}

}  // namespace
}  // namespace kestro::shell
