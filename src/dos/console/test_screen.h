// Test helper (header only): sets the fields of a ScreenRecord the way the
// program's callers do before PrintAt and DrawBox (which write on the
// record's console), so that console tests and the console demo program
// say in one line which text or box they mean.
#ifndef MORV_DOS_CONSOLE_TEST_SCREEN_H_
#define MORV_DOS_CONSOLE_TEST_SCREEN_H_

#include <cstdint>
#include <string_view>

#include "dos/console/console.h"

namespace morv::testscreen {

// A record whose PrintAt and DrawBox write on console.
inline ScreenRecord RecordOn(Console& console) {
  ScreenRecord s;
  s.console = &console;
  return s;
}

// Row, Column and TextAttribute for the next PrintAt.
inline void SetText(ScreenRecord& s, int row, int column, int attr) {
  s.Row = static_cast<std::int16_t>(row);
  s.Column = static_cast<std::int16_t>(column);
  s.TextAttribute = static_cast<std::int16_t>(attr);
}

// PrintAt of text at row, column in attr.
inline void PrintText(ScreenRecord& s, int row, int column, std::string_view text, int attr) {
  SetText(s, row, column, attr);
  PrintAt(text, s);
}

// The corners, style and colours of the next DrawBox.
inline void SetBox(ScreenRecord& s, int top, int left, int bottom, int right, int style, int border,
                   int inside) {
  s.Row = static_cast<std::int16_t>(top);
  s.Column = static_cast<std::int16_t>(left);
  s.BottomRow = static_cast<std::int16_t>(bottom);
  s.RightColumn = static_cast<std::int16_t>(right);
  s.BoxStyle = static_cast<std::int16_t>(style);
  s.BorderAttribute = static_cast<std::int16_t>(border);
  s.TextAttribute = static_cast<std::int16_t>(inside);
}

// The program's title box: style 2, rows 2-15, columns 2-75, yellow on
// blue frame and inside.
inline void DrawTitleBox(ScreenRecord& s) {
  SetBox(s, 2, 2, 15, 75, 2, 0x1E, 0x1E);
  DrawBox(s);
}

}  // namespace morv::testscreen

#endif  // MORV_DOS_CONSOLE_TEST_SCREEN_H_
