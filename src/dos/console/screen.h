// The screen model: 25 rows of 80 cells, each a character and a colour
// attribute, and the output cursor of ClearScreen, MoveCursor and
// PrintLine. The model is what the program has written; it does no output
// of its own. Rows and columns are 1-based; writes outside the model are
// dropped.
//
// A cell holds a code page 437 character; a cell written from a name text
// (PrintNameAt) may hold a Unicode character instead. A wide character
// (East Asian wide or full-width) takes two cells: its own and a tail.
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

// The code point of a wide character's right half.
constexpr char32_t kWideTail = 0xFFFFFFFF;

struct ScreenCell {
  std::uint8_t ch = ' ';  // the code page 437 character, when cp is 0
  std::uint8_t attr = kDefaultAttribute;
  // 0: ch is shown. Else the Unicode character shown (ch is then '?'), or
  // kWideTail for the cell after a wide character.
  char32_t cp = 0;

  bool operator==(const ScreenCell&) const = default;
};

// Appends the cell's character as UTF-8 (nothing for a wide tail).
void AppendCellGlyph(std::string& out, const ScreenCell& c);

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
  // The same for a name or path: each valid UTF-8 sequence of two or more
  // bytes is one Unicode character (a wide one in two cells; one that
  // would start in the last column goes to the next row, the last cell
  // left blank); every other byte is a code page 437 character, as in
  // PrintAt. Zero-width marks are left out; controls show as U+FFFD.
  void PrintNameAt(std::string_view text, const ScreenRecord& screen);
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
  // The same for a name text (as PrintNameAt).
  void PrintNameLine(std::string_view text);

  // The cell at row, column; a blank in the default colours outside.
  ScreenCell CellAt(int row, int column) const;
  // The row's 80 characters as UTF-8; empty outside the model.
  std::string RowText(int row) const;
  // The row's code page 437 bytes without trailing blanks and NULs (a
  // Unicode character as '?').
  std::string RowBytes(int row) const;
  // The row's characters as UTF-8 without trailing blanks and NULs.
  std::string RowTextTrimmed(int row) const;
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
  void PutWide(int row, int column, char32_t cp, int attr);
  void BreakWidePair(int row, int column);
  void PutRun(int row, int column, int n, std::uint8_t ch, int attr, int screen_columns);
  void PutText(int& row, int& column, std::string_view text, int attr, int columns);
  void PutNameText(int& row, int& column, std::string_view text, int attr, int columns);
  void PutCodePoint(int& row, int& column, char32_t cp, int attr, int columns);
  int LastUsedRow() const;

  ScreenGrid cells_{};
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cursor_placed_ = false;  // ClearScreen/MoveCursor/PrintLine ran
};

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_SCREEN_H_
