/*
 * Looks up embedded files by path and unpacks them on request. get() brings the path into the
 * table's form, scans the entries in order and passes the first match to brotli_decode(), which
 * streams it through two fixed buffers into a new vector. Nothing unpacked is kept, so each call
 * decodes again.
 */
#include "app/context/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace kestro::app {

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Only a first guess to save early reallocations; the vector grows past it as output arrives.
  out.reserve(stored.size());
  std::array<std::uint8_t, 4096> input{};
  std::array<std::uint8_t, 4096> output{};
  std::size_t offset = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();
  while (true) {
    // Refills only once the decoder has used up the buffer, since refilling earlier would
    // overwrite unread input. An entry of 10,000 bytes arrives as 4096, 4096 and 1808.
    if (available_in == 0 && offset < stored.size()) {
      available_in = std::min(input.size(), stored.size() - offset);
      std::copy_n(stored.data() + offset, available_in, input.data());
      offset += available_in;
      next_in = input.data();
    }
    std::size_t available_out = output.size();
    std::uint8_t* next_out = output.data();
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Runs before the result is examined, because the call that reports success can also deliver
    // the last bytes.
    out.insert(out.end(), output.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one stream.
      if (available_in != 0 || offset != stored.size()) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // Without this exit the loop would spin forever on a cut-off stream. An empty entry ends here
    // on the first pass. When the decoder wants more output room instead, the loop simply goes
    // round with an emptied output buffer.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && available_in == 0 && offset == stored.size()) {
      return std::nullopt;  // truncated
    }
  }
}

// An unknown path and an entry that fails to decode give the same empty result. "index.html" is
// looked up as "/index.html".
std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view path) const {
  std::string key;
  if (!path.starts_with('/')) key = "/";
  key += path;
  for (const auto& entry : data_.entries) {
    if (entry.path == key) return brotli_decode(entry.stored);
  }
  return std::nullopt;
}

std::vector<std::string> EmbeddedAssetTable::script_hashes(std::string_view document_path) const {
  (void)document_path;  // no document of this page has inline scripts of its own
  return {std::string(data_.script_hash)};
}

}  // namespace kestro::app
