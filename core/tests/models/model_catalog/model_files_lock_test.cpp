#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/models/model_catalog/sample_config.hpp"
#include "models/agent_model_assignments.hpp"
#include "models/model_catalog.hpp"
#include "models/model_files.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace kestro::core;

using kestro::testing::sample_config;

class ModelFilesLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto paths = ProfilePaths::desktop();
    ASSERT_TRUE(paths) << paths.error();
    paths_ = *paths;
  }
  kestro::testing::TempHome home_;
  ProfilePaths paths_;
};

TEST_F(ModelFilesLockTest, ConcurrentReadChangeWriteSequencesLoseNothing) {
  constexpr int kPerThread = 15;
  auto add_configs = [&](const std::string& prefix) {
    for (int i = 0; i < kPerThread; ++i) {
      ModelFilesLock held(paths_);
      FileModelCatalogStore store(paths_);
      auto catalog = store.load();
      ASSERT_TRUE(catalog) << catalog.error();
      ASSERT_TRUE(catalog->upsert(sample_config(prefix + std::to_string(i))));
      ASSERT_TRUE(store.save(*catalog));  // the inner save writes under the held lock
      FileAgentModelAssignmentStore assignments_store(paths_);
      auto assignments = assignments_store.load();
      ASSERT_TRUE(assignments) << assignments.error();
      ASSERT_TRUE(assignments->assign_model(prefix + std::to_string(i), prefix + std::to_string(i), *catalog));
      ASSERT_TRUE(assignments_store.save(*assignments));
    }
  };
  std::thread first(add_configs, "a");
  std::thread second(add_configs, "b");
  first.join();
  second.join();

  auto catalog = FileModelCatalogStore(paths_).load();
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->configs().size(), 2u * kPerThread);
  auto assignments = FileAgentModelAssignmentStore(paths_).load();
  ASSERT_TRUE(assignments) << assignments.error();
  EXPECT_EQ(assignments->mappings().size(), 2u * kPerThread);
}

TEST_F(ModelFilesLockTest, SecondHolderWaitsForTheFirst) {
  std::atomic<bool> acquired = false;
  std::thread waiter;
  {
    ModelFilesLock held(paths_);
    waiter = std::thread([&] {
      ModelFilesLock second(paths_);
      acquired = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
  }
  waiter.join();
  EXPECT_TRUE(acquired);
}

}  // namespace
