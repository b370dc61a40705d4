/*
 * Covers the stored sign-in, the device id kept in the profile state file, and the device name
 * built from the host name. Each store is built on paths resolved from the environment, so a
 * TempHome must be alive first, and the tests then compare results with the bytes and mode on
 * disk. Saving or reading a sign-in also registers its tokens with the log redaction, which is
 * state outside the store, and clearing removes them again.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <regex>

#include <gtest/gtest.h>

#include "platform/log/secrets.hpp"
#include "profile/device_identity.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace kestro::core;
using kestro::testing::file_mode;
using kestro::testing::read_bytes;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;

// Resolved afresh on each call, so the result belongs to whichever TempHome is alive at that
// moment.
ProfilePaths paths() { return *ProfilePaths::desktop(); }

// The stored sign-in of a read that must succeed.
std::optional<AuthData> stored(FileAuthStore& store) {
  auto result = store.get_auth();
  EXPECT_TRUE(result) << result.error();
  return result ? *result : std::nullopt;
}

const AuthData kAuth{"access-1", "refresh-1", 1700000000, "42", "demo"};

TEST(FileAuthStore, SaveWritesExactBytesOwnerOnlyEvenOverAWiderFile) {
  TempHome home;
  FileAuthStore store(paths());
  // Starts from a file others can read, to show that saving does not keep the old mode.
  write_bytes(store.path(), "old", 0644);
  mode_t old_mask = umask(0);  // the mode must not depend on the umask either
  auto saved = store.save_auth(kAuth);
  // Restored before the assertion, which returns early on failure and would otherwise leave the
  // whole test process with a zero umask.
  umask(old_mask);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_bytes(store.path()),
            "{\n"
            "  \"auth\": {\n"
            "    \"access_token\": \"access-1\",\n"
            "    \"expires_at\": 1700000000,\n"
            "    \"refresh_token\": \"refresh-1\",\n"
            "    \"user_id\": \"42\",\n"
            "    \"username\": \"demo\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(file_mode(store.path()), 0600);
  // The one entry is the sign-in file itself, so saving left no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.path().parent_path()), {}), 1);
  EXPECT_EQ(stored(store), kAuth);
}

TEST(FileAuthStore, ReadsMissingEmptyUnwrappedAndCorruptFiles) {
  TempHome home;
  FileAuthStore store(paths());
  EXPECT_EQ(stored(store), std::nullopt);
  ASSERT_TRUE(store.clear_auth());  // nothing to clear

  write_bytes(store.path(), "");
  EXPECT_EQ(stored(store), std::nullopt);

  // The record may also stand at the top level, without the "auth" wrapper that save_auth writes.
  write_bytes(store.path(), R"({"access_token":"access-1","refresh_token":"refresh-1","expires_at":1700000000,)"
                            R"("user_id":"42","username":"demo"})");
  EXPECT_EQ(stored(store), kAuth);

  struct Case {
    std::string content;
    std::string error;
  };
  // Once an "auth" member exists it must hold a full record, so null is an error and not a
  // signed-out state. Without that member the whole object is read as the record, so {"other":1}
  // is reported as lacking access_token.
  const Case cases[] = {
      {R"({"auth":null})", "invalid type: null, expected struct AuthData"},
      {R"({"auth":{"access_token":"a"}})", "missing field `refresh_token`"},
      {R"({"other":1})", "missing field `access_token`"},
  };
  for (const auto& c : cases) {
    write_bytes(store.path(), c.content);
    auto result = store.get_auth();
    ASSERT_FALSE(result) << c.content;
    EXPECT_EQ(result.error(), c.error);
  }
  write_bytes(store.path(), R"({"auth":{}} x)");
  auto trailing = store.get_auth();
  ASSERT_FALSE(trailing);
  // rfind with position 0 is a starts-with test; the rest of the message is left open.
  EXPECT_EQ(trailing.error().rfind("trailing characters", 0), 0u) << trailing.error();
  EXPECT_EQ(read_bytes(store.path()), R"({"auth":{}} x)");  // never repaired by reading

  ASSERT_TRUE(store.save_auth(kAuth));
  ASSERT_TRUE(store.clear_auth());
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  EXPECT_EQ(stored(store), std::nullopt);
}

TEST(FileAuthStore, ClearRemovesTheSignInAndTemporaryCopiesOfIt) {
  TempHome home;
  FileAuthStore store(paths());
  ASSERT_TRUE(store.save_auth(kAuth));
  const auto dir = store.path().parent_path();
  write_bytes(dir / "auth.json.4242.tmp", "tokens", 0600);
  // Clearing removes even this process's own temporary copy, whereas taking the profile lock
  // spares files with our pid. Any copy left behind would still hold the tokens.
  write_bytes(dir / ("auth.json." + std::to_string(getpid()) + ".tmp"), "tokens", 0600);
  write_bytes(dir / "models.json.4242.tmp", "keys", 0600);
  ASSERT_TRUE(store.clear_auth());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, (std::vector<std::string>{"models.json.4242.tmp"}));
}

TEST(FileAuthStore, TheStoredTokensAreSecretsUntilTheSignInIsCleared) {
  TempHome home;
  FileAuthStore store(paths());
  ASSERT_TRUE(store.save_auth(kAuth));
  EXPECT_EQ(kestro::log::redact_secrets("Bearer access-1 / refresh-1"), "Bearer [REDACTED] / [REDACTED]");
  // The code from the sign-in callback has a slot of its own, and clear_auth has to empty that one
  // as well.
  kestro::log::set_secret(kSignInCodeSecretSlot, "code-from-callback");
  ASSERT_TRUE(store.clear_auth());
  EXPECT_EQ(kestro::log::redact_secrets("access-1 code-from-callback"), "access-1 code-from-callback");
  // Written past the store, so the token can become a secret only through the read that follows.
  write_bytes(store.path(), R"({"auth":{"access_token":"access-read-back","refresh_token":"r","expires_at":1,)"
                            R"("user_id":"1","username":"u"}})");
  ASSERT_TRUE(stored(store));
  EXPECT_EQ(kestro::log::redact_secrets("access-read-back"), "[REDACTED]");
  // Leaves no token registered for the tests that run after this one in the same process.
  ASSERT_TRUE(store.clear_auth());
}

TEST(FileAuthStore, UnreadableFileIsAnErrorNotASignedOutState) {
  TempHome home;
  FileAuthStore store(paths());
  // The link below needs its directory, which no save has created yet.
  std::filesystem::create_directories(store.path().parent_path());
  std::filesystem::create_symlink(store.path(), store.path());  // stat fails with ELOOP, even for root
  auto result = store.get_auth();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Too many levels of symbolic links (os error 40)");
}

TEST(DeviceId, CreatedOnceReusedAndOtherMembersKept) {
  TempHome home;
  ProfileStateStore store(paths());
  // The members besides device_id belong to other features and must survive the rewrite. The wide
  // mode is there to be tightened.
  write_bytes(
      store.path(),
      R"({"pending_auth_session":{"code_verifier":"v"},"pending_auth_callback_url":"kestro-assistant://auth?x",)"
      R"("update_restart_window_state":{"visible":false}})",
      0644);
  auto first = store.get_or_create_device_id("  desktop ");
  ASSERT_TRUE(first) << first.error();
  // The trimmed prefix, a hyphen and a version 4 UUID: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("^desktop-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
      << *first;
  auto file = nlohmann::json::parse(read_bytes(store.path()));
  EXPECT_EQ(file["device_id"], *first);
  EXPECT_EQ(file["pending_auth_session"]["code_verifier"], "v");
  EXPECT_EQ(file["pending_auth_callback_url"], "kestro-assistant://auth?x");
  EXPECT_EQ(file["update_restart_window_state"]["visible"], false);
  EXPECT_EQ(file_mode(store.path()), 0600);
  EXPECT_EQ(read_bytes(store.path()).back(), '}');

  // The prefix has no padding this time, yet the stored id comes back and the file content stays
  // the same.
  EXPECT_EQ(store.get_or_create_device_id("desktop"), first);
  EXPECT_EQ(nlohmann::json::parse(read_bytes(store.path())), file);
}

TEST(DeviceId, FileContentTable) {
  TempHome home;
  ProfileStateStore store(paths());
  struct Case {
    std::string content;
    std::string expected;  // "new" for a fresh id, "err:" + text, or the id returned
  };
  // A missing, null or blank id is replaced by a new one. A padded id is returned trimmed while
  // the file keeps its spaces. A repeated device_id is an error, but a repeated unknown member is
  // not. In the array form the first element is the id, and a second one is refused.
  const Case cases[] = {
      {"", "new"},
      {R"({"device_id":"  desktop-keep  "})", "desktop-keep"},
      {R"({"device_id":"   "})", "new"},
      {R"({"device_id":null})", "new"},
      {R"({"other":1})", "new"},
      {R"(["desktop-array"])", "desktop-array"},
      {R"([])", "new"},
      {R"({"device_id":5})", "err:invalid type: integer `5`, expected a string"},
      {R"({"device_id":"a","device_id":"b"})", "err:duplicate field `device_id`"},
      {R"({"device_id":"a","x":1,"x":2})", "a"},
      {R"("text")", "err:invalid type: string \"text\", expected struct PersistedProfileState"},
      {R"(["a","b"])", "err:trailing characters"},
  };
  for (const auto& c : cases) {
    write_bytes(store.path(), c.content);
    auto result = store.get_or_create_device_id("desktop");
    std::string outcome = result ? *result : "err:" + result.error();
    if (c.expected == "new") {
      EXPECT_EQ(outcome.rfind("desktop-", 0), 0u) << c.content;
      // A UUID has 32 hex digits and 4 hyphens, so with the 8 characters of "desktop-" the id is
      // 44 long.
      EXPECT_EQ(outcome.size(), std::string("desktop-").size() + 36) << c.content;
      // Looking the id up by name also shows that an empty or array file has been rewritten as an
      // object.
      EXPECT_EQ(nlohmann::json::parse(read_bytes(store.path()))["device_id"], outcome);
    } else if (c.expected.rfind("err:", 0) == 0) {
      // Prefix comparison again, because parse errors may go on with a position.
      EXPECT_EQ(outcome.substr(0, c.expected.size()), c.expected) << c.content;
      EXPECT_EQ(read_bytes(store.path()), c.content);  // left as it was
    } else {
      EXPECT_EQ(outcome, c.expected) << c.content;
      EXPECT_EQ(read_bytes(store.path()), c.content);  // not rewritten
    }
  }
}

TEST(DeviceId, BlankPrefixAndMissingFile) {
  TempHome home;
  ProfileStateStore store(paths());
  // The prefix is checked before anything is written, so a blank one leaves no file behind.
  EXPECT_EQ(store.get_or_create_device_id(" \t ").error(), "device_id 前缀不能为空");
  EXPECT_FALSE(std::filesystem::exists(store.path()));
  auto first = store.get_or_create_device_id("desktop");
  ASSERT_TRUE(first);
  EXPECT_EQ(read_bytes(store.path()), "{\n  \"device_id\": \"" + *first + "\"\n}");
  EXPECT_EQ(store.get_or_create_device_id("desktop"), first);
}

TEST(DeviceName, FromHostName) {
  const std::string platform = profile_platform_name();
  EXPECT_EQ(build_profile_device_name_for_host(std::string(" mac-mini \n")), platform + " - mac-mini");
  EXPECT_EQ(build_profile_device_name_for_host(std::string("   ")), platform + " 设备");
  // The byte 0xff cannot occur in UTF-8, so such a host name gets the same generic label as a
  // blank or missing one.
  EXPECT_EQ(build_profile_device_name_for_host(std::string("\xff")), platform + " 设备");
  EXPECT_EQ(build_profile_device_name_for_host(std::nullopt), platform + " 设备");
  // The real host name differs between machines, so only the platform part can be fixed.
  EXPECT_EQ(build_profile_device_name().rfind(platform, 0), 0u);
#if defined(__APPLE__)
  EXPECT_EQ(platform, "macOS");
#else
  EXPECT_EQ(platform, "Linux");
#endif
}

}  // namespace
