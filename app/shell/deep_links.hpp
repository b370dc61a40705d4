#pragma once
// Links of the application's own scheme: the one operation every link ends in (logged without its
// query, passed whole to the page, a sign-in callback also stored and the window brought back) and
// the listener of the deep-link plug-in's "deep-link://new-url" events.
#include <string>
#include <string_view>

#include "platform/desktop/app.hpp"

namespace kestro::shell {

class ProfileStore;

inline constexpr std::string_view kDeepLinkTarget = "app.deep_link";
inline constexpr std::string_view kDeepLinkReceivedEvent = "deep-link-received";
inline constexpr std::string_view kDeepLinkPrefix = "kestro-assistant://";
inline constexpr std::string_view kAuthCallbackPrefix = "kestro-assistant://auth";

// Byte prefix tests, letter case significant.
bool is_deep_link(std::string_view text);
bool is_auth_callback(std::string_view link);

// The link up to its first "?": the query carries the sign-in code and state.
std::string_view loggable_link(std::string_view link);

// Never fails: failures end in a log line.
void handle_deep_link_url(desktop::App& app, ProfileStore& store, const std::string& link);

// The payload must be a JSON array of absolute URLs, or the whole event is ignored.
void handle_deep_link_event(desktop::App& app, ProfileStore& store, std::string_view payload);

}  // namespace kestro::shell
