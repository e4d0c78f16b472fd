// The screen routines on a Console: PrintAt, DrawBox, MakeAttribute, the
// output cursor. Standard output is not a terminal here, so nothing is
// rendered.
#include "dos/console/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/base/cp437.h"
#include "dos/console/test_screen.h"

namespace morv {
namespace {

using testscreen::PrintText;
using testscreen::SetBox;

// gtest builds a new fixture, and so a new Console, for each test. The record must name this
// console before PrintAt or DrawBox may use it.
class ConsoleModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearScreen(console);
    screen = testscreen::RecordOn(console);
  }

  ScreenCell At(int row, int column) const { return ScreenCellAt(console, row, column); }
  std::string RowText(int row) const { return ScreenRowText(console, row); }
  // The first cells of a row as UTF-8, as long as the expected text.
  std::string RowStart(int row, const std::string& expected) const {
    // The length is in bytes, not cells: a frame character such as ╔ takes three bytes in UTF-8,
    // so cutting at a cell count would split one.
    return RowText(row).substr(0, expected.size());
  }
  // Fills the whole model with one character and attribute, bypassing
  // ClearScreen's defaults, so that untouched cells can be told apart.
  void Fill(std::uint8_t ch, std::int16_t attr) {
    // A record of its own, so that the position and colours a test has put in screen stay as they
    // are.
    ScreenRecord s = testscreen::RecordOn(console);
    // Each string is exactly one row long, so nothing wraps. The attribute must not be 0, which
    // would keep the colours already there.
    for (int r = 1; r <= kScreenRows; ++r)
      PrintText(s, r, 1, std::string(kScreenColumns, static_cast<char>(ch)), attr);
  }

  Console console;
  ScreenRecord screen;
};

// The foreground's low four bits stay in place, the background goes 16 times higher, and a
// foreground from 16 up sets the blink bit 0x80: 20 on 1 gives 4 + 0x10 + 0x80 = 0x94. Only three
// bits of the background count, so 15 acts as 7 and 8 as 0.
TEST(MakeAttributeTest, Table) {
  struct Case {
    int fg, bg, want;
  } cases[] = {
      {14, 1, 0x1E}, {4, 15, 0x74}, {7, 0, 0x07},
      {15, 7, 0x7F}, {20, 1, 0x94},  // foreground 16-31: blinking
      {31, 7, 0xFF}, {0, 8, 0x00},  {1, 9, 0x11},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MakeAttribute(static_cast<std::int16_t>(c.fg), static_cast<std::int16_t>(c.bg)),
              c.want)
        << c.fg << "," << c.bg;
}

TEST_F(ConsoleModel, PrintAtWritesCharactersAndColour) {
  PrintText(screen, 5, 10, "Hello", 0x1E);
  EXPECT_EQ(RowText(5).substr(9, 5), "Hello");
  for (int c = 10; c < 15; ++c) EXPECT_EQ(At(5, c).attr, 0x1E);
  EXPECT_EQ(At(5, 9).attr, kDefaultAttribute);
  EXPECT_EQ(At(5, 15).ch, ' ');
  EXPECT_EQ(At(5, 15).attr, kDefaultAttribute);
}

TEST_F(ConsoleModel, PrintAtWrapsToColumnOneOfTheNextRow) {
  std::string text;
  for (int i = 0; i < 90; ++i) text += static_cast<char>('A' + i % 26);
  PrintText(screen, 11, 4, text, 0x74);
  // Columns 4..80 hold the first 77 characters, row 12 the other 13.
  EXPECT_EQ(RowText(11).substr(3), text.substr(0, 77));
  EXPECT_EQ(RowText(12).substr(0, 13), text.substr(77));
  EXPECT_EQ(At(12, 13).attr, 0x74);
  EXPECT_EQ(At(12, 14).attr, kDefaultAttribute);
  EXPECT_EQ(At(11, 3).attr, kDefaultAttribute);
  // The record keeps what the caller set.
  EXPECT_EQ(screen.Row, 11);
  EXPECT_EQ(screen.Column, 4);
}

TEST_F(ConsoleModel, PrintAtWrapsAtScreenColumns) {
  // The wrap width comes from the record, not from the model's own width: abc fills columns 38 to
  // 40, column 41 stays blank and de starts row 4.
  screen.ScreenColumns = 40;
  PrintText(screen, 3, 38, "abcde", 0x1E);
  EXPECT_EQ(RowText(3).substr(37, 3), "abc");
  EXPECT_EQ(At(3, 41).ch, ' ');
  EXPECT_EQ(RowText(4).substr(0, 2), "de");
}

TEST_F(ConsoleModel, PrintAtPastTheLastRowIsDropped) {
  // Columns 75 to 80 take 012345; the remaining 6789 would belong to a row below the model.
  PrintText(screen, kScreenRows, 75, "0123456789", 0x1E);
  EXPECT_EQ(RowText(kScreenRows).substr(74), "012345");
  EXPECT_EQ(At(1, 1).ch, ' ');  // no scrolling, no wrap to the top
}

TEST_F(ConsoleModel, PrintAtEmptyTextChangesNothing) {
  Fill('x', 0x35);
  PrintText(screen, 4, 4, "", 0x1E);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenColumns; ++c) {
      ASSERT_EQ(At(r, c).ch, 'x');
      ASSERT_EQ(At(r, c).attr, 0x35);
    }
}

// With attribute 0 only characters change. The first three calls leave cells 1 to 3 in 0x74 and
// cell 4 in 0x35, so XYZ from column 2 spans two colours and each cell must keep its own.
TEST_F(ConsoleModel, TextAttributeZeroKeepsTheColours) {
  PrintText(screen, 7, 1, "ab", 0x1E);
  PrintText(screen, 7, 1, "   ", 0x74);  // cells 1-3: two old ones and one new
  PrintText(screen, 7, 4, " ", 0x35);
  PrintText(screen, 7, 2, "XYZ", 0);
  EXPECT_EQ(RowText(7).substr(0, 4), " XYZ");
  EXPECT_EQ(At(7, 2).attr, 0x74);
  EXPECT_EQ(At(7, 3).attr, 0x74);
  EXPECT_EQ(At(7, 4).attr, 0x35);
}

// Each style's eight characters, in the order: top-left, top-right,
// bottom-left, bottom-right, top edge, left edge, bottom edge, right edge.
struct StyleCase {
  int style;
  std::uint8_t c[8];
};

// Styles 0 to 7 stand for fixed sets of characters. The rows from 8 on show the other rule: the
// style number itself is the character in all eight places, so 42 draws a box of asterisks.
const StyleCase kStyles[] = {
    {0, {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20}},
    {1, {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC4, 0xB3}},
    {2, {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCD, 0xBA}},
    {3, {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3, 0xCD, 0xB3}},
    {4, {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA, 0xC4, 0xBA}},
    {5, {0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDD, 0xDC, 0xDE}},
    {6, {0xDC, 0xDC, 0xDF, 0xDF, 0xDC, 0xDD, 0xDF, 0xDE}},
    {7, {0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDB, 0xDC, 0xDB}},
    {8, {8, 8, 8, 8, 8, 8, 8, 8}},
    {42, {42, 42, 42, 42, 42, 42, 42, 42}},
    {200, {200, 200, 200, 200, 200, 200, 200, 200}},
    {255, {255, 255, 255, 255, 255, 255, 255, 255}},
};

// The box covers rows 3 to 7 and columns 5 to 12, which leaves columns 6 to 11 for the horizontal
// edges and rows 4 to 6 for the vertical ones.
TEST_F(ConsoleModel, DrawBoxStyles) {
  for (const StyleCase& sc : kStyles) {
    SCOPED_TRACE(sc.style);
    // Erases the box of the style before, whose cells could otherwise pass for this one's.
    Fill('.', 0x07);
    SetBox(screen, 3, 5, 7, 12, sc.style, 0x1E, 0x74);
    DrawBox(screen);
    EXPECT_EQ(At(3, 5).ch, sc.c[0]);
    EXPECT_EQ(At(3, 12).ch, sc.c[1]);
    EXPECT_EQ(At(7, 5).ch, sc.c[2]);
    EXPECT_EQ(At(7, 12).ch, sc.c[3]);
    for (int c = 6; c <= 11; ++c) {
      EXPECT_EQ(At(3, c).ch, sc.c[4]);
      EXPECT_EQ(At(7, c).ch, sc.c[6]);
      EXPECT_EQ(At(3, c).attr, 0x1E);
      EXPECT_EQ(At(7, c).attr, 0x1E);
    }
    for (int r = 4; r <= 6; ++r) {
      EXPECT_EQ(At(r, 5).ch, sc.c[5]);
      EXPECT_EQ(At(r, 12).ch, sc.c[7]);
      EXPECT_EQ(At(r, 5).attr, 0x1E);
      EXPECT_EQ(At(r, 12).attr, 0x1E);
      for (int c = 6; c <= 11; ++c) {
        EXPECT_EQ(At(r, c).ch, ' ');
        EXPECT_EQ(At(r, c).attr, 0x74);
      }
    }
    // Nothing outside the box.
    EXPECT_EQ(At(2, 5).ch, '.');
    EXPECT_EQ(At(8, 12).ch, '.');
    EXPECT_EQ(At(5, 4).ch, '.');
    EXPECT_EQ(At(5, 13).ch, '.');
  }
}

TEST_F(ConsoleModel, DrawBoxTitleBox) {
  testscreen::DrawTitleBox(screen);
  EXPECT_EQ(
      RowText(2), " ╔" + [] {
        // Fills the 72 cells between the corners at columns 2 and 75. The character takes several
        // bytes, so the string constructor that repeats one char cannot build this.
        std::string s;
        for (int i = 0; i < 72; ++i) s += "═";
        return s;
      }() + "╗     ");
  for (int r = 3; r <= 14; ++r) {
    EXPECT_EQ(At(r, 2).ch, 0xBA);
    EXPECT_EQ(At(r, 75).ch, 0xBA);
    for (int c = 3; c <= 74; ++c) {
      ASSERT_EQ(At(r, c).ch, ' ');
      ASSERT_EQ(At(r, c).attr, 0x1E);
    }
    EXPECT_EQ(At(r, 76).attr, kDefaultAttribute);
  }
  EXPECT_EQ(At(15, 2).ch, 0xC8);
  EXPECT_EQ(At(15, 75).ch, 0xBC);
}

TEST_F(ConsoleModel, DrawBoxTextAttributeZeroLeavesTheInside) {
  Fill('#', 0x35);
  SetBox(screen, 2, 2, 6, 9, 1, 0x1E, 0);
  DrawBox(screen);
  for (int r = 3; r <= 5; ++r)
    for (int c = 3; c <= 8; ++c) {
      EXPECT_EQ(At(r, c).ch, '#');
      EXPECT_EQ(At(r, c).attr, 0x35);
    }
  EXPECT_EQ(At(2, 2).ch, 0xDA);
  EXPECT_EQ(At(2, 2).attr, 0x1E);
}

// Top and bottom row coincide, and the top's characters are what remains: the corners are ╔ and ╗,
// not ╚ and ╝.
TEST_F(ConsoleModel, DrawBoxOneRowHigh) {
  Fill('.', 0x07);
  SetBox(screen, 4, 3, 4, 8, 2, 0x1E, 0x1E);
  DrawBox(screen);
  EXPECT_EQ(RowStart(4, "..╔════╗.."), "..╔════╗..");
  EXPECT_EQ(RowStart(5, ".........."), "..........");
  EXPECT_EQ(RowStart(3, ".........."), "..........");
}

// Left and right column coincide, so the inner width is 6 - 6 - 1 = -1 and there is no horizontal
// run to draw. The left side's characters must not be replaced by the right side's.
TEST_F(ConsoleModel, DrawBoxOneColumnWide) {
  Fill('.', 0x07);
  SetBox(screen, 4, 6, 7, 6, 1, 0x1E, 0x74);
  DrawBox(screen);
  EXPECT_EQ(At(4, 6).ch, 0xDA);  // top-left only
  EXPECT_EQ(At(5, 6).ch, 0xB3);  // left edge
  EXPECT_EQ(At(6, 6).ch, 0xB3);
  EXPECT_EQ(At(7, 6).ch, 0xC0);  // bottom-left only
  for (int r = 3; r <= 8; ++r) {
    EXPECT_EQ(At(r, 5).ch, '.');
    EXPECT_EQ(At(r, 7).ch, '.');
    EXPECT_EQ(At(r, 7).attr, 0x07);
  }
}

TEST_F(ConsoleModel, DrawBoxOneCell) {
  Fill('.', 0x07);
  SetBox(screen, 9, 9, 9, 9, 2, 0x1E, 0);
  DrawBox(screen);
  EXPECT_EQ(RowStart(9, "........╔..."), "........╔...");
}

TEST_F(ConsoleModel, DrawBoxRunLongerThanTheScreenIsNotDrawn) {
  Fill('.', 0x07);
  // Right of left: the width is negative, a run no screen holds.
  SetBox(screen, 3, 20, 5, 10, 1, 0x1E, 0x74);
  // The inner width is 10 - 20 - 1 = -11. The corners still land in the columns named, while the
  // edges between them and the inside are left out.
  DrawBox(screen);
  EXPECT_EQ(At(3, 20).ch, 0xDA);
  EXPECT_EQ(At(3, 10).ch, 0xBF);
  for (int c = 11; c <= 19; ++c) {
    EXPECT_EQ(At(3, c).ch, '.');
    EXPECT_EQ(At(4, c).attr, 0x07);
    EXPECT_EQ(At(5, c).ch, '.');
  }
  // A width of more than ScreenColumns.
  Fill('.', 0x07);
  // Here 200 - 1 - 1 = 198 inner cells are asked for. Row 4 is the bottom edge, so the two dots
  // checked show that neither horizontal edge was drawn.
  SetBox(screen, 3, 1, 4, 200, 1, 0x1E, 0x74);
  DrawBox(screen);
  EXPECT_EQ(At(3, 1).ch, 0xDA);
  EXPECT_EQ(At(3, 2).ch, '.');
  EXPECT_EQ(At(4, 2).ch, '.');
  // Exactly ScreenColumns inner cells is still drawn (clipped to the model).
  Fill('.', 0x07);
  // The inner width is 82 - 1 - 1 = 80, just at the limit. The run covers columns 2 to 81, so its
  // last cell falls off the model and column 80 holds an edge character, not a corner.
  SetBox(screen, 3, 1, 4, 82, 1, 0x1E, 0x74);
  DrawBox(screen);
  EXPECT_EQ(At(3, 2).ch, 0xC4);
  EXPECT_EQ(At(3, 80).ch, 0xC4);
}

TEST_F(ConsoleModel, ClearScreenResetsCellsAndCursor) {
  Fill('z', 0x4F);
  // Moves the cursor off its start, so that finding it at 1, 1 is ClearScreen's doing.
  MoveCursor(console, 10, 10);
  ClearScreen(console);
  EXPECT_EQ(CursorRow(console), 1);
  EXPECT_EQ(CursorColumn(console), 1);
  for (int r = 1; r <= kScreenRows; ++r)
    for (int c = 1; c <= kScreenColumns; ++c) {
      ASSERT_EQ(At(r, c).ch, ' ');
      ASSERT_EQ(At(r, c).attr, kDefaultAttribute);
    }
}

TEST_F(ConsoleModel, PrintAtAndDrawBoxLeaveTheOutputCursor) {
  ClearScreen(console);
  PrintText(screen, 12, 30, "somewhere else", 0x1E);
  testscreen::DrawTitleBox(screen);
  EXPECT_EQ(CursorRow(console), 1);
  EXPECT_EQ(CursorColumn(console), 1);
  PrintLine(console, "Critical");
  EXPECT_EQ(RowText(1).substr(0, 8), "Critical");
  EXPECT_EQ(CursorRow(console), 2);
  EXPECT_EQ(CursorColumn(console), 1);
}

TEST_F(ConsoleModel, PrintLineUsesDefaultColoursAndEndsTheLine) {
  // The blanks have a colour other than the default, so the cells PrintLine writes can be told
  // from the rest by attribute.
  Fill(' ', 0x1E);
  MoveCursor(console, 4, 6);
  PrintLine(console, "abc");
  PrintLine(console, "");
  PrintLine(console, "de");
  EXPECT_EQ(RowText(4).substr(5, 3), "abc");
  for (int c = 6; c <= 8; ++c) EXPECT_EQ(At(4, c).attr, kDefaultAttribute);
  EXPECT_EQ(At(4, 5).attr, 0x1E);
  EXPECT_EQ(At(4, 9).attr, 0x1E);
  EXPECT_EQ(At(5, 1).attr, 0x1E);  // an empty line writes nothing
  EXPECT_EQ(RowText(6).substr(0, 2), "de");
  EXPECT_EQ(At(6, 1).attr, kDefaultAttribute);
  // Three lines from row 4 end in row 7: the empty one moves the cursor down too.
  EXPECT_EQ(CursorRow(console), 7);
  EXPECT_EQ(CursorColumn(console), 1);
}

TEST_F(ConsoleModel, ErrorScreenLines) {
  ClearScreen(console);
  const std::vector<std::string> lines = {"Critical Error in Btree Routines!!!",
                                          "DOS I/O error",
                                          "",
                                          "Please contact your hardware repair technician.",
                                          "",
                                          "Press any key to return to DOS..."};
  for (const auto& l : lines) PrintLine(console, l);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string row = RowText(static_cast<int>(i) + 1);
    EXPECT_EQ(row.substr(0, lines[i].size()), lines[i]);
    // For an empty line this is the check that counts: the search starts at offset 0 and must find
    // the whole row blank.
    EXPECT_EQ(row.find_first_not_of(' ', lines[i].size()), std::string::npos);
  }
}

TEST(Cp437Test, FramesAndBlocks) {
  struct Case {
    std::uint8_t ch;
    const char* utf8;
  } cases[] = {
      {0xC9, "╔"}, {0xBB, "╗"}, {0xC8, "╚"},      {0xBC, "╝"}, {0xCD, "═"},
      {0xBA, "║"}, {0xDA, "┌"}, {0xC4, "─"},      {0xB3, "│"}, {0xDB, "█"},
      {0xDC, "▄"}, {0xDF, "▀"}, {0xDD, "▌"},      {0xDE, "▐"}, {0xB0, "░"},
      {0x81, "ü"}, {0xE1, "ß"}, {0xFF, "\u00A0"}, {'A', "A"},  {0x01, "☺"},
  };
  // The cast prints the code as a number; a uint8_t streamed as it is would come out as a
  // character.
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUtf8(c.ch), c.utf8) << int(c.ch);
}

TEST(ConsoleOutsideTerminal, NoRenderingAndKeysNeverCome) {
  Console console;
  ScreenRecord s;
  InitConsole(console, s);
  EXPECT_EQ(s.ScreenColumns, 80);
  EXPECT_EQ(s.console, &console);
  // The checks above are expected to hold with or without a terminal. Those below are not: on a
  // terminal a real key could be pending.
  if (ConsoleIsTerminal(console)) GTEST_SKIP() << "standard output is a terminal";
  EXPECT_FALSE(AbortKeyPressed(console));
  EXPECT_EQ(InterruptSignal(console), 0);
  RefreshScreenSoon(console);
  RefreshScreen(console);
}

}  // namespace
}  // namespace morv
