// The renderer: the exact bytes of frames, and what it then takes the
// terminal to show.
#include "dos/console/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morv {
namespace {

// Row and column are 1-based, as in the cursor sequences the tests expect, so a case and its bytes
// can be compared directly.
struct Put {
  int row, column;
  std::uint8_t ch, attr;
};

// Starts from blanks in 0x07 and changes only the listed cells, so an empty list is a cleared
// screen. Positions are not checked: they must lie in rows 1 to 25 and columns 1 to 80. When a
// cell is listed twice, the later entry wins.
ScreenGrid GridOf(const std::vector<Put>& puts) {
  ScreenGrid g{};
  for (const Put& p : puts) g[p.row - 1][p.column - 1] = ScreenCell{p.ch, p.attr};
  return g;
}

// Ends even a frame without changes. Because it resets the colours, the next frame cannot rely on
// the last one's colour and has to send a full SGR sequence before its first character.
const std::string kEnd = "\x1b[0m\x1b[20;1H";  // colours reset, cursor at 20, 1

// Leaves first and redraw false and all 25 rows drawn, so the frame holds differences only.
FrameRequest EndAt20() {
  FrameRequest r;
  r.end_row = 20;
  r.end_column = 1;
  return r;
}

// To work out an expected colour, split the attribute: 0x1E has foreground 14, the bright form of
// 6, which is ANSI 3 and so 93; its background 1 is ANSI 4 and so 44.
TEST(RenderFrameTest, ChangesAgainstTheShownFrame) {
  struct Case {
    const char* what;
    std::vector<Put> shown, model;
    std::string bytes;
  } cases[] = {
      {"nothing changed", {}, {}, kEnd},
      {"one cell", {}, {{2, 3, 'A', 0x1E}}, "\x1b[2;3H\x1b[0;93;44mA" + kEnd},
      {"a run in one colour",
       {},
       {{5, 10, 'a', 0x1E}, {5, 11, 'b', 0x1E}},
       "\x1b[5;10H\x1b[0;93;44mab" + kEnd},
      {"a colour change inside a run",
       {},
       {{1, 1, 'a', 0x1E}, {1, 2, 'b', 0x74}},
       "\x1b[1;1H\x1b[0;93;44ma\x1b[0;31;47mb" + kEnd},
      {"a gap of four unchanged cells is sent again",
       {},
       {{1, 1, 'a', 0x07}, {1, 6, 'b', 0x07}},
       "\x1b[1;1H\x1b[0;37;40ma    b" + kEnd},
      {"a gap of five is jumped over",
       {},
       {{1, 1, 'a', 0x07}, {1, 7, 'b', 0x07}},
       "\x1b[1;1H\x1b[0;37;40ma\x1b[1;7Hb" + kEnd},
      {"the colour carries over to the next row",
       {},
       {{1, 80, 'a', 0x07}, {2, 1, 'b', 0x07}},
       "\x1b[1;80H\x1b[0;37;40ma\x1b[2;1Hb" + kEnd},
      {"an unchanged cell is not sent",
       {{3, 3, 'x', 0x1E}},
       {{3, 3, 'x', 0x1E}, {3, 10, 'y', 0x1E}},
       "\x1b[3;10H\x1b[0;93;44my" + kEnd},
      {"a cell written back to blank", {{3, 3, 'x', 0x1E}}, {}, "\x1b[3;3H\x1b[0;37;40m " + kEnd},
      {"colour only", {{4, 4, 'x', 0x1E}}, {{4, 4, 'x', 0x1F}}, "\x1b[4;4H\x1b[0;97;44mx" + kEnd},
      {"blink", {}, {{1, 1, 'x', 0x9E}}, "\x1b[1;1H\x1b[0;5;93;44mx" + kEnd},
      {"dark colours",
       {},
       {{1, 1, 'x', 0x61}, {1, 2, 'x', 0x16}, {1, 3, 'x', 0x08}},
       "\x1b[1;1H\x1b[0;34;43mx\x1b[0;33;44mx\x1b[0;90;40mx" + kEnd},
      {"frame characters as Unicode",
       {},
       {{2, 2, 0xC9, 0x1E}, {2, 3, 0xCD, 0x1E}, {2, 4, 0xBB, 0x1E}},
       "\x1b[2;2H\x1b[0;93;44m╔═╗" + kEnd},
      {"glyphs of control bytes and NUL",
       {},
       {{1, 1, 0x01, 0x07}, {1, 2, 0x00, 0x07}, {1, 3, 0xFF, 0x07}},
       "\x1b[1;1H\x1b[0;37;40m☺ \u00A0" + kEnd},
  };
  for (const auto& c : cases) {
    // Built anew for each case, since RenderFrame changes it.
    ScreenGrid shown = GridOf(c.shown);
    const ScreenGrid model = GridOf(c.model);
    EXPECT_EQ(RenderFrame(model, shown, EndAt20()), c.bytes) << c.what;
    EXPECT_EQ(shown, model) << c.what;
    // Once sent, the same model sends nothing again.
    EXPECT_EQ(RenderFrame(model, shown, EndAt20()), kEnd) << c.what;
  }
}

TEST(RenderFrameTest, FirstFrameScrollsTheTerminalIntoItsHistory) {
  // Were this cell compared, the frame would have to blank row 1, column 1; the expected bytes
  // have no such move.
  ScreenGrid shown = GridOf({{1, 1, 'z', 0x4F}});  // not what the terminal shows
  FrameRequest r = EndAt20();
  r.first = true;
  r.terminal_rows = 24;
  const std::string bytes = RenderFrame(GridOf({{2, 2, 'A', 0x1E}}), shown, r);
  // The line feeds scroll only from the bottom row, hence the move to row 24 first and one feed
  // per terminal row. Colours are set before the scroll and the clear, which may fill with the
  // current background.
  EXPECT_EQ(bytes, "\x1b[?25l\x1b[0;37;40m\x1b[24;1H" + std::string(24, '\n') +
                       "\x1b[H\x1b[2J\x1b[2;2H\x1b[0;93;44mA" + kEnd);
}

TEST(RenderFrameTest, RedrawClearsAndSendsEverythingNotBlank) {
  const ScreenGrid model = GridOf({{1, 1, 'a', 0x07}, {25, 80, 'b', 0x1E}});
  // Equal grids would give an empty difference, so whatever is sent here comes from the redraw
  // flag alone.
  ScreenGrid shown = model;
  FrameRequest r;
  r.redraw = true;
  r.end_row = 3;
  r.end_column = 7;
  // The default colours appear twice: those set for the clear do not count as known when the first
  // cell is sent.
  EXPECT_EQ(RenderFrame(model, shown, r),
            "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J\x1b[1;1H\x1b[0;37;40ma"
            "\x1b[25;80H\x1b[0;93;44mb\x1b[0m\x1b[3;7H");
}

TEST(RenderFrameTest, RowsBelowTheTerminalAreNotSent) {
  const ScreenGrid model = GridOf({{20, 1, 'a', 0x07}, {21, 1, 'b', 0x07}});
  ScreenGrid shown{};
  FrameRequest r = EndAt20();
  r.terminal_rows = 20;
  EXPECT_EQ(RenderFrame(model, shown, r), "\x1b[20;1H\x1b[0;37;40ma" + kEnd);
  // Index 20 is row 21. Leaving it blank in the shown grid keeps the difference alive for a frame
  // with more rows.
  EXPECT_EQ(shown[20][0], ScreenCell{});  // still to be sent
}

TEST(RendererTest, SgrAndCursorMove) {
  struct Case {
    std::uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"}, {0x1E, "\x1b[0;93;44m"}, {0x74, "\x1b[0;31;47m"},
      {0x0F, "\x1b[0;97;40m"}, {0x70, "\x1b[0;30;47m"}, {0xFF, "\x1b[0;5;97;47m"},
      {0x42, "\x1b[0;32;41m"}, {0x0C, "\x1b[0;91;40m"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendSgr(out, c.attr);
    // The cast makes a failure print the attribute as a number; a std::uint8_t would stream as a
    // character.
    EXPECT_EQ(out, c.sgr) << int{c.attr};
  }
  std::string out;
  AppendCursorMove(out, 25, 80);
  EXPECT_EQ(out, "\x1b[25;80H");
}

TEST(RendererTest, PlainLine) {
  EXPECT_EQ(PlainLine(""), "\n");
  EXPECT_EQ(PlainLine("Files: 12"), "Files: 12\n");
  // The space also ends the hex escape before it.
  EXPECT_EQ(PlainLine("\xC9\xCD\xBB \x81"), "╔═╗ ü\n");
}

// The steps share one shown grid, so each frame is the starting point of the next and their order
// matters.
TEST(RenderFrameTest, WideCharactersAreSentWhole) {
  ScreenGrid model{}, shown{};
  // U+65E5 at columns 3-4 of row 2.
  model[1][2] = ScreenCell{'?', 0x1E, U'\u65e5'};
  // Written straight into the grid, so head and tail must be kept paired by hand; ScreenModel
  // would do that itself. The tail adds no bytes, as the character already covers both columns.
  model[1][3] = ScreenCell{'?', 0x1E, kWideTail};
  EXPECT_EQ(RenderFrame(model, shown, EndAt20()), "\x1b[2;3H\x1b[0;93;44m\xE6\x97\xA5" + kEnd);
  EXPECT_EQ(shown, model);
  // Only the tail changes (to a blank): the run starts at the head.
  model[1][2] = ScreenCell{' ', 0x1E, 0};
  model[1][3] = ScreenCell{'B', 0x1E, 0};
  EXPECT_EQ(RenderFrame(model, shown, EndAt20()), "\x1b[2;3H\x1b[0;93;44m B" + kEnd);
  // A change just before a shown wide character's head does not cut it.
  model[1][4] = ScreenCell{'?', 0x1E, U'\u672c'};
  model[1][5] = ScreenCell{'?', 0x1E, kWideTail};
  // Only brings the shown grid up to date with the new pair; the bytes do not matter here.
  RenderFrame(model, shown, EndAt20());
  model[1][4] = ScreenCell{'C', 0x1E, 0};
  model[1][5] = ScreenCell{' ', 0x1E, 0};
  EXPECT_EQ(RenderFrame(model, shown, EndAt20()), "\x1b[2;5H\x1b[0;93;44mC " + kEnd);
  EXPECT_EQ(shown, model);
}

}  // namespace
}  // namespace morv
