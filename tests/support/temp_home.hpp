#pragma once
// A temporary HOME for one test: HOME and the XDG directories point inside it, so no test
// touches a real profile; the old environment comes back and the folder is removed afterwards.
#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

namespace kestro::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path runtime_;  // XDG_RUNTIME_DIR
  std::optional<std::string> saved_[5];
};

// The whole content of a file (empty when it cannot be read).
std::string read_bytes(const std::filesystem::path& path);
// Writes `bytes` to `path`, creating parent folders, with the given mode.
void write_bytes(const std::filesystem::path& path, const std::string& bytes, mode_t mode = 0644);
// The permission bits of a file (for example 0600), or -1 when it does not exist.
int file_mode(const std::filesystem::path& path);

}  // namespace kestro::testing
