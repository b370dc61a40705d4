/*
 * Checks how a profile name is normalised and how per-user base directories become profile paths.
 * The base directory functions take a BaseDirEnvironment value, so both the macOS and the XDG
 * layout are tested on either platform, and resolve_profile_paths_for_base then adds the profile
 * part. The last test goes through the real environment instead and therefore needs TempHome.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "profile/profile_paths.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace kestro::core;

TEST(ProfileName, NormalizationTable) {
  // A rejected name is expected as "err:" plus its message, so one string covers both outcomes.
  struct Case {
    std::string_view input;
    std::string expected;
  };
  const std::string special = "err:profile 不能为空或特殊路径段";
  const std::string chars = "err:profile 只能包含字母、数字、点、下划线和短横线";
  // Trimming comes first, which is why " . " is reported as a special segment and not for its
  // spaces. Ideographic spaces (U+3000) are trimmed too. "..." passes because only one or two dots
  // have a meaning in a path, and "café" fails because letters are limited to ASCII.
  const Case cases[] = {
      {"  desktop \n", "desktop"},
      {"...", "..."},
      {"-x_1.A", "-x_1.A"},
      {"", special},
      {".", special},
      {"..", special},
      {"   ", special},
      {" . ", special},
      {"a/b", chars},
      {"a b", chars},
      {"café", chars},
      {"\u3000desktop\u3000", "desktop"},
  };
  for (const auto& c : cases) {
    auto result = normalize_profile_name(c.input);
    EXPECT_EQ(result ? *result : "err:" + result.error(), c.expected) << c.input;
  }
}

TEST(BaseDirs, MacOsLayoutOnAGivenHome) {
  BaseDirEnvironment env;
  env.home = "/Users/u";
  // Set only to show that the macOS layout takes no notice of it.
  env.xdg_data_home = "/ignored";
  auto base = macos_base_dirs(env);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->data_dir, "/Users/u/Library/Application Support/zedera.kestro.assistant");
  EXPECT_EQ(base->config_dir, base->data_dir);
  EXPECT_EQ(base->log_dir, "/Users/u/Library/Logs/zedera.kestro.assistant");
  EXPECT_EQ(base->cache_dir, "/Users/u/Library/Caches/zedera.kestro.assistant");

  auto paths = resolve_profile_paths_for_base(*base, " desktop ");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->name, "desktop");
  EXPECT_EQ(paths->data_dir, "/Users/u/Library/Application Support/zedera.kestro.assistant/profiles/desktop");
  EXPECT_EQ(paths->config_dir, paths->data_dir);
  EXPECT_EQ(paths->log_dir, "/Users/u/Library/Logs/zedera.kestro.assistant/profiles/desktop");
  // Unlike the data and log directories, the cache gets no profile part and is shared by all
  // profiles.
  EXPECT_EQ(paths->cache_dir, "/Users/u/Library/Caches/zedera.kestro.assistant");
  EXPECT_EQ(paths->lock_path, paths->data_dir / "profile.lock");

  EXPECT_EQ(macos_base_dirs(BaseDirEnvironment{}).error(), "无法解析当前用户 HOME 目录");
  env.home = "";
  // An empty home counts as set, unlike a missing one, and gives a path relative to the working
  // directory.
  EXPECT_EQ(macos_base_dirs(env)->log_dir, "Library/Logs/zedera.kestro.assistant");
}

TEST(BaseDirs, XdgLayoutWithDefaultsAndRelativeValuesIgnored) {
  BaseDirEnvironment env;
  env.home = "/home/u";
  auto defaults = xdg_base_dirs(env);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->data_dir, "/home/u/.local/share/zedera.kestro.assistant");
  EXPECT_EQ(defaults->config_dir, defaults->data_dir);
  EXPECT_EQ(defaults->log_dir, "/home/u/.local/state/zedera.kestro.assistant/logs");
  EXPECT_EQ(defaults->cache_dir, "/home/u/.cache/zedera.kestro.assistant");

  // One value of each sort: the absolute one is used, while the relative and the empty one fall
  // back to the defaults under home.
  env.xdg_data_home = "/d";
  env.xdg_state_home = "relative/state";
  env.xdg_cache_home = "";
  auto mixed = xdg_base_dirs(env);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(mixed->data_dir, "/d/zedera.kestro.assistant");
  EXPECT_EQ(mixed->log_dir, "/home/u/.local/state/zedera.kestro.assistant/logs");
  EXPECT_EQ(mixed->cache_dir, "/home/u/.cache/zedera.kestro.assistant");

  auto paths = resolve_profile_paths_for_base(*mixed, "desktop");
  EXPECT_EQ(paths->log_dir, "/home/u/.local/state/zedera.kestro.assistant/logs/profiles/desktop");

  // The data directory could still come from /d, but the state and cache values are unusable and
  // their defaults need home.
  env.home.reset();
  EXPECT_EQ(xdg_base_dirs(env).error(), "无法解析当前用户 HOME 目录");
}

TEST(BaseDirs, DesktopFollowsTheEnvironment) {
  kestro::testing::TempHome home;
  auto paths = ProfilePaths::desktop();
  ASSERT_TRUE(paths);
#if defined(__APPLE__)
  EXPECT_EQ(paths->data_dir, home.path() / "Library/Application Support/zedera.kestro.assistant/profiles/desktop");
#else
  EXPECT_EQ(paths->data_dir, home.path() / ".local/share/zedera.kestro.assistant/profiles/desktop");
  EXPECT_EQ(paths->log_dir, home.path() / ".local/state/zedera.kestro.assistant/logs/profiles/desktop");
  EXPECT_EQ(paths->cache_dir, home.path() / ".cache/zedera.kestro.assistant");
#endif
  EXPECT_FALSE(std::filesystem::exists(paths->data_dir));  // resolving creates nothing

  // Copied into a string because the pointer from getenv may not survive the unsetenv below.
  std::string saved = std::getenv("HOME");
  unsetenv("HOME");
  auto missing = ProfilePaths::desktop();
  auto lock = ProfileLock::acquire_desktop();
  // HOME is restored before the results are checked, so neither the expectations nor later tests
  // run without it.
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(missing.error(), "无法解析当前用户 HOME 目录");
  EXPECT_EQ(lock.error(), "无法解析当前用户 HOME 目录");
}

}  // namespace
