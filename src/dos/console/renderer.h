// The terminal renderer: turns the screen model into the ANSI bytes that
// make a terminal show it. Pure: no I/O, no clock, no global state.
//
// A frame sends only the cells that differ from what the terminal shows,
// each run of changed cells as one cursor move followed by its characters
// (gaps of up to four unchanged cells are repeated rather than jumped
// over), with an SGR sequence only where the colour changes. PC colours map
// onto the 16 ANSI colours (PC 1 blue is ANSI 4, 4 red is 1, 6 brown is 3;
// 8 to 15 are the bright ones) and characters onto their Unicode glyphs.
#ifndef MORV_DOS_CONSOLE_RENDERER_H_
#define MORV_DOS_CONSOLE_RENDERER_H_

#include <string>
#include <string_view>

#include "dos/console/screen.h"

namespace morv {

struct FrameRequest {
  int terminal_rows = kScreenRows;  // rows drawn: at most kScreenRows
  // The terminal does not show the model yet: its lines scroll up into its
  // history and the screen starts blank in the default colours.
  bool first = false;
  // The terminal's content is unknown (after a stop or a resize): the
  // screen is cleared and drawn anew.
  bool redraw = false;
  int end_row = 1;  // where the visible cursor is left, colours reset
  int end_column = 1;
};

// The bytes that turn a terminal showing `shown` into one showing `model`;
// `shown` becomes what the terminal then shows. The cursor stays hidden
// (it is shown again when the terminal is restored).
std::string RenderFrame(const ScreenGrid& model, ScreenGrid& shown, const FrameRequest& request);

// The bytes that put the cursor at row, column (1-based).
void AppendCursorMove(std::string& out, int row, int column);
// The SGR sequence of a colour attribute (reset, blink, foreground,
// background).
void AppendSgr(std::string& out, std::uint8_t attr);

// Output without a terminal: the code page 437 text as UTF-8 and a line end.
std::string PlainLine(std::string_view text);
// The same for a name text: each valid UTF-8 sequence as it is, every other
// byte as its code page 437 character.
std::string PlainNameLine(std::string_view text);

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_RENDERER_H_
