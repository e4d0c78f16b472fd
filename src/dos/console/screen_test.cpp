// The screen model on its own: where the cursor is left at the end, and
// the rows as bytes for plain output.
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

}  // namespace
}  // namespace morv
