#include "platform/desktop/url_opener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kAddress = "https://sign-in.test/authorize?client_id=c&state=st4te-value&code_challenge=ch";

// An opener program that prints what it got, on both outputs, then runs `then`.
std::string fake_opener(const std::filesystem::path& dir, const std::string& then) {
  const auto path = dir / "fake-opener";
  kestro::testing::write_bytes(path, "#!/bin/sh\necho \"opening $1\"\necho \"no method for '$1'\" >&2\n" + then + "\n",
                               0755);
  return path.string();
}

TEST(SystemUrlOpener, AnExitWithinTheWaitDecidesAndTheOutputIsLoggedWithoutTheQuery) {
  struct Case {
    const char* then;
    std::optional<std::string> error;  // after the program's name
  };
  for (const auto& c : {Case{"exit 0", std::nullopt}, Case{"exit 3", " 退出状态 3: 找不到打开地址所需的程序"},
                        Case{"exit 4", " 退出状态 4: 打开地址失败"}, Case{"kill -9 $$", " 被信号 9 终止"},
                        Case{"sleep 3; exit 4", std::nullopt}}) {  // still running: handed over
    SCOPED_TRACE(c.then);
    kestro::testing::TempHome home;
    kestro::testing::LogCapture capture;
    const auto program = fake_opener(home.path(), c.then);
    SystemUrlOpener opener("shell.target", program);
    auto opened = opener.open(kAddress);
    if (c.error) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error(), program + *c.error);
      // A failure's output is in the log before the answer.
      // Only this case's program: an earlier success does not wait for its output.
      std::vector<log::Record> records;
      for (auto& record : capture.records_for("shell.target")) {
        if (record.message.starts_with(program + " 输出: ")) records.push_back(std::move(record));
      }
      ASSERT_EQ(records.size(), 2u);
      for (const auto& record : records) {
        EXPECT_EQ(record.level, log::Level::Warn);
        EXPECT_THAT(record.message, HasSubstr("https://sign-in.test/authorize"));
        EXPECT_THAT(record.message, Not(HasSubstr("st4te-value")));
      }
    } else {
      EXPECT_TRUE(opened) << opened.error();
    }
  }
}

TEST(SystemUrlOpener, AProgramThatCannotStartIsAFailure) {
  kestro::testing::TempHome home;
  SystemUrlOpener opener("shell.target", (home.path() / "missing-opener").string());
  auto opened = opener.open(kAddress);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error(), HasSubstr("No such file or directory"));
}

}  // namespace
}  // namespace kestro::desktop
