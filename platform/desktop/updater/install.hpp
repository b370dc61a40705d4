#pragma once
// Replacing the installed program. On Linux the installed program is the application's executable
// itself: it can be replaced in place when its directory is writable by the user and no package
// manager owns it.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kestro::desktop::updater {

// The running program's path, read once, on the first call (at start-up): after a replacement
// /proc/self/exe no longer names the file at that path.
const tl::expected<std::filesystem::path, std::string>& running_executable();

// Whether the path lies where a package manager installs programs (system prefixes, snaps, flatpaks).
bool package_managed(const std::filesystem::path& executable);

// Whether `executable` may be replaced in place: not package-managed, and a test directory
// ".<name>.<pid>.update-write-test" can be created (and is removed again) beside it.
bool in_place_update_supported(const std::filesystem::path& executable, int pid);

// Replaces the file with `bytes`, keeping its permission bits, through a package file beside it
// (package_file.hpp), so the old program stays whole until the new one is.
tl::expected<void, std::string> replace_program(const std::filesystem::path& executable, std::string_view bytes);

}  // namespace kestro::desktop::updater
