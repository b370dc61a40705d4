#pragma once
// A sign-in of the fake platform stored in the desktop profile's auth.json, as a finished browser
// sign-in leaves it.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "app/tests/shell/support/shell_harness.hpp"
#include "tests/support/fake_platform.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::shell::testing {

// Live tokens of `platform` for user-1 ("Ann"); answers the stored record.
inline nlohmann::json store_platform_sign_in(kestro::testing::FakePlatform& platform,
                                             std::int64_t expires_at = 4'000'000'000LL) {
  auto tokens = platform.issue_tokens();
  nlohmann::json auth = {{"access_token", tokens.access_token},
                         {"refresh_token", tokens.refresh_token},
                         {"expires_at", expires_at},
                         {"user_id", "user-1"},
                         {"username", "Ann"}};
  kestro::testing::write_bytes(desktop_paths().data_dir / "auth.json", nlohmann::json{{"auth", auth}}.dump(), 0600);
  return auth;
}

}  // namespace kestro::shell::testing
