#pragma once
// Minisign Ed25519 signatures, as the updater checks packages with them.
//
// Public key: an "untrusted comment:" line, then base64 of "Ed", an 8-byte key id and the 32-byte key.
// Signature: an "untrusted comment:" line; base64 of the algorithm ("ED": the signature covers the
// BLAKE2b-512 hash of the file; "Ed": the whole file), the key id and the 64-byte signature; a
// "trusted comment:" line; base64 of a 64-byte global signature over the signature and the trusted
// comment, so the comment cannot be edited either.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kestro::desktop::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Either form is accepted: the key file's text, or base64 of it (as the configuration holds it).
tl::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// Likewise the signature file's text, or base64 of it (as the release manifest holds it).
tl::expected<Signature, std::string> parse_signature(std::string_view text);

// Succeeds only when the key ids match and both the signature over the data and the global signature
// over the trusted comment verify.
tl::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);

}  // namespace kestro::desktop::updater
