#include "dos/console/screen.h"

#include "dos/base/cp437.h"
#include "dos/console/char_width.h"

namespace morv {
namespace {

// Frame characters per style: top-left, top-right, bottom-left,
// bottom-right, top edge, left edge, bottom edge, right edge.
constexpr std::uint8_t kBoxStyles[8][8] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC4, 0xB3},
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCD, 0xBA},
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3, 0xCD, 0xB3},
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA, 0xC4, 0xBA},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDD, 0xDC, 0xDE},
    {0xDC, 0xDC, 0xDF, 0xDF, 0xDC, 0xDD, 0xDF, 0xDE},
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDB, 0xDC, 0xDB},
};

// Index of each frame character in a kBoxStyles row.
enum FramePart {
  kTopLeft,
  kTopRight,
  kBottomLeft,
  kBottomRight,
  kTopEdge,
  kLeftEdge,
  kBottomEdge,
  kRightEdge,
};

// An attribute that leaves the cell's colours alone.
constexpr int kKeepColours = -1;

bool InModel(int row, int column) {
  return row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns;
}

int ClampedColumns(const ScreenRecord& screen) {
  int n = screen.ScreenColumns;
  return (n < 1 || n > kScreenColumns) ? kScreenColumns : n;
}

}  // namespace

std::int16_t MakeAttribute(std::int16_t foreground, std::int16_t background) {
  return static_cast<std::int16_t>(((background & 7) | ((foreground & 16) / 2)) * 16 +
                                   (foreground & 15));
}

// Before (row, column) is overwritten: a wide character it is half of
// loses its other half, which becomes a blank.
void ScreenModel::BreakWidePair(int row, int column) {
  ScreenRow& r = cells_[row - 1];
  ScreenCell& c = r[column - 1];
  if (c.cp == kWideTail && column > 1) {
    r[column - 2].cp = 0;
    r[column - 2].ch = ' ';
  } else if (c.cp != 0 && c.cp != kWideTail && column < kScreenColumns &&
             r[column].cp == kWideTail) {
    r[column].cp = 0;
    r[column].ch = ' ';
  }
  c.cp = 0;
}

// Writes one cell of the model; cells outside it are dropped.
void ScreenModel::PutCell(int row, int column, std::uint8_t ch, int attr) {
  if (!InModel(row, column)) return;
  BreakWidePair(row, column);
  ScreenCell& c = cells_[row - 1][column - 1];
  c.ch = ch;
  if (attr != kKeepColours) c.attr = static_cast<std::uint8_t>(attr);
}

// A Unicode character in the cell (and, when wide, its tail in the next).
// Both cells are written before either is marked, so that breaking the
// pairs they were part of cannot undo the new one.
void ScreenModel::PutWide(int row, int column, char32_t cp, int attr) {
  if (!InModel(row, column)) return;
  const bool wide = CharColumns(cp) == 2 && column < kScreenColumns;
  PutCell(row, column, '?', attr);
  if (wide) PutCell(row, column + 1, '?', attr);
  cells_[row - 1][column - 1].cp = cp;
  if (wide) cells_[row - 1][column].cp = kWideTail;
}

// A horizontal run of n cells; a run longer than the screen (a negative
// width included) is not drawn at all.
void ScreenModel::PutRun(int row, int column, int n, std::uint8_t ch, int attr,
                         int screen_columns) {
  if (n < 0 || n > screen_columns) return;
  for (int i = 0; i < n; ++i) PutCell(row, column + i, ch, attr);
}

// Writes text cell by cell from (row, column); past the last of `columns`
// it goes on at column 1 of the next row. row and column end on the cell
// after the text.
void ScreenModel::PutText(int& row, int& column, std::string_view text, int attr, int columns) {
  for (char ch : text) {
    PutCell(row, column, static_cast<std::uint8_t>(ch), attr);
    if (++column > columns) {
      column = 1;
      ++row;
    }
  }
}

// One Unicode character of a name from (row, column), as PutText moves.
void ScreenModel::PutCodePoint(int& row, int& column, char32_t cp, int attr, int columns) {
  if (IsControlCodePoint(cp)) cp = 0xFFFD;
  const int width = CharColumns(cp);
  if (width == 0) return;
  if (width == 2 && column == columns) {  // no room: blank, next row
    PutCell(row, column, ' ', attr);
    column = 1;
    ++row;
  }
  PutWide(row, column, cp, attr);
  column += width;
  if (column > columns) {
    column = 1;
    ++row;
  }
}

// Writes a name text as PutText does, one character per cell (see
// PrintNameAt).
void ScreenModel::PutNameText(int& row, int& column, std::string_view text, int attr, int columns) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    if (const std::size_t len = DecodeMultibyteAt(text, i, cp); len > 0) {
      PutCodePoint(row, column, cp, attr, columns);
      i += len;
    } else {
      PutText(row, column, text.substr(i, 1), attr, columns);
      ++i;
    }
  }
}

void ScreenModel::PrintNameAt(std::string_view text, const ScreenRecord& screen) {
  if (text.empty()) return;
  const int attr = screen.TextAttribute == 0 ? kKeepColours : (screen.TextAttribute & 0xFF);
  int row = screen.Row;
  int column = screen.Column;
  PutNameText(row, column, text, attr, ClampedColumns(screen));
}

void ScreenModel::PrintAt(std::string_view text, const ScreenRecord& screen) {
  if (text.empty()) return;
  const int attr = screen.TextAttribute == 0 ? kKeepColours : (screen.TextAttribute & 0xFF);
  int row = screen.Row;
  int column = screen.Column;
  PutText(row, column, text, attr, ClampedColumns(screen));
}

void ScreenModel::DrawBox(const ScreenRecord& screen) {
  const int top = screen.Row, left = screen.Column;
  const int bottom = screen.BottomRow, right = screen.RightColumn;
  const int columns = ClampedColumns(screen);
  const int style = screen.BoxStyle & 0xFF;
  std::uint8_t ch[8];
  for (int i = 0; i < 8; ++i)
    ch[i] = style < 8 ? kBoxStyles[style][i] : static_cast<std::uint8_t>(style);
  const int border = screen.BorderAttribute & 0xFF;
  const int inside = screen.TextAttribute & 0xFF;
  const bool wide = right != left;
  const int w = wide ? right - left - 1 : 0;

  PutCell(top, left, ch[kTopLeft], border);
  if (wide) {
    PutRun(top, left + 1, w, ch[kTopEdge], border, columns);
    PutCell(top, right, ch[kTopRight], border);
  }
  if (bottom == top) return;
  for (int r = top + 1; r < bottom; ++r) {
    PutCell(r, left, ch[kLeftEdge], border);
    if (wide) {
      if (inside != 0) PutRun(r, left + 1, w, ' ', inside, columns);
      PutCell(r, right, ch[kRightEdge], border);
    }
  }
  PutCell(bottom, left, ch[kBottomLeft], border);
  if (wide) {
    PutRun(bottom, left + 1, w, ch[kBottomEdge], border, columns);
    PutCell(bottom, right, ch[kBottomRight], border);
  }
}

void ScreenModel::Clear() {
  cells_ = ScreenGrid{};
  MoveCursor(1, 1);
}

void ScreenModel::MoveCursor(int row, int column) {
  cursor_row_ = row;
  cursor_column_ = column;
  cursor_placed_ = true;
}

void ScreenModel::PrintLine(std::string_view text) {
  int row = cursor_row_;
  int column = cursor_column_;
  PutText(row, column, text, kDefaultAttribute, kScreenColumns);
  MoveCursor(row + 1, 1);
}

void ScreenModel::PrintNameLine(std::string_view text) {
  int row = cursor_row_;
  int column = cursor_column_;
  PutNameText(row, column, text, kDefaultAttribute, kScreenColumns);
  MoveCursor(row + 1, 1);
}

ScreenCell ScreenModel::CellAt(int row, int column) const {
  if (!InModel(row, column)) return ScreenCell{};
  return cells_[row - 1][column - 1];
}

void AppendCellGlyph(std::string& out, const ScreenCell& c) {
  if (c.cp == kWideTail) return;
  AppendUtf8(out, c.cp != 0 ? c.cp : Cp437CodePoint(c.ch));
}

std::string ScreenModel::RowText(int row) const {
  std::string out;
  if (row < 1 || row > kScreenRows) return out;
  for (const ScreenCell& c : cells_[row - 1]) AppendCellGlyph(out, c);
  return out;
}

namespace {

// The number of cells before the trailing blanks and NULs of a row.
int UsedWidth(const ScreenRow& row) {
  int n = kScreenColumns;
  while (n > 0 && row[n - 1].cp == 0 && (row[n - 1].ch == ' ' || row[n - 1].ch == '\0')) --n;
  return n;
}

}  // namespace

std::string ScreenModel::RowBytes(int row) const {
  std::string bytes;
  if (row < 1 || row > kScreenRows) return bytes;
  const ScreenRow& r = cells_[row - 1];
  for (int k = 0; k < UsedWidth(r); ++k)
    if (r[k].cp != kWideTail) bytes += static_cast<char>(r[k].ch);
  return bytes;
}

std::string ScreenModel::RowTextTrimmed(int row) const {
  std::string out;
  if (row < 1 || row > kScreenRows) return out;
  const ScreenRow& r = cells_[row - 1];
  for (int k = 0; k < UsedWidth(r); ++k) AppendCellGlyph(out, r[k]);
  return out;
}

// The last row with a character other than a blank or a colour other than
// the default, or 0.
int ScreenModel::LastUsedRow() const {
  for (int r = kScreenRows; r >= 1; --r)
    for (const ScreenCell& c : cells_[r - 1])
      if (c != ScreenCell{}) return r;
  return 0;
}

void ScreenModel::EndCursor(int terminal_rows, int& row, int& column) const {
  row = 1;
  column = 1;
  if (cursor_placed_) {
    row = cursor_row_;
    column = cursor_column_;
  } else if (int last = LastUsedRow(); last > 0) {
    row = last + 1;
  }
  const int max_row = terminal_rows < kScreenRows ? terminal_rows : kScreenRows;
  if (row < 1) row = 1;
  if (row > max_row) row = max_row;
  if (column < 1) column = 1;
  if (column > kScreenColumns) column = kScreenColumns;
}

}  // namespace morv
