// Profile files that are not what they seem: a FIFO or a link at the file itself.
#include <sys/stat.h>

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/engine_state.hpp"
#include "models/agent_model_assignments.hpp"
#include "models/model_catalog.hpp"
#include "platform/fs/fs.hpp"
#include "profile/engine_log.hpp"
#include "profile/json_state_file.hpp"
#include "profile/sign_in_file.hpp"
#include "tests/support/temp_home.hpp"

namespace kestro::core {
namespace {

using ::testing::HasSubstr;
namespace fsys = std::filesystem;

// Each reader and the log writer over the file it opens; the result is the error text, if any.
struct Reader {
  // Only the name; the directory comes from in_log_dir when file_of builds the full path.
  const char* file;
  bool in_log_dir;
  std::function<std::optional<std::string>(const ProfilePaths&)> run;
};

// Drops the success value, so functions with different result types fit the one signature in
// Reader. An empty result means the call succeeded, which both tests count as a failure.
template <typename T>
std::optional<std::string> error_of(const tl::expected<T, std::string>& result) {
  if (result) return std::nullopt;
  return result.error();
}

const std::vector<Reader>& readers() {
  // profile.json is listed twice because two separate routes open it: the state store and the
  // plain JSON object reader.
  static const std::vector<Reader> all = {
      {"auth.json", false, [](const ProfilePaths& p) { return error_of(FileAuthStore(p).get_auth()); }},
      {"profile.json", false,
       [](const ProfilePaths& p) { return error_of(ProfileStateStore(p).get_or_create_device_id("desktop")); }},
      {"profile.json", false,
       [](const ProfilePaths& p) { return error_of(read_json_object_file(p.data_dir / "profile.json")); }},
      {"models.json", false, [](const ProfilePaths& p) { return error_of(FileModelCatalogStore(p).load()); }},
      {"agent_models.json", false,
       [](const ProfilePaths& p) { return error_of(FileAgentModelAssignmentStore(p).load()); }},
      {"engine_state.json", false, [](const ProfilePaths& p) { return error_of(FileEngineStateStore(p).load()); }},
      {"engine.log", true, [](const ProfilePaths& p) { return error_of(append_engine_log(p, "entry")); }},
  };
  return all;
}

fsys::path file_of(const ProfilePaths& paths, const Reader& reader) {
  return (reader.in_log_dir ? paths.log_dir : paths.data_dir) / reader.file;
}

TEST(ProfileFiles, AFifoIsRefusedWithoutWaitingForAWriter) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.file);
    // Each reader starts with a new home. Since profile.json occurs twice in the table, a file
    // left by the earlier entry would make the second mkfifo fail.
    kestro::testing::TempHome home;
    const auto paths = *ProfilePaths::desktop();
    const auto file = file_of(paths, reader);
    // mkfifo does not create missing parent directories.
    fsys::create_directories(file.parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Nothing ever opens the FIFO's other end, so an open that waits for a peer would hang here
    // instead of failing an expectation.
    const auto error = reader.run(paths);
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr(std::string(fs::kNotRegularFileText) + " (命名管道): " + file.string()));
  }
}

TEST(ProfileFiles, ALinkAtTheFileIsNotFollowedAndItsTargetStaysAsItWas) {
  for (const auto& reader : readers()) {
    SCOPED_TRACE(reader.file);
    kestro::testing::TempHome home;
    const auto paths = *ProfilePaths::desktop();
    const auto file = file_of(paths, reader);
    const auto elsewhere = home.path() / "elsewhere" / "target";
    // The target holds a valid JSON object, so for the JSON readers a refusal cannot be put down
    // to unreadable content.
    kestro::testing::write_bytes(elsewhere, "{}", 0600);
    fsys::create_directories(file.parent_path());
    fsys::create_symlink(elsewhere, file);
    const auto error = reader.run(paths);
    ASSERT_TRUE(error);
    EXPECT_THAT(*error, HasSubstr(std::string(fs::kNotRegularFileText) + " (符号链接): " + file.string()));
    // Matters most for the log writer, whose appended text would show up here had it gone through
    // the link.
    EXPECT_EQ(kestro::testing::read_bytes(elsewhere), "{}");
    // is_symlink looks at the link itself, so replacing it with a regular file would be noticed
    // too.
    EXPECT_TRUE(fsys::is_symlink(file));
  }
}

}  // namespace
}  // namespace kestro::core
