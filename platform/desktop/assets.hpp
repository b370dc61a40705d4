#pragma once
// Serving the application's embedded pages: the application supplies an AssetSource (its compiled-in
// files); the framework maps each request path of its own scheme to one of them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestro::desktop {

class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decoded bytes of the file at path ("/index.html"; a path without the leading "/" gets one),
  // or nothing when no such file exists.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view path) const = 0;
};

struct ServedAsset {
  std::string path;  // the file that answered, as looked up ("index.html", "assets/x.js")
  std::string mime_type;
  std::vector<std::uint8_t> bytes;
  bool fallback = false;  // the request named no file; the document answered instead
};

// Percent-decoding of a URL path; nothing when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

// "text/html", "text/javascript", "text/css", ... by the file name's extension.
std::string_view mime_type_for(std::string_view path);

// One trailing "/" and one leading "/" dropped, percent-decoded, "" read as "index.html"; then the path,
// the path + ".html" and the path + "/index.html" are tried in turn. A path that names no file, or cannot
// be decoded, is answered with "index.html" (a single-page document serves every route); nothing only
// when even that file is missing.
std::optional<ServedAsset> serve_asset(const AssetSource& source, std::string_view request_path);

}  // namespace kestro::desktop
