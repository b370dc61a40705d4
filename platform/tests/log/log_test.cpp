/*
 * Checks which log records reach a sink and in what form. Records written while a capture is in
 * scope arrive with level, target and message, while those written after a sink's removal or below
 * the minimum level do not. The minimum level is set through a free function and not on the
 * capture, so the test that raises it lowers it again.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"

namespace {
using kestro::log::Level;

TEST(Log, SinksReceiveLevelTargetAndMessageUntilRemoved) {
  std::vector<kestro::log::Record> seen;
  {
    kestro::testing::LogCapture capture;
    kestro::log::info("agent.auth", "auth.session.saved");
    kestro::log::warn("agent.engine", "写入 engine.log 失败: x");
    // Copied out so the records can still be examined once the capture is gone.
    seen = capture.records();
    EXPECT_EQ(capture.records_for("agent.engine").size(), 1u);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].level, Level::Info);
  EXPECT_EQ(seen[0].target, "agent.auth");
  EXPECT_EQ(seen[0].message, "auth.session.saved");
  EXPECT_EQ(seen[1].level, Level::Warn);

  auto late = std::make_shared<kestro::log::CaptureSink>();
  kestro::log::add_sink(late);
  kestro::log::remove_sink(late);
  kestro::log::error("agent.engine", "after removal");
  EXPECT_TRUE(late->records().empty());
}

TEST(Log, MinimumLevelFiltersAndNamesAreUpperCase) {
  kestro::testing::LogCapture capture;
  kestro::log::set_min_level(Level::Info);
  kestro::log::debug("t", "dropped");
  kestro::log::info("t", "kept");
  // Lowered before the checks: a failing ASSERT returns from the test at once and would skip a
  // reset placed after it.
  kestro::log::set_min_level(Level::Trace);
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].message, "kept");
  EXPECT_EQ(kestro::log::level_name(Level::Trace), "TRACE");
  EXPECT_EQ(kestro::log::level_name(Level::Warn), "WARN");
  EXPECT_EQ(kestro::log::level_name(Level::Error), "ERROR");
}

}  // namespace
