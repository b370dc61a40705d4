/*
 * Covers reading minisign public keys and signature files, and verifying a package with them. Key
 * and signature are parsed separately and then passed to verify together with the package bytes;
 * parsing refuses malformed text, and verify refuses parts that do not belong together. The tests
 * start from files that do verify and change one byte, line or field, so that a refusal can be
 * traced to that change. Both parsers take the file's text or its base64.
 */
#include "platform/desktop/updater/minisign.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace kestro::desktop::updater {
namespace {

using testing::base64;
using testing::fixture;
using ::testing::HasSubstr;

// The signature file with one line replaced.
std::string with_line(const std::string& signature, std::size_t index, const std::string& line) {
  // A signature file has four lines: untrusted comment, signature, trusted comment and global
  // signature, at indexes 0 to 3.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < signature.size()) {
    const auto end = signature.find('\n', start);
    lines.push_back(signature.substr(start, end - start));
    // For a last line without a newline, end is npos: substr stops at the end of the text, and
    // without this break end + 1 would wrap to 0 and start over.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Throws for an index past the last line, so a wrong index cannot go unnoticed.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string flipped(std::string bytes, std::size_t at) {
  // Flipping one bit always changes the byte and keeps the length.
  bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x01);
  return bytes;
}

struct Case {
  const char* name;
  std::string key;        // file text or base64 of it
  std::string signature;  // likewise
  std::string data;
  std::string error;  // empty: verifies
};

TEST(MinisignTest, VerifiesOnlyUntouchedPackagesSignedWithTheConfiguredKey) {
  const auto key = fixture("test.pub");
  const auto prehashed = fixture("package.bin.minisig");
  const auto legacy = fixture("package.bin.legacy.minisig");
  const auto package = fixture("package.bin");
  // A prehashed signature covers a hash of the package, a legacy one the package itself. The
  // global signature covers the trusted comment, so editing that line fails although the package's
  // own signature still holds. A signature by a different key must be reported as such, not as a
  // damaged package.
  const Case cases[] = {
      {"prehashed, key as configured (base64)", base64(key), base64(prehashed), package, ""},
      {"prehashed, key and signature as file texts", key, prehashed, package, ""},
      {"legacy whole-file signature", base64(key), base64(legacy), package, ""},
      {"flipped byte at the start", key, prehashed, flipped(package, 0), "signature does not verify"},
      {"flipped byte at the end, legacy", key, legacy, flipped(package, package.size() - 1),
       "signature does not verify"},
      {"one byte more", key, prehashed, package + "x", "signature does not verify"},
      {"signed by another key", key, fixture("package.bin.other.minisig"), package, "another key"},
      {"another key configured", fixture("other.pub"), prehashed, package, "another key"},
      {"edited trusted comment", key,
       with_line(prehashed, 2, "trusted comment: timestamp:1700000000\tfile:other.bin\thashed"), package,
       "trusted comment does not verify"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed_key = parse_public_key(c.key);
    // Key and signature must parse in every case, so the expected error can come only from verify.
    ASSERT_TRUE(parsed_key) << parsed_key.error();
    auto parsed_signature = parse_signature(c.signature);
    ASSERT_TRUE(parsed_signature) << parsed_signature.error();
    auto verified = verify(*parsed_key, *parsed_signature, c.data);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << verified.error();
    } else {
      // Must hold before the error is read, as a successful result has none.
      ASSERT_FALSE(verified);
      EXPECT_THAT(verified.error(), HasSubstr(c.error));
    }
  }
}

TEST(MinisignTest, TheAlgorithmTagDecidesWhatTheSignatureCovers) {
  const auto package = fixture("package.bin");
  auto key = parse_public_key(fixture("test.pub"));
  auto legacy = parse_signature(fixture("package.bin.legacy.minisig"));
  ASSERT_TRUE(key && legacy);
  // The signature bytes stay the same and only the form they are read as changes. Verification
  // must follow this field and not try the other form when the first fails.
  legacy->prehashed = true;
  EXPECT_FALSE(verify(*key, *legacy, package));
  auto prehashed = parse_signature(fixture("package.bin.minisig"));
  prehashed->prehashed = false;
  EXPECT_FALSE(verify(*key, *prehashed, package));
}

TEST(MinisignTest, ReadsTheTwoSignatureForms) {
  auto prehashed = parse_signature(fixture("package.bin.minisig"));
  auto legacy = parse_signature(fixture("package.bin.legacy.minisig"));
  ASSERT_TRUE(prehashed && legacy);
  EXPECT_TRUE(prehashed->prehashed);
  EXPECT_FALSE(legacy->prehashed);
  // Stored without its "trusted comment: " label, and with the tabs kept, since the global
  // signature covers this exact text.
  EXPECT_EQ(prehashed->trusted_comment, "timestamp:1700000000\tfile:package.bin\thashed");
  // The key id links a signature to its key, so that verify can tell a foreign key from a changed
  // package.
  EXPECT_EQ(prehashed->key_id, parse_public_key(fixture("test.pub"))->key_id);
}

TEST(MinisignTest, RefusesGarbage) {
  const auto key = fixture("test.pub");
  const auto signature = fixture("package.bin.minisig");
  // Each text goes to both parsers. The fourth is a real key file cut off after 40 characters, the
  // last has a comment line in order but characters outside the base64 alphabet.
  for (const std::string& text : {std::string(), std::string("garbage"), base64("garbage"), key.substr(0, 40),
                                  std::string("untrusted comment: x\nRWQ!!!!\n")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_public_key(text));
    EXPECT_FALSE(parse_signature(text));
  }
  // A signature where a key is expected and the other way round.
  EXPECT_FALSE(parse_public_key(signature));
  EXPECT_FALSE(parse_signature(key));
  // A signature line of the wrong length, a global signature cut short, a missing trusted comment.
  EXPECT_FALSE(parse_signature(with_line(signature, 1, "RUT2vhg8q7GzEb4O90Ed0jRtAucE")));
  EXPECT_FALSE(parse_signature(with_line(signature, 3, "o9neEvpU3i1+InK4aPh6rxKHHSBY")));
  // The label must read "trusted comment: "; a comment under another label does not count as one.
  EXPECT_FALSE(parse_signature(with_line(signature, 2, "comment: timestamp:1700000000")));
}

}  // namespace
}  // namespace kestro::desktop::updater
