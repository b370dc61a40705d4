/*
 * Covers the decision whether a program file can be updated in place, the replacement itself, and
 * the lookup of the running executable. The file tests work in a temporary home and look at the
 * directory as well as the result, since a probe or temporary file would otherwise stay beside the
 * program.
 */
#include "platform/desktop/updater/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.hpp"

namespace kestro::desktop::updater {
namespace {

TEST(InstallTest, PackageManagedLocations) {
  // None of these files needs to exist; the path alone decides. "/opt/../usr/bin/app" counts only
  // if the ".." is resolved first.
  for (const char* path : {"/usr/bin/app", "/usr/lib/app/app", "/bin/app", "/opt/../usr/bin/app", "/snap/app/1/app",
                           "/var/lib/flatpak/app/x/app", "/nix/store/abc-app/bin/app"}) {
    EXPECT_TRUE(package_managed(path)) << path;
  }
  // /usr/local is an exception within /usr, and a "usr" further down the path does not count.
  for (const char* path : {"/usr/local/bin/app", "/opt/app/app", "/home/user/.local/bin/app", "/home/user/usr/app"}) {
    EXPECT_FALSE(package_managed(path)) << path;
  }
}

TEST(InstallTest, InPlaceWhenTheDirectoryIsWritableAndLeavesNothingBehind) {
  kestro::testing::TempHome home;
  const auto dir = home.path() / "apps";
  const auto program = dir / "kestro-assistant";
  kestro::testing::write_bytes(program, "program", 0755);
  // The number stands for a process id and becomes part of the probe's name, so different
  // processes do not collide.
  EXPECT_TRUE(in_place_update_supported(program, 4242));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // A left-over test directory of the same process id makes the test fail.
  std::filesystem::create_directory(dir / ".kestro-assistant.4242.update-write-test");
  EXPECT_FALSE(in_place_update_supported(program, 4242));
  EXPECT_TRUE(in_place_update_supported(program, 4243));

  if (::geteuid() != 0) {  // root writes anywhere
    ::chmod(dir.c_str(), 0555);
    // EXPECT lets the test continue on failure, so the mode is put back and the temporary home can
    // be deleted.
    EXPECT_FALSE(in_place_update_supported(program, 4243));
    ::chmod(dir.c_str(), 0755);
  }
  EXPECT_FALSE(in_place_update_supported("/usr/bin/kestro-assistant", 4242));
}

TEST(InstallTest, ReplacesTheProgramKeepingItsMode) {
  kestro::testing::TempHome home;
  const auto program = home.path() / "app";
  kestro::testing::write_bytes(program, "old", 0750);
  ASSERT_TRUE(replace_program(program, "new program"));
  EXPECT_EQ(kestro::testing::read_bytes(program), "new program");
  EXPECT_EQ(kestro::testing::file_mode(program), 0750);
  // Replacing needs an existing program; it does not create one.
  EXPECT_FALSE(replace_program(home.path() / "missing", "x"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "missing"));
}

TEST(InstallTest, TheRunningExecutableIsReadOnce) {
  const auto& first = running_executable();
  ASSERT_TRUE(first);
  // Compares addresses, not paths: both calls must return the same stored object.
  EXPECT_EQ(&first, &running_executable());
  EXPECT_TRUE(std::filesystem::exists(*first));
}

}  // namespace
}  // namespace kestro::desktop::updater
