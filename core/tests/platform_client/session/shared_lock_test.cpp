// Sessions over one sign-in file, as the shell's and the engine's are: they refresh one at a time, and
// the one that waited uses the pair the other stored instead of presenting a rotated refresh token.
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/time/time.hpp"
#include "platform_client/session.hpp"
#include "profile/profile_paths.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::core::testing {
namespace {

using namespace std::chrono_literals;
using kestro::testing::FakePlatform;

std::int64_t unix_now() { return time::unix_seconds(time::system_time().now()); }

struct SharedFile {
  kestro::testing::TempHome home;
  ProfilePaths paths = *ProfilePaths::desktop();
  FakePlatform platform;

  // Another spelling of the profile's data directory: through a link and a ".".
  ProfilePaths linked_paths() const {
    const auto link = home.path() / "linked-data";
    std::filesystem::create_directory_symlink(paths.data_dir, link);
    ProfilePaths other = paths;
    other.data_dir = link / ".";
    return other;
  }
  std::shared_ptr<PlatformSession> session_over(const ProfilePaths& over) const {
    return std::make_shared<PlatformSession>(std::string(kPlatformClientId), std::make_shared<FileAuthStore>(over));
  }
};

TEST(SharedRefreshLock, TwoSessionsOverOneFileSendOneRefresh) {
  struct Case {
    const char* name;
    std::int64_t lifetime;  // of the stored sign-in
    bool expire_at_platform;
  };
  const Case cases[] = {
      {"both restore an expiring sign-in", 30, false},
      {"both meet a 401 with the same access token", 3600, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SharedFile file;
    const auto issued = file.platform.issue_tokens();
    ASSERT_TRUE(FileAuthStore(file.paths)
                    .save_auth({issued.access_token, issued.refresh_token, unix_now() + c.lifetime, "user-1", "li"}));
    if (c.expire_at_platform) file.platform.expire_access_tokens();
    // The first refresh is still on its way back when the second session needs one.
    file.platform.delay_token_replies(400ms);
    auto first = file.session_over(file.paths);
    auto second = file.session_over(file.linked_paths());

    auto agents = [&](PlatformSession& session) {
      return session.send_authorized_request(file.platform.base_url(), [&](std::string_view token) {
        http::Request request;
        request.url = file.platform.base_url() + "/users/me/agents";
        request.headers.push_back(bearer_header(token));
        return request;
      });
    };
    tl::expected<http::Response, RequestError> first_answer = tl::unexpected(RequestError{});
    std::jthread first_call([&] { first_answer = agents(*first); });
    for (int i = 0; i < 2000 && file.platform.refresh_count() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(file.platform.refresh_count(), 1u);
    auto second_answer = agents(*second);
    first_call.join();

    for (const auto* answer : {&first_answer, &second_answer}) {
      ASSERT_TRUE(*answer) << (*answer).error().message;
      EXPECT_EQ((*answer)->status, 200);
    }
    EXPECT_EQ(file.platform.refresh_count(), 1u);
    std::size_t token_posts = 0;
    for (const auto& request : file.platform.requests()) token_posts += request.path == "/token" ? 1 : 0;
    EXPECT_EQ(token_posts, 1u);
    // The stored pair is the live one: a refresh with it still works.
    file.platform.delay_token_replies(0ms);
    auto again = first->refresh_auth_inner(file.platform.base_url(), true);
    EXPECT_TRUE(again) << again.error();
  }
}

}  // namespace
}  // namespace kestro::core::testing
