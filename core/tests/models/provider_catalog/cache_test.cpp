/*
 * Checks the on-disk copy of the provider catalog: where it lies, when it is used instead of the
 * built-in catalog, and how it is written. Loading has no error result, so each unusable file must
 * show up as the built-in catalog. Files live in a temporary directory made anew for each test
 * that touches the disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "models/provider_catalog.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using kestro::core::builtin_provider_catalog;
using kestro::core::load_cached_or_builtin;
using kestro::core::provider_catalog_cache_path;
using kestro::testing::read_bytes;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;

// Two providers are stored but one is loaded, because the parser drops the id `custom`.
constexpr std::string_view kCached =
    R"({"version":1,"updated_at":"cached","providers":[{"id":"c","name":"C","api_type":"openai_completions",)"
    R"("base_url":"https://c.example"},{"id":"custom","name":"x","api_type":"openai_completions","base_url":"u"}]})";

std::string window(const kestro::core::ProviderCatalog& catalog) { return kestro::json::window_text(catalog); }

TEST(ProviderCatalogCache, PathIsInTheGivenDirectory) {
  EXPECT_EQ(provider_catalog_cache_path("/cache/base"), std::filesystem::path("/cache/base/provider-catalog.json"));
}

TEST(ProviderCatalogCache, LoadsAParsableCacheElseTheBuiltinCatalog) {
  TempHome home;
  const auto path = provider_catalog_cache_path(home.path() / "cache");
  const std::string builtin = window(builtin_provider_catalog());
  EXPECT_EQ(window(load_cached_or_builtin(path)), builtin) << "missing file";

  write_bytes(path, std::string(kCached));
  auto cached = load_cached_or_builtin(path);
  EXPECT_EQ(cached.updated_at, "cached");
  ASSERT_EQ(cached.providers.size(), 1u) << "the cached text goes through the same filters";
  EXPECT_EQ(cached.providers[0].id, "c");

  // In order: empty, cut off, wrong version, a byte that UTF-8 does not allow, and a complete
  // document followed by a lone UTF-8 lead byte.
  const std::string bad[] = {
      "", "{\"version\":1", R"({"version":2})", "{\"version\":1,\"updated_at\":\"\xff\"}", "{\"version\":1} \xc3",
  };
  for (const auto& bytes : bad) {
    write_bytes(path, bytes);
    EXPECT_EQ(window(load_cached_or_builtin(path)), builtin) << bytes;
  }
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_EQ(window(load_cached_or_builtin(path)), builtin) << "a directory in the file's place";
}

TEST(ProviderCatalogCache, WriteCreatesDirectoriesAndKeepsTheBytes) {
  TempHome home;
  const auto path = home.path() / "a" / "b" / "provider-catalog.json";
  // The odd spacing would be lost if the text were parsed and written again, so equal bytes prove
  // a plain copy.
  const std::string body = "{ \"version\" : 1 ,\n\"x\":\"\xe4\xb8\xad\" }";
  ASSERT_TRUE(kestro::core::provider_catalog::write_json_file(path, body));
  EXPECT_EQ(read_bytes(path), body);
  ASSERT_TRUE(kestro::core::provider_catalog::write_json_file(path, "{}"));
  EXPECT_EQ(read_bytes(path), "{}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "no temporary left";

  // A regular file stands where the parent directory should be, so the directory cannot be created
  // and the write reports false.
  write_bytes(home.path() / "file", "x");
  EXPECT_FALSE(kestro::core::provider_catalog::write_json_file(home.path() / "file" / "provider-catalog.json", "{}"));
}

}  // namespace
