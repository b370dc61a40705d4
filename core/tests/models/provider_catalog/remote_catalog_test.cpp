/*
 * Checks how the provider catalog is fetched over HTTP, cached and replaced by a fallback, using a
 * local fake server and a temporary home. A usable answer is returned and its raw body stored;
 * otherwise the cached catalog is used, and without a cache the built-in one. get_provider_catalog
 * returns a catalog in each of these cases, so the tests tell the source by its `updated_at` or
 * window text. Errors are visible only one level down, in fetch_remote_catalog.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "models/provider_catalog.hpp"
#include "profile/profile_paths.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/temp_home.hpp"

namespace {
using namespace std::chrono_literals;
using kestro::core::builtin_provider_catalog;
using kestro::core::fetch_remote_catalog;
using kestro::core::get_provider_catalog;
using kestro::core::provider_catalog_cache_path;
using kestro::core::ProviderCatalog;
using kestro::testing::FakeHttpServer;
using kestro::testing::read_bytes;
using kestro::testing::Reply;
using kestro::testing::TempHome;
using kestro::testing::write_bytes;

constexpr std::string_view kPath = "/catalog/model-providers.json";

// Odd spacing and a provider the filter drops: the cache must still hold these bytes exactly.
const std::string kRemoteBody =
    "{\"version\": 1, \"updated_at\": \"remote\",\n \"providers\": [\n"
    "  {\"id\": \"custom\", \"name\": \"dropped\", \"api_type\": \"openai_completions\", \"base_url\": \"u\"},\n"
    "  {\"id\": \"r\", \"name\": \"远端\", \"api_type\": \"openai_responses\", \"base_url\": \"https://r.example\"}]} "
    " ";
// Has a different `updated_at` from the remote body, which shows where an answer came from.
const std::string kCachedBody =
    R"({"version":1,"updated_at":"cached","providers":[{"id":"c","name":"C","api_type":"openai_completions",)"
    R"("base_url":"https://c.example"}]})";

std::string window(const ProviderCatalog& catalog) { return kestro::json::window_text(catalog); }

// Members are initialised in this order, and the order matters: cache_dir is built from home and
// cache_file from cache_dir. The cache directory is only named here, not created.
struct Fixture {
  TempHome home;
  FakeHttpServer server;
  std::filesystem::path cache_dir = home.path() / "cache";
  std::filesystem::path cache_file = provider_catalog_cache_path(cache_dir);

  ProviderCatalog get() { return get_provider_catalog(cache_dir, server.url()); }
};

TEST(GetProviderCatalog, FetchesFromTheReleaseServerAndCachesTheBodyAsReceived) {
  Fixture f;
  f.server.on("GET", std::string(kPath), Reply::json(200, kRemoteBody));
  ProviderCatalog catalog = f.get();
  EXPECT_EQ(catalog.updated_at, "remote");
  ASSERT_EQ(catalog.providers.size(), 1u);
  EXPECT_EQ(catalog.providers[0].id, "r");
  // The file still holds the dropped provider and the trailing blanks, so the filter runs again
  // each time the cache is loaded.
  EXPECT_EQ(read_bytes(f.cache_file), kRemoteBody);

  auto requests = f.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kPath);
  EXPECT_EQ(requests[0].body, "");
}

TEST(GetProviderCatalog, FailedOrUnusableAnswersFallBackAndLeaveTheCacheAlone) {
  // The first reply has a usable body, so only its status rules it out. The last three arrive with
  // status 200 and fail on their content instead.
  const Reply replies[] = {
      Reply::json(500, kRemoteBody),
      Reply::json(404, ""),
      Reply::json(200, R"({"version":2,"providers":[]})"),
      Reply::json(200, "{\"version\":1,"),
      Reply::json(200, "<html>maintenance</html>"),
  };
  const std::string builtin = window(builtin_provider_catalog());
  for (const auto& reply : replies) {
    SCOPED_TRACE(std::to_string(reply.status) + " " + reply.body);
    // A new server and home for each reply, so a cache written for one row cannot answer the next.
    Fixture f;
    f.server.on("GET", std::string(kPath), reply);
    EXPECT_EQ(window(f.get()), builtin) << "no cache: the built-in catalog";
    EXPECT_FALSE(std::filesystem::exists(f.cache_file));

    write_bytes(f.cache_file, kCachedBody);
    EXPECT_EQ(f.get().updated_at, "cached");
    EXPECT_EQ(read_bytes(f.cache_file), kCachedBody);
  }
}

TEST(GetProviderCatalog, UnreachableServerFallsBack) {
  Fixture f;
  // A path without a reply gives 404, which proves the server was reachable; the fallback below is
  // then due to stop() and not to a server that never ran.
  ASSERT_TRUE(fetch_remote_catalog(f.server.url("/up")).error().ends_with("HTTP 404")) << "listening";
  f.server.stop();
  write_bytes(f.cache_file, kCachedBody);
  EXPECT_EQ(f.get().updated_at, "cached");
  EXPECT_EQ(read_bytes(f.cache_file), kCachedBody);
}

// With a file in the directory's place the cache cannot be written. That must not cost the caller
// the catalog just received.
TEST(GetProviderCatalog, CacheWriteFailureStillAnswersTheFreshCatalog) {
  Fixture f;
  write_bytes(f.cache_dir, "a file where the directory should be");
  f.server.on("GET", std::string(kPath), Reply::json(200, kRemoteBody));
  EXPECT_EQ(f.get().updated_at, "remote");
}

TEST(GetProviderCatalog, SilentServerIsGivenUpAfterAboutFiveSeconds) {
  Fixture f;
  write_bytes(f.cache_file, kCachedBody);
  Reply silent = Reply::json(200, kRemoteBody);
  // Far longer than the upper bound below, so the call can only return in time by giving up. The
  // lower bound shows that it really waited instead of failing at once. This test therefore takes
  // about five seconds.
  silent.delay = 30s;
  f.server.on("GET", std::string(kPath), silent);
  auto started = std::chrono::steady_clock::now();
  ProviderCatalog catalog = f.get();
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(catalog.updated_at, "cached");
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 8s);
  EXPECT_EQ(read_bytes(f.cache_file), kCachedBody);
}

TEST(GetDesktopProviderCatalog, CachesInTheSharedCacheDirectory) {
  TempHome home;
  FakeHttpServer server;
  server.on("GET", std::string(kPath), Reply::json(200, kRemoteBody));
  auto catalog = kestro::core::get_desktop_provider_catalog(server.url());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->updated_at, "remote");
  auto paths = kestro::core::ProfilePaths::desktop();
  ASSERT_TRUE(paths);
  // Makes sure that the desktop paths lead into the temporary home, so the test does not write to
  // the user's real cache.
  EXPECT_TRUE(paths->cache_dir.string().starts_with(home.path().string()));
  EXPECT_EQ(read_bytes(provider_catalog_cache_path(paths->cache_dir)), kRemoteBody);
}

TEST(FetchRemoteCatalog, ErrorTexts) {
  FakeHttpServer server;
  server.on("GET", "/teapot", Reply::text(418, "no"));
  // Status 204 counts as success, and its empty body is returned as an empty string; refusing such
  // a body is left to the parser.
  server.on("GET", "/ok", Reply::text(204, ""));
  Reply cut = Reply::json(200, kRemoteBody);
  // The connection ends after ten bytes of the body, so this is a transport failure despite status
  // 200.
  cut.cut_after = 10;
  server.on("GET", "/cut", cut);
  EXPECT_EQ(fetch_remote_catalog(server.url("/teapot")).error(), "供应商目录请求失败: HTTP 418");
  EXPECT_EQ(fetch_remote_catalog(server.url("/missing")).error(), "供应商目录请求失败: HTTP 404");
  EXPECT_EQ(fetch_remote_catalog(server.url("/ok")).value(), "");
  auto body = fetch_remote_catalog(server.url("/cut"));
  ASSERT_FALSE(body);
  EXPECT_FALSE(body.error().empty());
  EXPECT_EQ(body.error().find("供应商目录"), std::string::npos) << "the client's own text, unprefixed";
}

TEST(ProviderCatalogUrl, JoinsTheReleaseBaseAndThePath) {
  EXPECT_EQ(kestro::core::provider_catalog_url("https://releases.example"),
            "https://releases.example/catalog/model-providers.json");
  // More than one trailing slash is removed from the base, so the joined address has a single
  // slash before the path.
  EXPECT_EQ(kestro::core::provider_catalog_url("https://releases.example//"),
            "https://releases.example/catalog/model-providers.json");
}

}  // namespace
