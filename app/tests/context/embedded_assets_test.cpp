/*
 * Checks the compressed page tables: their order, their decoding, the script hash, and how the
 * framework's resolver serves them. One shared routine runs the same checks over a small fixture
 * page and over the real page. The fixture is also compared byte for byte with its source files,
 * which the real page is not. A last test feeds damaged streams to the decoder.
 */
#include "app/context/embedded_assets.hpp"

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "platform/desktop/assets.hpp"

namespace kestro::app {

// Declared outside the unnamed namespace, so that it has external linkage and can bind to the
// generated definition.
const EmbeddedAssetData& fixture_page_assets();  // generated from tests/context/fixture_page

namespace {

// Four characters for every started group of three bytes: a 32-byte digest gives 4 * (34 / 3) =
// 44. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator, and
// leaves it out of the returned length.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// Gives the hash in the form of a content security policy source, single quotes included.
std::string sha256_hash(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, length) + "'";
}

// Binary mode and stream-buffer iterators keep every byte, line ends and spaces included. A file
// that cannot be opened gives an empty vector, which then fails the comparison in the caller.
std::vector<std::uint8_t> fixture_file(const std::string& relative) {
  std::ifstream in(std::filesystem::path(KESTRO_FIXTURE_PAGE_DIR) / relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The checks every page build must pass, for the tests' own page and for the real one.
void expect_sound_table(const EmbeddedAssetData& data) {
  const EmbeddedAssetTable table(data);
  // Guards the fixed indexes below. A fatal assertion leaves this helper only; the calling test
  // carries on after it.
  ASSERT_EQ(table.iterate().size(), 3u);
  EXPECT_EQ(table.iterate()[0].path, "/index.html");
  EXPECT_EQ(table.iterate()[1].path, data.script_path);
  EXPECT_EQ(table.iterate()[2].path, data.style_path);
  for (const auto& entry : table.iterate()) {
    ASSERT_FALSE(entry.stored.empty());
    // One brotli stream whose header says a 22-bit window (WBITS code 5 after the leading 1 bit).
    EXPECT_EQ(entry.stored[0] & 0x0F, 0x0B) << entry.path;
    const auto decoded = table.get(entry.path);
    ASSERT_TRUE(decoded) << entry.path;
    EXPECT_EQ(decoded->size(), entry.decoded_size) << entry.path;
  }
  // Dereferenced without a check because the loop above has already asserted that each path
  // decodes.
  const auto document = text_of(*table.get("/index.html"));
  // The quotes make the match cover the whole path, so a longer name that merely contains it does
  // not count.
  EXPECT_NE(document.find("\"" + std::string(data.script_path) + "\""), std::string::npos);
  EXPECT_NE(document.find("\"" + std::string(data.style_path) + "\""), std::string::npos);

  const auto script = table.get(data.script_path);
  ASSERT_TRUE(script);
  // Recomputed over the decoded script, the text a browser would hash, not over the stored brotli
  // bytes.
  EXPECT_EQ(data.script_hash, sha256_hash(*script));
  // 8 characters of opening quote and prefix, 44 of base64 and a closing quote make 53.
  EXPECT_EQ(data.script_hash.size(), 53u);
  EXPECT_EQ(table.script_hashes("/index.html"), std::vector<std::string>{std::string(data.script_hash)});

  // Served through the framework's resolver: names, types and the document for everything else.
  struct Case {
    std::string request;
    std::string served;
    std::string mime;
  };
  // The resolver reports the served path without the leading slash.
  const std::string script_name = std::string(data.script_path).substr(1);
  const std::string style_name = std::string(data.style_path).substr(1);
  // Page routes such as /dashboard/models and broken percent escapes such as %ZZ both fall back to
  // the document, while the script and the style keep their own types.
  const std::vector<Case> cases = {
      {"/", "index.html", "text/html"},
      {"", "index.html", "text/html"},
      {"/index.html", "index.html", "text/html"},
      {"/index", "index.html", "text/html"},
      {"/dashboard/models", "index.html", "text/html"},
      {"/%E0%A4%A", "index.html", "text/html"},
      {"/%ZZ", "index.html", "text/html"},
      {std::string(data.script_path), script_name, "text/javascript"},
      {std::string(data.style_path), style_name, "text/css"},
  };
  for (const auto& c : cases) {
    const auto served = desktop::serve_asset(table, c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->path, c.served) << c.request;
    EXPECT_EQ(served->mime_type, c.mime) << c.request;
  }
  // Compares sizes after serving, so the resolver must hand out decoded bytes, not stored ones.
  EXPECT_EQ(desktop::serve_asset(table, data.script_path)->bytes.size(), table.iterate()[1].decoded_size);
  EXPECT_EQ(desktop::serve_asset(table, data.style_path)->bytes.size(), table.iterate()[2].decoded_size);
}

TEST(EmbeddedAssetTable, FixturePageRoundTrips) {
  const auto& data = fixture_page_assets();
  EXPECT_EQ(data.script_path, "/assets/index-Fx1tUre8.js");
  EXPECT_EQ(data.style_path, "/assets/index-Qs9pL2aB.css");
  expect_sound_table(data);
  const EmbeddedAssetTable table(data);
  for (const auto* name : {"index.html", "assets/index-Fx1tUre8.js", "assets/index-Qs9pL2aB.css"}) {
    EXPECT_EQ(table.get(name), fixture_file(name)) << name;  // with or without the leading "/"
    EXPECT_EQ(table.get(std::string("/") + name), fixture_file(name)) << name;
  }
  // The script spans several 4 KiB buffers both ways.
  EXPECT_GT(table.iterate()[1].stored.size(), 8192u);
  // The table itself has no fallback, unlike serve_asset: an unknown name, another letter case or
  // a bare directory finds nothing.
  EXPECT_FALSE(table.get("/missing.js"));
  EXPECT_FALSE(table.get("/INDEX.HTML"));
  EXPECT_FALSE(table.get("/assets/"));
}

TEST(EmbeddedAssetTable, RealPageBuild) { expect_sound_table(embedded_page_assets()); }

TEST(BrotliDecode, RefusesDamagedStreams) {
  const auto& entry = fixture_page_assets().entries[1];
  std::vector<std::uint8_t> stored(entry.stored.begin(), entry.stored.end());
  // Shows that the untouched copy decodes, so the refusals below come from the damage.
  ASSERT_TRUE(brotli_decode(stored));

  auto truncated = stored;
  truncated.resize(truncated.size() / 2);
  EXPECT_FALSE(brotli_decode(truncated));

  // One byte after the end of a complete stream is enough for a refusal.
  auto trailing = stored;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing));

  auto damaged = stored;
  damaged[0] = 0xFF;
  damaged[1] ^= 0x5A;
  const auto result = brotli_decode(damaged);
  // Altered bytes may still happen to form a valid stream, so either a refusal or a wrong size is
  // accepted.
  EXPECT_TRUE(!result || result->size() != entry.decoded_size);

  // Empty input is an error, not an empty result.
  EXPECT_FALSE(brotli_decode({}));
}

}  // namespace
}  // namespace kestro::app
