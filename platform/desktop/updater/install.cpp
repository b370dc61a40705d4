/*
 * Finds the running executable, decides whether it may be replaced where it lies, and puts new
 * bytes in its place. in_place_update_supported first asks package_managed, then tries a real
 * write in the directory. replace_program runs a PackageFile through create, append and
 * install_over; an early return destroys the package, which unlinks its temporary file.
 */
#include "platform/desktop/updater/install.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "platform/desktop/updater/package_file.hpp"
#include "platform/fs/fs.hpp"

namespace kestro::desktop::updater {

const tl::expected<std::filesystem::path, std::string>& running_executable() {
  // A failed read is kept too: the static is initialised once, so later calls get the same error.
  static const auto path = []() -> tl::expected<std::filesystem::path, std::string> {
    std::error_code error;
    auto read = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
      return tl::unexpected(fmt::format("the running program's path is unknown: {}", fs::os_error_text(error)));
    return read;
  }();
  return path;
}

bool package_managed(const std::filesystem::path& executable) {
  static constexpr std::array<std::string_view, 9> kManaged = {
      "/usr/", "/bin/", "/sbin/", "/lib/", "/lib64/", "/snap/", "/var/lib/flatpak/", "/app/", "/nix/store/"};
  const std::string path = executable.lexically_normal().string();
  // Must come before the loop, where "/usr/" would match as well: /usr/local/bin/app gives false,
  // /usr/bin/app gives true.
  if (path.starts_with("/usr/local/")) return false;
  for (auto prefix : kManaged) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

bool in_place_update_supported(const std::filesystem::path& executable, int pid) {
  if (package_managed(executable) || !executable.has_parent_path()) return false;
  const auto probe =
      executable.parent_path() / fmt::format(".{}.{}.update-write-test", executable.filename().string(), pid);
  // Creating an entry also fails on a read-only mount, which permission bits alone would not show.
  if (::mkdir(probe.c_str(), 0777) != 0) return false;
  std::error_code ignored;
  std::filesystem::remove(probe, ignored);
  return true;
}

tl::expected<void, std::string> replace_program(const std::filesystem::path& executable, std::string_view bytes) {
  auto package = PackageFile::create(executable);
  if (!package) return tl::unexpected(fmt::format("the update could not be installed: {}", package.error()));
  if (auto written = (*package)->append(bytes); !written) {
    return tl::unexpected(fmt::format("the update could not be installed: {}", written.error()));
  }
  return (*package)->install_over(executable);
}

}  // namespace kestro::desktop::updater
