/*
 * Covers the parsing and ordering of versions, and the choice of a release from a manifest. The
 * choice has three outcomes: an error for a manifest that cannot be used, an empty optional when
 * nothing newer is offered, and otherwise the release. So the tests look at the outer result
 * before the optional inside it. Version order is what decides between the last two outcomes.
 */
#include "platform/desktop/updater/manifest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop/updater/version.hpp"

namespace kestro::desktop::updater {
namespace {

using ::testing::HasSubstr;

TEST(VersionTest, OrdersBySemanticVersionPrecedence) {
  // Each version orders after the one before it.
  const char* ascending[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                             "1.0.0",      "1.0.1",        "1.1.0",         "1.10.0",
                             "2.0.0"};
  // Neighbours are compared both ways round. Numeric parts compare as numbers: beta.2 comes before
  // beta.11 and 1.1.0 before 1.10.0, though text order would put beta.11 first.
  for (std::size_t i = 1; i < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i - 1]) + " < " + ascending[i]);
    auto lower = parse_version(ascending[i - 1]);
    auto higher = parse_version(ascending[i]);
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(compare_versions(*lower, *higher), 0);
    EXPECT_GT(compare_versions(*higher, *lower), 0);
  }
  // A single leading v is accepted and build metadata does not affect the order.
  EXPECT_EQ(compare_versions(*parse_version("v1.2.0+build.7"), *parse_version("1.2.0")), 0);
}

TEST(VersionTest, RefusesWhatIsNotASemanticVersion) {
  // Among the refused forms are a wrong number of components, leading zeros (also in a numeric
  // pre-release part, as in 1.2.3-01), empty identifiers such as the one between the dots of a..b,
  // and a space in front.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3-01", " 1.2.3",
                           "1.2.3+", "vv1.2.3", "-1.2.3"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
}

// A manifest in the per-platform form with linux-x86_64 as its one platform. The arguments are
// pasted in without JSON escaping, so they must hold no quotes or backslashes.
std::string manifest(std::string_view version, std::string_view url = "https://releases.test/app-1.2.0") {
  return R"({"version": ")" + std::string(version) + R"(", "notes": "n", "pub_date": "2025-01-01T00:00:00Z",
    "platforms": {"linux-x86_64": {"url": ")" +
         std::string(url) + R"(", "signature": "c2ln"}}})";
}

TEST(ManifestTest, OffersOnlyAStrictlyGreaterVersion) {
  struct Case {
    const char* offered;
    bool newer;
  };
  // The numbers decide before the pre-release part: 1.1.1-rc.1 is above 1.1.0, while 1.1.0-beta.1
  // is below it. Build metadata alone makes nothing newer.
  const Case cases[] = {{"1.1.0", false},  {"1.0.9", false},         {"1.1.0-beta.1", false},
                        {"v1.1.0", false}, {"1.1.0+build.2", false}, {"1.1.1-rc.1", true},
                        {"1.1.1", true},   {"1.2.0", true},          {"v2.0.0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    auto release = newer_release(manifest(c.offered), "1.1.0", "linux-x86_64");
    ASSERT_TRUE(release) << release.error();
    ASSERT_EQ(release->has_value(), c.newer);
    if (c.newer) {
      // The version is handed on as the manifest spells it, so "v2.0.0" keeps its v.
      EXPECT_EQ((*release)->version, c.offered);
      EXPECT_EQ((*release)->url, "https://releases.test/app-1.2.0");
      EXPECT_EQ((*release)->signature, "c2ln");
      EXPECT_EQ((*release)->notes, "n");
    }
  }
}

TEST(ManifestTest, ReadsTheFlatForm) {
  auto release =
      newer_release(R"({"version": "1.2.0", "url": "https://r.test/p", "signature": "s"})", "1.1.0", "linux-x86_64");
  ASSERT_TRUE(release && *release);
  EXPECT_EQ((*release)->url, "https://r.test/p");
}

TEST(ManifestTest, RefusesManifestsItCannotTrustOrUse) {
  struct Case {
    std::string text;
    const char* error;
  };
  // A repeated key makes the whole manifest unreadable, so the result does not hinge on which of
  // the two versions a parser would keep. A package address must be https even when the rest is in
  // order.
  const Case cases[] = {
      {"not json", "cannot be read"},
      {R"({"version": 3})", "cannot be read"},
      {R"({"version": "1.2.0", "version": "9.0.0", "url": "https://r.test/p", "signature": "s"})", "cannot be read"},
      {manifest("next"), "version is not valid"},
      {manifest("1.2.0", "http://releases.test/app"), "not https"},
      {manifest("1.2.0", "ftp://releases.test/app"), "not https"},
      {R"({"version": "1.2.0", "platforms": {"darwin-aarch64": {"url": "https://r.test/p", "signature": "s"}}})",
       "no package for linux-x86_64"},
      {R"({"version": "1.2.0", "url": "https://r.test/p"})", "no package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto release = newer_release(c.text, "1.1.0", "linux-x86_64");
    ASSERT_FALSE(release);
    // Compares a part of the message, so the wording around it can change.
    EXPECT_THAT(release.error(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace kestro::desktop::updater
