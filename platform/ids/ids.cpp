/*
 * Draws random bytes from the operating system and turns byte strings into UUIDs, URL-safe Base64,
 * SHA-256 digests and hex. The functions share no state and pass raw bytes in std::string, zero
 * bytes included, so results must be handled by size and not as C strings. A UUID is sixteen
 * random bytes put through the hex encoder. A failed getrandom call or digest is not reported to
 * the caller: the process prints a line and aborts.
 */
#include "platform/ids/ids.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#if defined(__APPLE__)
#include <stdlib.h>  // arc4random_buf
#else
#include <sys/random.h>
#endif

namespace kestro::ids {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
#if defined(__APPLE__)
  arc4random_buf(out.data(), out.size());
#else
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // carries on from what is already filled.
  std::size_t filled = 0;
  while (filled < count) {
    ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fputs("getrandom failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
#endif
  return out;
}

std::string new_uuid_v4() {
  std::string bytes = random_bytes(16);
  // The high four bits become the version, 4, and the top two bits of byte 8 the variant, binary
  // 10: 0xFF turns into 0x4F here and into 0xBF there.
  bytes[6] = static_cast<char>((static_cast<unsigned char>(bytes[6]) & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((static_cast<unsigned char>(bytes[8]) & 0x3F) | 0x80);
  std::string hex = hex_lower(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to the exact unpadded length: 1, 2 and 3 bytes give 2, 3 and 4 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One or two left-over bytes are filled up with zero bits; the single byte 0xFF gives "_w".
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
  }
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // Only a broken OpenSSL installation fails here; a wrong digest would be worse than stopping.
    std::fputs("SHA-256 digest failed\n", stderr);
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string hex_lower(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Plain char may be signed, and a byte from 0x80 up would then index below the table.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace kestro::ids
