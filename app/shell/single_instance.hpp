#pragma once
// A second launch of the application, handed over by the single-instance plug-in: its links go to
// the deep-link handling; without links it brings the window back, unless it is the one launch to
// be ignored after an update restart that left the window hidden.
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/app.hpp"

namespace kestro::shell {

// The one instance per user is named by the application's identifier.
inline constexpr std::string_view kInstanceName = "zedera.kestro.assistant";

// The arguments that are links of our scheme, copied in their order; every other one is dropped.
std::vector<std::string> collect_deep_links(const std::vector<std::string>& args);

// Called once the set-up has registered the profile store and the lifecycle manager; the working
// directory of the launch plays no part.
void handle_second_launch(desktop::App& app, const std::vector<std::string>& args);

}  // namespace kestro::shell
