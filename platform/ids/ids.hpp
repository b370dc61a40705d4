#pragma once
// Identifiers and digests: random UUIDs (v4) from the OS's CSPRNG, URL-safe Base64 without padding,
// SHA-256, lower-case hex.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestro::ids {

// `count` bytes from the operating system's CSPRNG. The process aborts if the OS cannot supply them:
// no caller could continue safely with predictable bytes.
std::string random_bytes(std::size_t count);

// A random version-4 UUID, hyphenated and lower-case ("1b4e28ba-2fa1-41d2-883f-0016d3cca427").
std::string new_uuid_v4();

// RFC 4648 section 5 alphabet ("-" and "_"), no "=" padding.
std::string base64url(std::string_view bytes);

// The 32-byte SHA-256 digest of `bytes` (raw, not hex).
std::string sha256(std::string_view bytes);

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);

}  // namespace kestro::ids
