/*
 * Checks that a restarted program receives its own path as its sole argument, and that a failed
 * restart is reported to the caller. The test binary serves as its own subject: a forked child
 * executes it again with environment variables set, and a static initializer then acts out the
 * stages before main. The result comes back through a file and the exit status.
 */
#include "platform/desktop/restart.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.hpp"

namespace kestro::desktop {
namespace {

// The restart is seen from inside: this test program, started by the test with a launch's arguments,
// restarts itself before any test runs, and the restarted program writes down its own arguments.
constexpr const char* kProbeFile = "KESTRO_RESTART_PROBE_FILE";
// Unset in an ordinary run, "started" in the child's first run, "restarted" after the restart.
constexpr const char* kProbeStage = "KESTRO_RESTART_PROBE_STAGE";

// The kernel lists the arguments here with a NUL after each one, so their boundaries stay visible.
std::string own_arguments() { return kestro::testing::read_bytes("/proc/self/cmdline"); }

// Runs during static initialization, before the test framework sees the arguments. In a probe
// process it ends in _exit, so no test runs there.
const bool probe_ran = [] {
  const char* file = std::getenv(kProbeFile);
  const char* stage = std::getenv(kProbeStage);
  if (file == nullptr || stage == nullptr) return false;
  // The stage must change before the restart, since the environment is inherited and the new
  // program would otherwise restart again. Exit status 3 means that restart_program returned.
  if (std::string_view(stage) == "started") {
    ::setenv(kProbeStage, "restarted", 1);
    (void)restart_program(std::filesystem::read_symlink("/proc/self/exe"));
    ::_exit(3);
  }
  kestro::testing::write_bytes(file, own_arguments());
  ::_exit(0);
}();

// Runs this program with `args` as a launch's arguments and answers what the restarted program had.
std::string arguments_after_restart(const std::vector<std::string>& args, const std::filesystem::path& out) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setenv(kProbeFile, out.c_str(), 1);
    ::setenv(kProbeStage, "started", 1);
    // execv needs a null-terminated array of pointers; the strings remain owned by `args`, which
    // outlives the call.
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(self.c_str(), argv.data());
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Status 4 means the first execv failed, 3 that the restart did.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return kestro::testing::read_bytes(out);
}

TEST(Restart, TheProgramStartsAgainWithItsPathAlone) {
  ASSERT_FALSE(probe_ran);
  kestro::testing::TempHome home;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // One argument and its NUL: anything left over from the launch would make the recorded bytes
  // longer.
  const std::string path_alone = self + '\0';
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"a sign-in callback", {"kestro-assistant", "kestro-assistant://auth?code=used-code&state=s"}},
      {"several links", {"/opt/kestro/kestro-assistant", "kestro-assistant://a", "kestro-assistant://b"}},
      {"no argument", {"kestro-assistant"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = home.path() / "arguments";
    // Removes the previous case's result, so that old output cannot pass for this one.
    std::filesystem::remove(out);
    EXPECT_EQ(arguments_after_restart(c.args, out), path_alone);
  }
}

TEST(Restart, AProgramThatCannotBeStartedIsReported) {
  kestro::testing::TempHome home;
  // Failure comes back as text with the system's error number, and the calling process goes on
  // running.
  EXPECT_EQ(restart_program(home.path() / "missing"), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestro::desktop
