#pragma once
// The human-readable name of this device that a sign-in sends to the platform.
#include <optional>
#include <string>

namespace kestro::core {

// "macOS" or "Linux".
const char* profile_platform_name();

// "<platform> - <host>" with the machine's host name, or "<platform> 设备" when none is usable.
std::string build_profile_device_name();

// The same from a given host name (absent: the OS gave none).
std::string build_profile_device_name_for_host(const std::optional<std::string>& host);

}  // namespace kestro::core
