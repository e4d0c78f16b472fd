// The screen model: 25 rows of 80 cells, each a code page 437 character
// and a colour attribute, and the output cursor of ClearScreen, MoveCursor
// and PrintLine. The model is what the program has written; it does no
// output of its own. Rows and columns are 1-based; writes outside the model
// are dropped.
//
// Colour attribute: bits 0-3 foreground, 4-6 background, 7 blink, in the
// 16-colour PC palette (0 black, 1 blue, ... 14 yellow, 15 white).
#ifndef MORV_DOS_CONSOLE_SCREEN_H_
#define MORV_DOS_CONSOLE_SCREEN_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

class Console;

// The one record through which all positioned screen output goes. Callers
// set the fields; the record keeps the last values between calls.
struct ScreenRecord {
  std::int16_t Row = 1;              // PrintAt row; DrawBox top row
  std::int16_t Column = 1;           // PrintAt column; DrawBox left column
  std::int16_t BottomRow = 1;        // DrawBox bottom row
  std::int16_t RightColumn = 1;      // DrawBox right column
  std::int16_t BoxStyle = 0;         // 0..7 frame styles, 8..255 one character
  std::int16_t BorderAttribute = 0;  // frame colour
  std::int16_t ShadowAttribute = 0;  // 0: no shadow (never set)
  std::int16_t TextAttribute = 0;    // 0: keep the colours on the screen
  std::int16_t ScreenColumns = 80;   // set by InitConsole
  Console* console = nullptr;        // written by PrintAt and DrawBox
};

// Screen model geometry: 80 columns, 25 rows (rows and columns 1-based).
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
// Default colours of ClearScreen and PrintLine: light grey on black.
constexpr std::uint8_t kDefaultAttribute = 0x07;

struct ScreenCell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = kDefaultAttribute;

  bool operator==(const ScreenCell&) const = default;
};

using ScreenRow = std::array<ScreenCell, kScreenColumns>;
using ScreenGrid = std::array<ScreenRow, kScreenRows>;

// ((bg & 7) | ((fg & 16) / 2)) * 16 + (fg & 15).
std::int16_t MakeAttribute(std::int16_t foreground, std::int16_t background);

class ScreenModel {
 public:
  // Writes text at Row, Column in TextAttribute (0: the cells keep their
  // colours), wrapping at ScreenColumns to column 1 of the next row. Does
  // not move the output cursor.
  void PrintAt(std::string_view text, const ScreenRecord& screen);
  // Draws the box of Row, Column, BottomRow, RightColumn in BoxStyle with
  // BorderAttribute; the interior becomes blanks in TextAttribute (left
  // alone when it is 0). A frame run wider than ScreenColumns (or of a
  // negative width) is not drawn. Does not move the output cursor.
  void DrawBox(const ScreenRecord& screen);
  // Blanks in the default colours everywhere; the output cursor to 1, 1.
  void Clear();
  void MoveCursor(int row, int column);
  // Writes text at the output cursor in the default colours; the cursor
  // then goes to column 1 of the next row.
  void PrintLine(std::string_view text);

  // The cell at row, column; a blank in the default colours outside.
  ScreenCell CellAt(int row, int column) const;
  // The row's 80 characters as UTF-8; empty outside the model.
  std::string RowText(int row) const;
  // The row's code page 437 bytes without trailing blanks and NULs.
  std::string RowBytes(int row) const;
  const ScreenGrid& cells() const { return cells_; }
  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }

  // Where the visible cursor is left at the end: at the output cursor once
  // ClearScreen, MoveCursor or PrintLine placed it, else on the row below
  // the last row holding anything; clamped to the screen of
  // min(terminal_rows, 25) rows.
  void EndCursor(int terminal_rows, int& row, int& column) const;

 private:
  void PutCell(int row, int column, std::uint8_t ch, int attr);
  void PutRun(int row, int column, int n, std::uint8_t ch, int attr,
              int screen_columns);
  void PutText(int& row, int& column, std::string_view text, int attr,
               int columns);
  int LastUsedRow() const;

  ScreenGrid cells_{};
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cursor_placed_ = false;  // ClearScreen/MoveCursor/PrintLine ran
};

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_SCREEN_H_
