#pragma once
// A downloaded update package, kept in a temporary file beside the program it is to replace, the
// very file the install renames over the program once its signature verified: memory stays small
// whatever the package's size. The file belongs to its object: it goes when the object goes, unless
// it was installed. A file left by a process that was killed is removed at the next start.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kestro::desktop::updater {

// A file's bytes, mapped read-only for as long as the object lives.
class MappedBytes {
 public:
  MappedBytes(const void* data, std::size_t size) : data_(data), size_(size) {}
  ~MappedBytes();
  MappedBytes(const MappedBytes&) = delete;
  MappedBytes& operator=(const MappedBytes&) = delete;
  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  const void* data_;
  std::size_t size_;
};

class PackageFile {
 public:
  // A new, empty file ".<program name>.update-<n>.<pid>.tmp" (mode 0600) beside `executable`.
  static tl::expected<std::unique_ptr<PackageFile>, std::string> create(const std::filesystem::path& executable);
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  tl::expected<void, std::string> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }
  // The whole package as written so far.
  tl::expected<std::unique_ptr<MappedBytes>, std::string> map() const;
  // Flushed, given the program's permission bits and renamed over it: the old program stays whole
  // until the new one is. Afterwards the file is the program's, and nothing is removed.
  tl::expected<void, std::string> install_over(const std::filesystem::path& executable);

 private:
  PackageFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

  int fd_;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
  bool installed_ = false;
};

// Removes the package files beside `executable` that a process left behind: this one before it was
// started anew, or one that is no longer running.
void remove_leftover_packages(const std::filesystem::path& executable);

}  // namespace kestro::desktop::updater
