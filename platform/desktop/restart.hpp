#pragma once
// Starting the program anew in this process, as the run loop's restart does once it has ended.
#include <filesystem>
#include <string>

namespace kestro::desktop {

// Replaces this process with the program at `executable` (by path: after an update replaced the
// program, the path names the new one), started with that path as its only argument: a launch's
// arguments are links, handled once already (a sign-in callback carries its code). Descriptors are
// close-on-exec. Returns only when the program could not be started, with the reason.
std::string restart_program(const std::filesystem::path& executable);

}  // namespace kestro::desktop
