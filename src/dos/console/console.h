// Console output and keyboard: the program's whole screen layer.
//
// The screen is a model of cells (a code page 437 character and a colour
// attribute each) that PrintAt, DrawBox, PrintLine and ClearScreen write and
// tests read. When standard output is a terminal the model is rendered to
// it with ANSI sequences on the main screen (no alternate screen): only the
// cells changed since the last refresh are sent, at most about 30 times a
// second, and always before a key is read, before a wait, and at the end.
// When standard output is not a terminal no escape sequence is ever written:
// PrintLine writes plain lines and WritePlainRows writes chosen model rows.
// The first refresh scrolls what the terminal showed into its history and
// starts from a blank screen; cells never written keep the terminal's own
// colours. The terminal's mode, colours and cursor are restored at exit, on
// a fatal signal and while the program is stopped (Ctrl-Z), after which the
// screen is drawn anew.
//
// Colour attribute: bits 0-3 foreground, 4-6 background, 7 blink, in the
// 16-colour PC palette (0 black, 1 blue, ... 14 yellow, 15 white).
#ifndef MORV_DOS_CONSOLE_CONSOLE_H_
#define MORV_DOS_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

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
};

// Screen model geometry: 80 columns, 25 rows (rows and columns 1-based).
constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;
// Default colours of ClearScreen and PrintLine: light grey on black.
constexpr std::uint8_t kDefaultAttribute = 0x07;

struct ScreenCell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = kDefaultAttribute;
};

// Learns the terminal and fills ScreenColumns; installs the key watcher and
// the handlers that restore the terminal. Does not change the screen.
// Returns 0; or 1 when standard output is a terminal too small (fewer than
// 80 columns or 20 rows) or TERM is "dumb": a message naming the size
// needed has then been written to standard error and the console works as
// without a terminal (plain output).
int InitConsole(ScreenRecord& screen);
// Every later PrintAt and DrawBox goes through the cursor-and-character
// path (the only path here).
void UseDisplayServices();

// Writes text (code page 437 bytes) at Row, Column in TextAttribute,
// wrapping at ScreenColumns to column 1 of the next row. Empty text writes
// nothing. Does not move the output cursor.
void PrintAt(std::string_view text, ScreenRecord& screen);
// Draws the box of Row, Column, BottomRow, RightColumn in BoxStyle with
// BorderAttribute; the interior becomes blanks in TextAttribute (left alone
// when it is 0). Does not move the output cursor.
void DrawBox(ScreenRecord& screen);
// ((bg & 7) | ((fg & 16) / 2)) * 16 + (fg & 15).
std::int16_t MakeAttribute(std::int16_t foreground, std::int16_t background);

// Blanks in the default colours everywhere; output cursor to row 1, col 1.
void ClearScreen();
// Puts the output cursor at row, column.
void MoveCursor(int row, int column);
// Writes text at the output cursor in the default colours, then the cursor
// goes to column 1 of the next row.
void PrintLine(std::string_view text);

// Returns when a key has been pressed (at once when standard input is not a
// terminal). An F10 pressed as that key is counted for AbortKeyPressed.
// Keys typed before the last AbortKeyPressed or WaitForKey do not count; the
// wait also ends on a stop request (InterruptSignal) or when standard input
// ends. The screen is rendered first.
void WaitForKey();
// True once for each F10 press since the last call; never waits.
bool AbortKeyPressed();
// The signal (SIGINT, SIGTERM, SIGHUP) that asked the program to stop, or 0.
// A second such signal restores the terminal and exits at once with status
// 128 + signal. AbortKeyPressed, InterruptSignal and RefreshScreenSoon make
// no system call while nothing is due: step boundaries may call them freely.
int InterruptSignal();

// Sends the pending changes now (rate limit aside).
void RefreshScreen();
// Sends the pending changes if the last refresh is older than ~1/30 s.
void RefreshScreenSoon();
// Renders what is pending, shows the cursor where MoveCursor left it and
// restores the terminal state (mode, echo, cursor, colours). Safe to call
// more than once; also run at exit and on fatal signals.
void ShutdownConsole();

// Writes one line (a line end added) to standard error, the channel the
// owner of an unattended run reads. Write it after ShutdownConsole.
void PrintErrorLine(std::string_view text);

// Writes text as it is to standard output, outside the screen model (the
// program's usage text, before any screen output).
void WriteStandardOutput(std::string_view text);

// True when the model is rendered to a terminal.
bool ConsoleIsTerminal();
// Model access for tests and plain output.
ScreenCell ScreenCellAt(int row, int column);
// The row's characters as UTF-8 (code page 437 mapped), 80 characters.
std::string ScreenRowText(int row);
// Writes rows first..last of the model as plain UTF-8 lines to standard
// output, trailing blanks removed (the end of a run without a terminal).
// Does nothing when the model is rendered to a terminal.
void WritePlainRows(int first, int last);
// Output cursor of ClearScreen/MoveCursor/PrintLine.
int CursorRow();
int CursorColumn();

// Unicode text of one code page 437 byte, as UTF-8.
std::string Cp437ToUtf8(std::uint8_t ch);

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_CONSOLE_H_
