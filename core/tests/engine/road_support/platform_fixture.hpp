#pragma once
// What the engine's request-side tests share: a temporary profile signed in to a fake platform, the
// engine's own session over the profile's auth.json, and the engine's send functions over it.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/platform_requests.hpp"
#include "platform/time/time.hpp"
#include "platform_client/session.hpp"
#include "profile/profile_paths.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::core::testing {

using kestro::testing::FakeDraftTask;
using kestro::testing::FakeInvitation;
using kestro::testing::FakePlatform;
using kestro::testing::FakeTokens;
using kestro::testing::Fault;
using kestro::testing::RecordedRequest;
using kestro::testing::Reply;

inline std::int64_t unix_now() { return time::unix_seconds(time::system_time().now()); }

class PlatformFixture : public ::testing::Test {
 protected:
  PlatformFixture() { sign_in(3600); }

  // Stores a fresh pair of the platform's tokens that expires `seconds` from now.
  FakeTokens sign_in(std::int64_t seconds) {
    auto issued = platform.issue_tokens();
    auto saved = auth_store->save_auth(
        AuthData{issued.access_token, issued.refresh_token, unix_now() + seconds, "user-1", "li"});
    EXPECT_TRUE(saved) << saved.error();
    tokens = issued;
    return issued;
  }

  std::optional<AuthData> stored_auth() {
    auto stored = auth_store->get_auth();
    return stored ? *stored : std::nullopt;
  }

  std::string url(std::string_view target) const { return platform.base_url() + std::string(target); }

  kestro::testing::TempHome home;
  ProfilePaths paths = *ProfilePaths::desktop();
  FakePlatform platform;
  std::shared_ptr<FileAuthStore> auth_store = std::make_shared<FileAuthStore>(paths);
  std::shared_ptr<PlatformSession> session =
      std::make_shared<PlatformSession>(std::string(kPlatformClientId), auth_store);
  EnginePlatformRequests requests{session, platform.base_url()};
  FakeTokens tokens;
};

}  // namespace kestro::core::testing
