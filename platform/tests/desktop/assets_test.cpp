/*
 * Exercises asset lookup, percent decoding and MIME selection without touching the disk. An
 * in-memory source stands in for the packaged files, and serve_asset is asked for one request path
 * after another. Each answer is compared by served path, body, MIME type and fallback flag, so a
 * right body found under a wrong name still fails.
 */
#include "platform/desktop/assets.hpp"

#include <map>

#include <gtest/gtest.h>

namespace kestro::desktop {
namespace {

class MapSource final : public AssetSource {
 public:
  explicit MapSource(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  // Keys in the map begin with "/", but a caller may ask without it: "about.html" is looked up as
  // "/about.html". A path that is absent gives nullopt, which is distinct from a file that exists
  // with no bytes.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const override {
    std::string key{path};
    if (!key.starts_with('/')) key.insert(0, "/");
    const auto found = files_.find(key);
    if (found == files_.end()) return std::nullopt;
    // Copies the text, so the caller owns its bytes and the const map stays unchanged between
    // requests.
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }

 private:
  std::map<std::string, std::string> files_;
};

std::string text_of(const ServedAsset& asset) { return {asset.bytes.begin(), asset.bytes.end()}; }

TEST(ServeAsset, ResolvesRequestPaths) {
  const MapSource source({{"/index.html", "doc"},
                          {"/assets/app-1.js", "script"},
                          {"/assets/app-1.css", "style"},
                          {"/about.html", "about"},
                          {"/guide/index.html", "guide"},
                          {"/中文 页.html", "unicode"}});
  // `served` has no leading "/", unlike the source's keys. `fallback` is true only where the
  // document stands in for a path that did not resolve; "/" also serves index.html, but as a
  // direct hit.
  struct Case {
    const char* request;
    const char* served;
    const char* body;
    const char* mime;
    bool fallback;
  };
  const Case cases[] = {
      {"/", "index.html", "doc", "text/html", false},
      {"", "index.html", "doc", "text/html", false},
      {"/index.html", "index.html", "doc", "text/html", false},
      {"index.html", "index.html", "doc", "text/html", false},
      {"/assets/app-1.js", "assets/app-1.js", "script", "text/javascript", false},
      {"/assets/app-1.css", "assets/app-1.css", "style", "text/css", false},
      {"/about", "about.html", "about", "text/html", false},         // + ".html"
      {"/guide/", "guide/index.html", "guide", "text/html", false},  // trailing "/" dropped, + "/index.html"
      {"/guide", "guide/index.html", "guide", "text/html", false},
      {"/%E4%B8%AD%E6%96%87%20%E9%A1%B5", "中文 页.html", "unicode", "text/html", false},
      {"/assets/%61pp-1.js", "assets/app-1.js", "script", "text/javascript", false},
      {"/settings/models", "index.html", "doc", "text/html", true},  // a route of the page
      {"/assets/missing.js", "index.html", "doc", "text/html", true},
      {"/%zz", "index.html", "doc", "text/html", true},     // malformed escape
      {"/abc%4", "index.html", "doc", "text/html", true},   // truncated escape
      {"/%FF%FE", "index.html", "doc", "text/html", true},  // not UTF-8 once decoded
      {"//", "index.html", "doc", "text/html", false},      // "/" once the trailing one is dropped
  };
  for (const auto& c : cases) {
    auto served = serve_asset(source, c.request);
    // Stops before the dereferences below, which need a value.
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(text_of(*served), c.body) << c.request;
    EXPECT_EQ(served->mime_type, c.mime) << c.request;
    EXPECT_EQ(served->fallback, c.fallback) << c.request;
  }
}

TEST(ServeAsset, NothingWithoutADocument) {
  // With no /index.html there is nothing to fall back to, so an unknown path yields no asset at
  // all, while a file that exists is still served.
  const MapSource source(std::map<std::string, std::string>{{"/assets/app.js", "script"}});
  EXPECT_FALSE(serve_asset(source, "/nothing"));
  ASSERT_TRUE(serve_asset(source, "/assets/app.js"));
}

TEST(PercentDecode, Escapes) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  // Lower-case hex digits count too, and three escapes join into one character, so UTF-8 can only
  // be judged on the decoded bytes.
  EXPECT_EQ(percent_decode("%e4%b8%ad"), "中");
  // "+" stays as it is; turning it into a space belongs to form encoding, not to paths.
  EXPECT_EQ(percent_decode("plain+text"), "plain+text");
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%2"));
  EXPECT_FALSE(percent_decode("%g0"));
  // C0 AF would carry the bits of 0x2F, a "/", in two bytes where UTF-8 allows only one.
  EXPECT_FALSE(percent_decode("%C0%AF"));     // overlong form
  EXPECT_FALSE(percent_decode("%ED%A0%80"));  // surrogate
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(mime_type_for("index.html"), "text/html");
  EXPECT_EQ(mime_type_for("assets/index-a.js"), "text/javascript");
  EXPECT_EQ(mime_type_for("assets/index-a.css"), "text/css");
  // The dot belongs to the directory, not to the file name, so there is no extension and the
  // generic type applies.
  EXPECT_EQ(mime_type_for("assets.d/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace kestro::desktop
