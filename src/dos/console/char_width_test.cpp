// The cells of Unicode characters in names, and the end of a name that
// fits a number of cells.
#include "dos/console/char_width.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(CharWidthTest, CellsOfCharacters) {
  EXPECT_EQ(CharColumns(U'a'), 1);
  EXPECT_EQ(CharColumns(U'\u00e9'), 1);
  EXPECT_EQ(CharColumns(U'\u65e5'), 2);  // CJK
  EXPECT_EQ(CharColumns(U'\uac00'), 2);  // Hangul
  EXPECT_EQ(CharColumns(U'\uff21'), 2);  // full-width A
  EXPECT_EQ(CharColumns(U'\U0001F600'), 2);
  EXPECT_EQ(CharColumns(U'\u0301'), 0);  // combining acute
  EXPECT_EQ(CharColumns(U'\u2500'), 1);  // box drawing
  EXPECT_TRUE(IsControlCodePoint(U'\u0085'));
  EXPECT_FALSE(IsControlCodePoint(U'\u00a0'));
}

TEST(CharWidthTest, DecodesOnlyValidMultibyteSequences) {
  char32_t cp = 0;
  EXPECT_EQ(DecodeMultibyteAt("\xE6\x97\xA5", 0, cp), 3u);
  EXPECT_EQ(cp, U'\u65e5');
  EXPECT_EQ(DecodeMultibyteAt("a", 0, cp), 0u);
  EXPECT_EQ(DecodeMultibyteAt("\xE6\x97", 0, cp), 0u);  // cut short
  EXPECT_EQ(DecodeMultibyteAt("\xC0\x80", 0, cp), 0u);  // overlong
  EXPECT_EQ(DecodeMultibyteAt("\xF0\x9F\x98\x80", 0, cp), 4u);
  EXPECT_EQ(cp, U'\U0001F600');
}

TEST(CharWidthTest, NameColumnsAndTail) {
  const std::string name = "ab\xE6\x97\xA5\xE6\x9C\xAC.\x82";  // a b 日 本 . é(CP437)
  EXPECT_EQ(NameColumns(name), 8);
  EXPECT_EQ(NameTail(name, 8), name);
  EXPECT_EQ(NameTail(name, 7), name.substr(1));
  EXPECT_EQ(NameTail(name, 5), name.substr(5));  // not half of 日
  EXPECT_EQ(NameTail(name, 4), name.substr(5));
  EXPECT_EQ(NameTail(name, 3), name.substr(8));
  EXPECT_EQ(NameTail(name, 0), "");
  EXPECT_EQ(NameTail("xe\xCC\x81z", 1), "z");  // a mark goes with its letter
}

}  // namespace
}  // namespace morv
