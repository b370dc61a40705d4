/*
 * Checks the id, encoding, digest and random-byte helpers against a fixed shape, known vectors
 * and, where the output is random, length and distinctness.
 */
#include "platform/ids/ids.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace {
using namespace kestro::ids;

TEST(Uuid, IsVersion4LowerCaseHyphenatedAndDistinct) {
  // The fixed 4 is the version digit. [89ab] is the variant: its top two bits are 10, which leaves
  // just those four digits.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  // A set drops repeats, so any duplicate id would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Base64Url, MatchesRfc4648VectorsWithoutPadding) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // The last input splits into the six-bit groups 62, 63, 62, 63, which covers both characters
  // that differ from plain base64.
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "-_-_"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url(c.input), c.expected) << c.input;
}

TEST(Sha256, KnownDigestsAndPkceChallenge) {
  EXPECT_EQ(hex_lower(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_lower(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 7636 appendix B.
  EXPECT_EQ(base64url(sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(RandomBytes, GivesTheRequestedLength) {
  EXPECT_EQ(random_bytes(0).size(), 0u);
  EXPECT_EQ(random_bytes(32).size(), 32u);
  EXPECT_NE(random_bytes(32), random_bytes(32));
}

}  // namespace
