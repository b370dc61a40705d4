/*
 * Keeps a package in a temporary file from creation to installation. A PackageFile owns both the
 * descriptor and the name: append writes through the descriptor, map shows the same file's bytes
 * for checking, and install_over renames it onto the program. Until that rename succeeds,
 * destroying the object deletes the file. remove_leftover_packages finds files of the same naming
 * scheme that no destructor reached.
 */
#include "platform/desktop/updater/package_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"

namespace kestro::desktop::updater {
namespace {

std::string errno_text(std::string_view what) { return fmt::format("{}: {}", what, fs::os_error_text(errno)); }

// ".<program name>.update-" then a serial; the temporary-file naming adds ".<pid>.tmp".
std::string package_prefix(const std::filesystem::path& executable) {
  return fmt::format(".{}.update-", executable.filename().string());
}

}  // namespace

MappedBytes::~MappedBytes() {
  // An empty package is represented without a mapping, so there is nothing to unmap.
  if (size_ > 0) ::munmap(const_cast<void*>(data_), size_);
}

tl::expected<std::unique_ptr<PackageFile>, std::string> PackageFile::create(const std::filesystem::path& executable) {
  static std::atomic<std::uint64_t> serial{0};
  // Sharing the program's directory keeps the later rename within one file system, which rename
  // requires. The serial keeps several packages of one process apart.
  const auto path = executable.parent_path() /
                    fmt::format("{}{}.{}.tmp", package_prefix(executable), ++serial, static_cast<long>(::getpid()));
  // O_EXCL refuses a name that already exists, a symbolic link included, so the file is always a
  // new one.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tl::unexpected(errno_text(path.string()));
  return std::unique_ptr<PackageFile>(new PackageFile(fd, path));
}

PackageFile::~PackageFile() {
  ::close(fd_);
  if (!installed_) ::unlink(path_.c_str());
}

tl::expected<void, std::string> PackageFile::append(std::string_view bytes) {
  if (auto written = fs::write_all(fd_, bytes); !written) return tl::unexpected(written.error());
  size_ += bytes.size();
  return {};
}

tl::expected<std::unique_ptr<MappedBytes>, std::string> PackageFile::map() const {
  // mmap rejects a length of zero, so an empty package gets an empty view instead.
  if (size_ == 0) return std::make_unique<MappedBytes>(nullptr, 0);
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (data == MAP_FAILED) return tl::unexpected(errno_text("mapping the package"));
  return std::make_unique<MappedBytes>(data, size_);
}

tl::expected<void, std::string> PackageFile::install_over(const std::filesystem::path& executable) {
  struct stat info {};
  if (::stat(executable.c_str(), &info) != 0) {
    return tl::unexpected(fmt::format("the installed program cannot be read: {}", fs::os_error_text(errno)));
  }
  if (::fchmod(fd_, info.st_mode & 0777) != 0) return tl::unexpected(errno_text("the update could not be installed"));
  // The contents must reach storage before the rename; otherwise a crash could leave the program's
  // name on an incomplete file.
  if (auto flushed = fs::flush_to_storage(fd_); !flushed) {
    return tl::unexpected(fmt::format("the update could not be installed: {}", flushed.error()));
  }
  if (::rename(path_.c_str(), executable.c_str()) != 0)
    return tl::unexpected(errno_text("the update could not be installed"));
  // Set as soon as the rename succeeded: the temporary name is gone, and the destructor must not
  // unlink it.
  installed_ = true;
  fs::sync_directory(executable.parent_path());
  return {};
}

void remove_leftover_packages(const std::filesystem::path& executable) {
  const std::string prefix = package_prefix(executable);
  for (const auto& file : fs::list_temp_files(executable.parent_path())) {
    if (!file.target.starts_with(prefix)) continue;
    // A file bearing this process's own id is removed too, since a restart by exec keeps the id.
    // This therefore has to run before the current run creates a package.
    if (file.pid != std::uint64_t(::getpid()) && fs::process_alive(file.pid)) continue;
    ::unlink(file.path.c_str());
  }
}

}  // namespace kestro::desktop::updater
