/*
 * Commands go through the application's invoke(), which answers with a future; call() waits for
 * it, and ok() and error() add the check of the outcome. The file helpers work in the profile's
 * data directory, so a test can prepare what a command reads and inspect what it wrote.
 */
#pragma once
// A started shell whose commands the test calls through the dispatcher, with a recording browser opener.
#include <chrono>
#include <mutex>
#include <optional>

#include <gtest/gtest.h>

#include "app/tests/shell/support/shell_harness.hpp"
#include "platform/desktop/url_opener.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell::testing {

// The mutex covers both members, since a command may open a URL on another thread while the test
// reads the list.
class RecordingOpener final : public desktop::UrlOpener {
 public:
  tl::expected<void, std::string> open(const std::string& url) override {
    std::scoped_lock lock(mutex_);
    // Recorded before the failure is looked at, so a URL whose opening fails is listed in opened()
    // too.
    opened_.push_back(url);
    if (failure_) return tl::unexpected(*failure_);
    return {};
  }
  // Stays in force for every later open(); a second call replaces the text.
  void fail_with(std::string text) {
    std::scoped_lock lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() const {
    std::scoped_lock lock(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

struct CommandTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(shell.start());
    // Only possible after start(), which creates `app`.
    shell.app->set_url_opener(opener);
  }

  // One call; asynchronous commands are waited for (bounded).
  desktop::headless::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = shell.app->invoke(name, std::move(args));
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was not answered within 10 s";
      return {};
    }
    return answer.get();
  }
  nlohmann::json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.payload;
    return answer.value();
  }
  std::string error(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << " answered " << answer.payload;
    return answer.payload;
  }

  std::filesystem::path data_file(const char* name) const { return desktop_paths().data_dir / name; }
  nlohmann::json read_json(const char* name) const {
    // With exceptions switched off, text that is not JSON, including an empty file, gives a
    // discarded value instead of throwing.
    return nlohmann::json::parse(kestro::testing::read_bytes(data_file(name)), nullptr, false);
  }
  void write_json(const char* name, const nlohmann::json& value) const {
    kestro::testing::write_bytes(data_file(name), value.dump(), 0600);
  }

  ShellApp shell;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

}  // namespace kestro::shell::testing
