/*
 * Pins down the text helpers byte by byte: checking and repairing UTF-8, trimming white space, and
 * cutting to a byte limit. Non-ASCII input is spelled as byte escapes, so ill-formed sequences
 * reach the helpers exactly as written. The longer tests run through tables, with a scoped trace
 * to tell which row failed.
 */
#include <gtest/gtest.h>

#include "text.h"

namespace qorv {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

TEST(Utf8, ValidityAndReplacementOfIllFormedSequences) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A lead byte with a valid but unfinished continuation gets one mark for the whole piece, as
  // with E2 82. F4 90 80 80 gets four, because 90 may not follow F4 and each byte then stands
  // alone. Literals such as "a\xFF" "b" are split because the hex escape would otherwise take in
  // the b.
  const std::vector<Utf8Case> cases = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", false, "a" + r + "b"},
      {"\xC0\xAF", false, r + r},               // overlong lead byte
      {"\xE0\x80\xAF", false, r + r + r},       // overlong three-byte form
      {"\xED\xA0\x80", false, r + r + r},       // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", false, r},                   // cut short: one replacement
      {"\xE2\x82" "x", false, r + "x"},
      {"\xF0\x9F\x98", false, r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy);
  }
}

TEST(TrimTrailingWhitespace, RemovesAsciiAndUnicodeSpaceAtTheEndOnly) {
  EXPECT_EQ(trim_trailing_whitespace("  a b \t\n\r\v\f "), "  a b");
  // U+3000 and U+2028, followed by a plain space.
  EXPECT_EQ(trim_trailing_whitespace("x\xE3\x80\x80\xE2\x80\xA8 "), "x");
  EXPECT_EQ(trim_trailing_whitespace(" \n "), "");
  // A character that merely ends in a space-like byte is kept.
  EXPECT_EQ(trim_trailing_whitespace("\xC3\xA0"), "\xC3\xA0");
}

TEST(TrimWhitespace, RemovesAsciiAndUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(trim_whitespace("\xE2\x80\x83 \t a b \xC2\xA0\n"), "a b");
  EXPECT_EQ(trim_whitespace("\xE3\x80\x80"), "");
  // U+0085, the next-line control character, counts as white space too.
  EXPECT_EQ(trim_whitespace("\xC2\x85x\xC2\x85"), "x");
}

TEST(CutText, KeepsWholeUtf8SequencesAndMarksWhatWasDropped) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  const std::string euro = "\xE2\x82\xAC";
  // The limit counts bytes of kept text, without the marker. "ab", the euro sign and "cd" make 7
  // bytes: limit 4 falls inside the sign, so 2 are kept and 5 dropped, while limit 5 keeps the
  // sign and drops 2.
  const Case cases[] = {
      {"short", 5, "short"},
      {"longer", 4, "long \xE2\x80\xA6 [2 more bytes dropped]"},
      {"ab" + euro + "cd", 4, "ab \xE2\x80\xA6 [5 more bytes dropped]"},  // not through the euro sign
      {"ab" + euro + "cd", 5, "ab" + euro + " \xE2\x80\xA6 [2 more bytes dropped]"},
      {"a\xFF\xFF" "bc", 2, "a\xFF \xE2\x80\xA6 [3 more bytes dropped]"},  // ill-formed bytes are cut like others
      {"", 0, ""},
      {"x", 0, " \xE2\x80\xA6 [1 more byte dropped]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(cut_text(c.text, c.limit), c.cut);
  }
}

}  // namespace
}  // namespace qorv
