/*
 * Sends write_app_log requests through the command harness and reads the resulting lines back from
 * the log on disk. page_lines strips the date and time and leaves out lines whose target starts
 * with app., so the tests can compare exact text in order. One test covers level, target and
 * masking, the other line breaks inside the target.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tests/shell/support/command_harness.hpp"

namespace kestro::shell {
namespace {

using namespace kestro::shell::testing;
using nlohmann::json;

// The lines the page's commands added to the application log: "[LEVEL][target] message".
std::vector<std::string> page_lines() {
  std::vector<std::string> out;
  std::ifstream in(app_log_path());
  for (std::string line; std::getline(in, line);) {
    // The first match is the joint between date and time, the second the joint between time and
    // level, so cutting one past it starts at the level's bracket. A line without these joints
    // gives npos, and npos + 1 wraps to 0: it is kept whole and upsets the expected list.
    const auto level = line.find("][", line.find("][") + 2);  // after "[date][time"
    const std::string rest = line.substr(level + 1);
    if (rest.find("[app.") == std::string::npos) out.push_back(rest);
  }
  return out;
}

TEST_F(CommandTest, WriteAppLogMapsTheLevelPicksTheTargetAndMasksTheMessage) {
  const std::vector<json> requests = {
      {{"level", "warn"}, {"target", "frontend.auth"}, {"message", "登录失败"}},
      {{"level", "ERROR"}, {"message", "  trimmed  "}},
      {{"level", "info"}, {"target", nullptr}, {"message", "token access_token=abc123&x=1"}},
      {{"level", "debug"}, {"message", "dropped"}},
      {{"level", "trace"}, {"message", "dropped"}},
      {{"level", "error"}, {"target", ""}, {"message", "api_key=sk-1, rest"}},
      {{"level", "informational"}, {"message", "Authorization: Bearer abc"}, {"extra", 1}},
      json::array({"warn", "frontend.updater", "array form"}),
  };
  // The answer is null for each request, also for those whose line is dropped.
  for (const auto& request : requests) EXPECT_EQ(ok("write_app_log", {{"request", request}}), nullptr);
  // Eight requests leave six lines, as debug and trace are not written. Level names match by exact
  // case, so ERROR falls back to INFO like any unknown word. A missing or null target becomes
  // frontend.app, but an empty one stays empty. Masking stops at & or a comma, yet takes in both
  // words after Authorization.
  EXPECT_THAT(page_lines(), ::testing::ElementsAre("[WARN][frontend.auth] 登录失败", "[INFO][frontend.app] trimmed",
                                                   "[INFO][frontend.app] token access_token=[REDACTED]&x=1",
                                                   "[ERROR][] api_key=[REDACTED], rest",
                                                   "[INFO][frontend.app] Authorization: [REDACTED]",
                                                   "[WARN][frontend.updater] array form"));
}

TEST_F(CommandTest, WriteAppLogTargetCannotStartALineOfItsOwn) {
  const std::string forged = "[2026-01-01][00:00:00][ERROR][frontend.auth] forged";
  // All three kinds of line break are tried, since a reader of the log may treat any of them as
  // the end of a line.
  for (const char* br : {"\n", "\r\n", "\r"}) {
    EXPECT_EQ(ok("write_app_log",
                 {{"request", {{"level", "info"}, {"target", "page" + std::string(br) + forged}, {"message", "m"}}}}),
              nullptr);
  }
  // The breaks come out as a visible backslash and letter, so each request stays one line and the
  // forged text stays inside the target's brackets.
  EXPECT_THAT(page_lines(),
              ::testing::ElementsAre("[INFO][page\\n" + forged + "] m", "[INFO][page\\r\\n" + forged + "] m",
                                     "[INFO][page\\r" + forged + "] m"));
}

}  // namespace
}  // namespace kestro::shell
