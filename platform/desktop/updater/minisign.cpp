/*
 * Parses minisign public keys and signatures and checks package bytes against them with libsodium.
 * Both parsers go the same way: file_text undoes an outer base64 layer if there is one, lines_of
 * splits the text, and fixed sizes and tags are checked before any bytes are copied into the
 * result. verify then takes the two parsed values and stops at the first check that fails.
 */
#include "platform/desktop/updater/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <sodium.h>

namespace kestro::desktop::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Unlike kUntrusted this includes the space after the colon: the prefix is cut off by its length,
// and what remains must be exactly the text that the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 0 on success and 1 when it already ran, so only a negative result is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> base64_variant(std::string_view text, int variant) {
  // Four characters hold three bytes; the extra three leave room for an unpadded rest. Ten
  // characters decode to 7 bytes and get a buffer of 2 * 3 + 3 = 9.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot decode and may still
  // report success, so the end must be compared to refuse trailing text.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end, variant) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Standard base64, with or without its padding.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  if (auto padded = base64_variant(text, sodium_base64_VARIANT_ORIGINAL)) return padded;
  return base64_variant(text, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

// The file's text: as given when it starts with its comment line, else decoded from base64.
std::optional<std::string> file_text(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64(text);
  if (!decoded) return std::nullopt;
  return std::string(decoded->begin(), decoded->end());
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final newline adds no empty line, since the rest is then empty: "a\nb\n" gives two lines,
  // "a\n\nb" gives three. The views point into the caller's text, which must outlive them.
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_bytes(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in, std::size_t from) {
  // Does no bounds check: the caller must have made sure that `in` holds at least from + N bytes.
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from), N, out.begin());
}

}  // namespace

tl::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const auto file = file_text(text);
  const auto lines = file ? lines_of(*file) : std::vector<std::string_view>{};
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
    return tl::unexpected(std::string("the public key is not in the minisign format"));
  }
  const auto raw = base64(lines[1]);
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return tl::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  }
  PublicKey key;
  copy_bytes(key.key_id, *raw, 2);
  copy_bytes(key.key, *raw, 10);
  return key;
}

tl::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto file = file_text(text);
  const auto lines = file ? lines_of(*file) : std::vector<std::string_view>{};
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return tl::unexpected(std::string("the signature is not in the minisign format"));
  }
  const auto raw = base64(lines[1]);
  const auto global = base64(lines[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The sizes are tested here
  // because the copies below rely on them.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'D' && (*raw)[1] != 'd') || !global ||
      global->size() != 64) {
    return tl::unexpected(std::string("the signature is not an Ed25519 minisign signature"));
  }
  Signature signature;
  signature.prehashed = (*raw)[1] == 'D';
  copy_bytes(signature.key_id, *raw, 2);
  copy_bytes(signature.signature, *raw, 10);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_bytes(signature.global_signature, *global, 0);
  return signature;
}

tl::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  if (!sodium_ready()) return tl::unexpected(std::string("the signature library could not be initialised"));
  // The id is only a label that tells a wrong key from a bad signature; the proof is in the two
  // checks below.
  if (signature.key_id != key.key_id) {
    return tl::unexpected(std::string("the package was signed with another key than the configured one"));
  }
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t length = data.size();
  if (signature.prehashed) {
    // The full 64-byte output without a key is what the "ED" form signs. From here `bytes` and
    // `length` describe the hash instead of the package.
    crypto_generichash(hash.data(), hash.size(), bytes, data.size(), nullptr, 0);
    bytes = hash.data();
    length = hash.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), bytes, length, key.key.data()) != 0) {
    return tl::unexpected(std::string("the package's signature does not verify"));
  }
  // The signed message is the 64 raw signature bytes followed directly by the comment text,
  // without its prefix or line end.
  std::string global(signature.signature.begin(), signature.signature.end());
  global += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()), global.size(),
                                  key.key.data()) != 0) {
    return tl::unexpected(std::string("the signature's trusted comment does not verify"));
  }
  return {};
}

}  // namespace kestro::desktop::updater
