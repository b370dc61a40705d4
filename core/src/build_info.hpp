#pragma once
// Deployment settings fixed at build time (CMake cache: KESTRO_PLATFORM_API_BASE, KESTRO_RELEASE_BASE).
#include <string_view>

namespace kestro::build_info {

std::string_view platform_api_base();
std::string_view release_base();
std::string_view app_version();

}  // namespace kestro::build_info
