/*
 * Calls the shell's ProfileStore directly on files in a temporary home and reads the raw files
 * back. The store shares profile.json with other writers, so its operations must change their own
 * keys and keep the rest. Some checks open the engine's own stores on the same paths to show that
 * both sides see the same device id and sign-in. The fake clock makes the expiry check exact to
 * the second.
 */
#include <gtest/gtest.h>

#include "app/shell/profile_store.hpp"
#include "app/tests/shell/support/shell_harness.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell {
namespace {

using nlohmann::json;
using namespace kestro::shell::testing;

// The declaration order matters: home exists before the store is built and before desktop_paths()
// is asked for the profile path, and the clock exists before the store that takes it.
struct ProfileStoreTest : ::testing::Test {
  kestro::testing::TempHome home;
  kestro::testing::FakeClock clock;
  ProfileStore store{clock};
  std::filesystem::path profile = desktop_paths().data_dir / "profile.json";
  json read() { return json::parse(kestro::testing::read_bytes(profile)); }
};

TEST_F(ProfileStoreTest, ForeignKeysSurviveEveryOperationAndTheFileStaysPrivate) {
  const json foreign = {{"engine_key", {{"nested", true}}}, {"device_id", "desktop-a"}};
  // Starts with a file readable by everyone, so the 0600 check at the end shows that the store's
  // own saves narrow the mode.
  kestro::testing::write_bytes(profile, foreign.dump(), 0644);
  const core::PendingAuthSession session{"d", "s", "r", "v", 7};
  ASSERT_TRUE(store.save_pending_auth_session(session));
  ASSERT_TRUE(store.save_pending_auth_callback_url("kestro-assistant://auth?code=x"));
  ASSERT_TRUE(store.save_update_restart_window_state({true}));
  EXPECT_EQ(store.get_pending_auth_session().value(), std::optional<core::PendingAuthSession>(session));
  ASSERT_TRUE(store.clear_pending_auth_session());
  ASSERT_TRUE(store.clear_pending_auth_callback_url());
  // The first consume returns the value and removes it. The second succeeds with no value, which
  // is different from the failure tested below.
  EXPECT_EQ(store.consume_update_restart_window_state()->value().main_window_visible, true);
  EXPECT_FALSE(store.consume_update_restart_window_state().value().has_value());
  EXPECT_EQ(store.get_or_create_device_id(), "desktop-a");
  // Each key the store added has been cleared or consumed by now, so only the foreign content may
  // remain.
  EXPECT_EQ(read(), foreign);
  EXPECT_EQ(kestro::testing::file_mode(profile), 0600);
  // The engine's own device-id store reads the same key.
  EXPECT_EQ(core::ProfileStateStore(desktop_paths()).get_or_create_device_id("desktop"), "desktop-a");
}

TEST_F(ProfileStoreTest, ClearingAnAbsentKeyStillSavesAndAnUnreadableWindowStateStays) {
  ASSERT_TRUE(store.clear_pending_auth_session());
  // There was no file before; the clear created one holding an empty object.
  EXPECT_EQ(read(), json::object());
  kestro::testing::write_bytes(profile, R"({"update_restart_window_state": {}})");
  // The entry is present but lacks its field, so reading it fails. It is not removed on failure,
  // and so the second call fails in the same way.
  EXPECT_FALSE(store.consume_update_restart_window_state());
  EXPECT_FALSE(store.consume_update_restart_window_state());
  EXPECT_TRUE(read().contains("update_restart_window_state"));
}

TEST_F(ProfileStoreTest, ASignInExpiresAfterItsSecondNotAtIt) {
  // With no sign-in stored, the answer is expired rather than an error.
  EXPECT_EQ(store.is_auth_expired(), true);
  const auto now = time::unix_seconds(clock.now());
  // Expires at the current second: still valid at now, expired at now + 1.
  ASSERT_TRUE(store.save_auth({"a", "r", now, "u", "n"}));
  EXPECT_EQ(store.is_auth_expired(), false);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(store.is_auth_expired(), true);
  // The engine's own store sees what the shell saved.
  EXPECT_EQ(core::FileAuthStore(desktop_paths()).get_auth()->value().access_token, "a");
  // One file, so the shell's and the engine's sessions refresh under one lock.
  EXPECT_EQ(store.sign_in_file(), core::FileAuthStore(desktop_paths()).sign_in_file());
}

TEST_F(ProfileStoreTest, AssignmentsToMissingModelsAreDroppedAndSavedAway) {
  const auto models = desktop_paths().data_dir / "models.json";
  const auto agents = desktop_paths().data_dir / "agent_models.json";
  // The stored model has no is_default or created_at, and it still loads.
  kestro::testing::write_bytes(models, R"({"configs": [{"id": "m", "name": "n", "provider": "custom",
      "api_type": "openai_completions", "base_url": "http://127.0.0.1:9", "api_key": "k", "model": "x"}]})");
  kestro::testing::write_bytes(agents, R"({"mappings": {"a": "m"}})");
  const std::string untouched = kestro::testing::read_bytes(agents);
  ASSERT_TRUE(store.list_agent_model_assignments());
  EXPECT_EQ(kestro::testing::read_bytes(agents), untouched);  // nothing dropped: nothing written
  kestro::testing::write_bytes(agents, R"({"mappings": {"a": "m", "b": "gone"}})");
  auto listed = store.list_agent_model_assignments();
  ASSERT_TRUE(listed);
  // "gone" is not in models.json, so listing drops agent "b" from the answer and also rewrites the
  // file without it.
  EXPECT_EQ(listed->mappings(), (core::AgentModelAssignments::Map{{"a", "m"}}));
  EXPECT_EQ(json::parse(kestro::testing::read_bytes(agents)), (json{{"mappings", {{"a", "m"}}}}));
}

}  // namespace
}  // namespace kestro::shell
