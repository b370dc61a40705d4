/*
 * Covers reading UTF-8 that may be ill-formed, cutting it at a byte limit, and trimming Unicode
 * white space. Ill-formed bytes are ordinary input here: lossy decoding replaces them, while
 * cutting and trimming pass them through.
 */
#include "platform/text/utf8.hpp"

#include <gtest/gtest.h>

#include "platform/text/trim.hpp"

namespace {
using kestro::text::is_valid_utf8;
using kestro::text::lossy_utf8;

TEST(Utf8, LossyDecodingReplacesEachMaximalIllFormedSubpart) {
  // U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // E2 82 is a correct start of a three-byte sequence, so both bytes share one replacement. After
  // ED only 80 to 9F may follow, so in ED A0 80 each byte is replaced alone. Literals are split
  // where a hex digit follows, as "\xFFb" would read on into the b.
  const Case cases[] = {
      {"plain", "plain"},
      {"岚序", "岚序"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82"
       "a",
       r + "a"},                            // a cut-off sequence is one replacement
      {"\xE2\x82", r},                      // also at the end of the input
      {"\xC0\xAF", r + r},                  // overlong lead bytes never start a sequence
      {"\xED\xA0\x80", r + r + r},          // surrogates
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    // Text is valid exactly when lossy decoding leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Utf8, StepReportsSequencesCutOffByTheEnd) {
  auto step = kestro::text::utf8_step("\xF0\x9F\x98", 0);
  EXPECT_FALSE(step.valid);
  EXPECT_TRUE(step.truncated);
  EXPECT_EQ(step.length, 3u);
  // The "a" already breaks the sequence, so more input could not complete it and it does not count
  // as truncated.
  EXPECT_FALSE(kestro::text::utf8_step("\xF0\x9F"
                                       "a",
                                       0)
                   .truncated);
}

TEST(Utf8, PrefixCutsNoSequenceInTwo) {
  using kestro::text::utf8_prefix;
  struct Case {
    std::string in;
    std::size_t max_bytes;
    std::string out;
  };
  // The limit counts bytes, and the cut falls back to the last whole character: "a岚序" takes 1 + 3
  // + 3 bytes, so a limit of 6 yields the first 4.
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abc", 2, "ab"},
      {"abc", 0, ""},
      {"a岚序", 3, "a"},
      {"a岚序", 4, "a岚"},
      {"a岚序", 6, "a岚"},
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"a\xFF\xFF"
       "b",
       2, "a\xFF"},  // an ill-formed byte is one character
      {"a\xFF\xFF"
       "b",
       3, "a\xFF\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_prefix(c.in, c.max_bytes), c.out) << c.in << " " << c.max_bytes;
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  using kestro::text::trim;
  EXPECT_EQ(trim("\u3000\t a b \u00A0\u2029"), "a b");
  EXPECT_EQ(trim("\u200B x"), "\u200B x");  // zero-width space is not White_Space
  EXPECT_EQ(trim("\xFF "), "\xFF");
  EXPECT_TRUE(kestro::text::is_blank(" \u2028\u205F"));
  // The soft hyphen is usually invisible but is not White_Space either.
  EXPECT_FALSE(kestro::text::is_blank("\u00AD"));
}
}  // namespace
