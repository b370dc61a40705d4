#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "models/model_catalog_store.hpp"

namespace {
using namespace kestro::core;

TEST(ModelConfigService, NewIdsAreLowerCaseVersion4Uuids) {
  UuidModelConfigIdGenerator generator;
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string first = generator.new_model_id();
  EXPECT_TRUE(std::regex_match(first, uuid)) << first;
  EXPECT_NE(generator.new_model_id(), first);
}

TEST(ModelConfigService, ClockGivesWholeUnixSeconds) {
  std::int64_t before = std::time(nullptr);
  std::int64_t now = SystemModelConfigClock().now_timestamp();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<std::int64_t>(std::time(nullptr)));
}

}  // namespace
