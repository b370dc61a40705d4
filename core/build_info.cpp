#include "build_info.hpp"

namespace kestro::build_info {

std::string_view platform_api_base() { return KESTRO_PLATFORM_API_BASE; }
std::string_view release_base() { return KESTRO_RELEASE_BASE; }
std::string_view app_version() { return KESTRO_APP_VERSION; }

}  // namespace kestro::build_info
