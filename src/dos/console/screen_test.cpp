// The screen model on its own: where the cursor is left at the end, the
// rows as bytes for plain output, and names in UTF-8 with wide characters.
#include "dos/console/screen.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

ScreenRecord TextAt(int row, int column, int attr) {
  ScreenRecord s;
  s.Row = static_cast<std::int16_t>(row);
  s.Column = static_cast<std::int16_t>(column);
  s.TextAttribute = static_cast<std::int16_t>(attr);
  return s;
}

std::pair<int, int> EndOf(const ScreenModel& m, int terminal_rows) {
  int row = 0, column = 0;
  m.EndCursor(terminal_rows, row, column);
  return {row, column};
}

TEST(ScreenModelTest, EndCursorBelowTheLastUsedRowUntilTheCursorIsPlaced) {
  ScreenModel m;
  EXPECT_EQ(EndOf(m, 25), std::make_pair(1, 1));  // nothing written
  m.PrintAt("x", TextAt(15, 40, 0x1E));
  EXPECT_EQ(EndOf(m, 25), std::make_pair(16, 1));
  m.PrintAt(" ", TextAt(18, 1, 0x1E));  // a blank in colour counts
  EXPECT_EQ(EndOf(m, 25), std::make_pair(19, 1));
  m.PrintAt("x", TextAt(25, 80, 0x07));
  EXPECT_EQ(EndOf(m, 25), std::make_pair(25, 1));  // clamped to the screen
  EXPECT_EQ(EndOf(m, 22), std::make_pair(22, 1));  // and to the terminal
  m.MoveCursor(20, 5);
  EXPECT_EQ(EndOf(m, 25), std::make_pair(20, 5));
  m.MoveCursor(0, 99);
  EXPECT_EQ(EndOf(m, 25), std::make_pair(1, 80));
  m.Clear();
  EXPECT_EQ(EndOf(m, 25), std::make_pair(1, 1));  // Clear placed it
}

TEST(ScreenModelTest, RowBytesWithoutTrailingBlanksAndNuls) {
  ScreenModel m;
  EXPECT_EQ(m.RowBytes(3), "");
  m.PrintAt(std::string("\xC9 ab \0 ", 7), TextAt(3, 2, 0x1E));
  EXPECT_EQ(m.RowBytes(3), " \xC9 ab");
  EXPECT_EQ(m.RowBytes(0), "");
  EXPECT_EQ(m.RowBytes(26), "");
  EXPECT_EQ(m.RowText(26), "");
}

TEST(ScreenModelTest, NameTextShowsUtf8OneCharacterPerCell) {
  ScreenModel m;
  // "\u00e9" (two bytes) and the Japanese "\u65e5\u672c" (wide, two cells
  // each) between ASCII, then a lone byte that is not UTF-8.
  m.PrintNameAt("a\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC.\x82", TextAt(4, 10, 0x1E));
  EXPECT_EQ(m.CellAt(4, 10).ch, 'a');
  EXPECT_EQ(m.CellAt(4, 11).cp, U'\u00e9');
  EXPECT_EQ(m.CellAt(4, 12).cp, U'\u65e5');
  EXPECT_EQ(m.CellAt(4, 13).cp, kWideTail);
  EXPECT_EQ(m.CellAt(4, 14).cp, U'\u672c');
  EXPECT_EQ(m.CellAt(4, 15).cp, kWideTail);
  EXPECT_EQ(m.CellAt(4, 16).ch, '.');
  EXPECT_EQ(m.CellAt(4, 17), (ScreenCell{0x82, 0x1E, 0}));  // CP437 e-acute
  EXPECT_EQ(m.CellAt(4, 18), ScreenCell{});
  EXPECT_EQ(m.RowTextTrimmed(4), "         a\u00e9\u65e5\u672c.\u00e9");
  EXPECT_EQ(m.CellAt(4, 15).attr, 0x1E);
}

TEST(ScreenModelTest, CodePage437TextIsNeverReadAsUtf8) {
  ScreenModel m;
  m.PrintAt("\xC9\xBB", TextAt(2, 2, 0x1E));  // a valid UTF-8 pair
  EXPECT_EQ(m.CellAt(2, 2), (ScreenCell{0xC9, 0x1E, 0}));
  EXPECT_EQ(m.CellAt(2, 3), (ScreenCell{0xBB, 0x1E, 0}));
}

TEST(ScreenModelTest, WideCharacterInTheLastColumnGoesToTheNextRow) {
  ScreenModel m;
  m.PrintNameAt("x\xE6\x97\xA5y", TextAt(11, 79, 0x1E));
  EXPECT_EQ(m.CellAt(11, 79).ch, 'x');
  EXPECT_EQ(m.CellAt(11, 80), (ScreenCell{' ', 0x1E, 0}));
  EXPECT_EQ(m.CellAt(12, 1).cp, U'\u65e5');
  EXPECT_EQ(m.CellAt(12, 2).cp, kWideTail);
  EXPECT_EQ(m.CellAt(12, 3).ch, 'y');
  // A narrow character fits in the last column.
  m.PrintNameAt("\xC3\xA9z", TextAt(13, 80, 0x1E));
  EXPECT_EQ(m.CellAt(13, 80).cp, U'\u00e9');
  EXPECT_EQ(m.CellAt(14, 1).ch, 'z');
}

TEST(ScreenModelTest, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  ScreenModel m;
  const std::string two_wide = "\xE6\x97\xA5\xE6\x9C\xAC";  // 4 cells
  m.PrintNameAt(two_wide, TextAt(5, 10, 0x1E));
  m.PrintAt("A", TextAt(5, 11, 0x07));  // the tail of the first
  EXPECT_EQ(m.CellAt(5, 10), (ScreenCell{' ', 0x1E, 0}));
  EXPECT_EQ(m.CellAt(5, 11), (ScreenCell{'A', 0x07, 0}));
  EXPECT_EQ(m.CellAt(5, 12).cp, U'\u672c');
  m.PrintAt("B", TextAt(5, 12, 0x07));  // the head of the second
  EXPECT_EQ(m.CellAt(5, 12), (ScreenCell{'B', 0x07, 0}));
  EXPECT_EQ(m.CellAt(5, 13), (ScreenCell{' ', 0x1E, 0}));
  // A wide character written one cell to the right of another.
  m.PrintNameAt(two_wide, TextAt(6, 10, 0x1E));
  m.PrintNameAt("\xE6\x97\xA5", TextAt(6, 11, 0x1E));
  EXPECT_EQ(m.CellAt(6, 10).ch, ' ');
  EXPECT_EQ(m.CellAt(6, 10).cp, 0u);
  EXPECT_EQ(m.CellAt(6, 11).cp, U'\u65e5');
  EXPECT_EQ(m.CellAt(6, 12).cp, kWideTail);
  EXPECT_EQ(m.CellAt(6, 13), (ScreenCell{' ', 0x1E, 0}));
  m.Clear();
  EXPECT_EQ(m.CellAt(6, 11), ScreenCell{});
}

TEST(ScreenModelTest, ZeroWidthMarksLeftOutControlsReplaced) {
  ScreenModel m;
  // "e" + combining acute, then the C1 control U+0085.
  m.PrintNameAt("e\xCC\x81x\xC2\x85y", TextAt(7, 1, 0x1E));
  EXPECT_EQ(m.RowTextTrimmed(7), "ex\uFFFDy");
}

}  // namespace
}  // namespace morv
