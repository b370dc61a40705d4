/*
 * Points a test at a throwaway home by changing environment variables, and supplies helpers to
 * write and inspect files. The constructor saves the five variables before overriding them; the
 * destructor puts them back, then deletes both folders. The environment belongs to the whole
 * process, so overlapping instances must be destroyed in reverse order of creation.
 */
#include "tests/support/temp_home.hpp"

#include <sys/stat.h>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestro::testing {
namespace {
// The runtime directory too: the single-instance socket of one test must not meet another's.
const char* const kVariables[5] = {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"};
}  // namespace

TempHome::TempHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestro-home-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable string and afterwards
  // holds the real folder name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  for (int i = 0; i < 5; ++i) {
    // An unset variable stays nullopt, which lets the destructor unset it instead of leaving it
    // empty.
    if (const char* value = std::getenv(kVariables[i])) saved_[i] = value;
  }
  setenv("HOME", path_.c_str(), 1);
  setenv("XDG_DATA_HOME", (path_ / ".local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (path_ / ".local/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (path_ / ".cache").c_str(), 1);
  // Beside the home, not in it: tests count what the home holds.
  std::string runtime = (std::filesystem::temp_directory_path() / "kestro-run-XXXXXX").string();
  if (mkdtemp(runtime.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  runtime_ = runtime;
  setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
}

TempHome::~TempHome() {
  for (int i = 0; i < 5; ++i) {
    if (saved_[i]) {
      setenv(kVariables[i], saved_[i]->c_str(), 1);
    } else {
      unsetenv(kVariables[i]);
    }
  }
  // The error_code overloads keep a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  std::filesystem::remove_all(runtime_, ignored);
}

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Set after the stream has closed, so the umask does not narrow the mode and a read-only one
  // does not block the write.
  chmod(path.c_str(), mode);
}

int file_mode(const std::filesystem::path& path) {
  // The mask drops the file type bits: a regular file's 0100600 comes back as 0600.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return -1;
  return static_cast<int>(info.st_mode & 07777);
}

}  // namespace kestro::testing
