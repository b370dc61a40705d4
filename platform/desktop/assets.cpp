/*
 * Turns the path of a page request into the bytes and MIME type of an embedded file. serve_asset
 * drives the rest: it decodes with percent_decode, asks the AssetSource for candidate names and
 * labels the hit through mime_type_for. Nothing is kept between calls.
 */
#include "platform/desktop/assets.hpp"

#include "platform/text/hex.hpp"
#include "platform/text/utf8.hpp"

#include <array>
#include <utility>

namespace kestro::desktop {
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must exist: "%41" passes with i = 0 and size 3, while "%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = text::hex_digit_value(text[i + 1]);
    const int low = text::hex_digit_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the joined bytes, since one character may span several escapes, as in "%C3%A9".
  if (!text::is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string_view mime_type_for(std::string_view path) {
  // Cutting to the last segment first keeps a directory's dot from counting: "v1.2/readme" has no
  // extension and gets the octet-stream default.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "json") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "wasm") return "application/wasm";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetSource& source, std::string_view request_path) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  if (const auto decoded = percent_decode(raw)) {
    std::string_view relative = *decoded;
    if (relative.starts_with('/')) relative.remove_prefix(1);
    const std::string path = relative.empty() ? std::string("index.html") : std::string(relative);
    // The request "/docs/" tries "docs", "docs.html" and "docs/index.html"; the type comes from
    // the name that hit, so docs.html is sent as text/html.
    const std::array<std::string, 3> candidates = {path, path + ".html", path + "/index.html"};
    for (const auto& candidate : candidates) {
      if (auto bytes = source.get(candidate)) {
        return ServedAsset{candidate, std::string{mime_type_for(candidate)}, std::move(*bytes), false};
      }
    }
  }
  if (auto bytes = source.get("index.html")) {
    return ServedAsset{"index.html", std::string{mime_type_for("index.html")}, std::move(*bytes), true};
  }
  return std::nullopt;
}

}  // namespace kestro::desktop
