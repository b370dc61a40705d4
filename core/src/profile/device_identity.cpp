#include "profile/device_identity.hpp"

#include <unistd.h>
#include <climits>
#include <vector>

#include "platform/fs/fs.hpp"
#include "platform/text/trim.hpp"

namespace kestro::core {
namespace {

std::optional<std::string> host_name() {
#if defined(HOST_NAME_MAX)
  std::vector<char> buffer(HOST_NAME_MAX + 1, '\0');
#else
  std::vector<char> buffer(256, '\0');
#endif
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace

const char* profile_platform_name() {
#if defined(__APPLE__)
  return "macOS";
#else
  return "Linux";
#endif
}

std::string build_profile_device_name_for_host(const std::optional<std::string>& host) {
  const std::string platform = profile_platform_name();
  if (!host || !fs::is_valid_utf8(*host)) return platform + " 设备";
  std::string_view trimmed = text::trim(*host);
  if (trimmed.empty()) return platform + " 设备";
  return platform + " - " + std::string(trimmed);
}

std::string build_profile_device_name() { return build_profile_device_name_for_host(host_name()); }

}  // namespace kestro::core
