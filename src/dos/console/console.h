// Console output and keyboard: the program's whole screen layer.
//
// A Console is the screen model (screen.h) that PrintAt, DrawBox,
// PrintLine and ClearScreen write and tests read, its renderer's memory of
// what the terminal shows (renderer.h), and the terminal with its key
// watcher and signal handlers (terminal.h). The program creates one and
// passes it where it is needed; ScreenRecord::console names it for PrintAt
// and DrawBox. The signal and exit handlers act on the Console initialised
// last, until it shuts down; a program initialises one.
//
// When standard output is a terminal the model is rendered to it with ANSI
// sequences on the main screen (no alternate screen): only the cells
// changed since the last refresh are sent, at most about 30 times a second,
// and always before a key is read, before a wait, and at the end. When
// standard output is not a terminal no escape sequence is ever written:
// PrintLine writes plain lines and WritePlainRows writes chosen model rows.
// The first refresh scrolls what the terminal showed into its history and
// starts from a blank screen; cells never written keep the terminal's own
// colours. The terminal's mode, colours and cursor are restored at exit, on
// a fatal signal and while the program is stopped (Ctrl-Z), after which the
// screen is drawn anew.
#ifndef MORV_DOS_CONSOLE_CONSOLE_H_
#define MORV_DOS_CONSOLE_CONSOLE_H_

#include <memory>
#include <string>
#include <string_view>

#include "dos/console/screen.h"

namespace morv {

class Console {
 public:
  // A console of a blank model, not yet initialised: nothing is rendered
  // and no key is read until InitConsole.
  Console();
  // Runs ShutdownConsole.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  struct Impl;  // defined by the console's own sources
  Impl& impl() { return *impl_; }
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Learns the terminal, fills ScreenColumns and points screen.console at
// console; installs the key watcher and the handlers that restore the
// terminal. Does not change the screen. Returns 0; or 1 when standard
// output is a terminal too small (fewer than 80 columns or 20 rows) or TERM
// is "dumb": a message naming the size needed has then been written to
// standard error and the console works as without a terminal (plain
// output). A second call only fills the record and returns the same.
int InitConsole(Console& console, ScreenRecord& screen);
// Every later PrintAt and DrawBox goes through the cursor-and-character
// path (the only path here).
void UseDisplayServices();

// Writes text (code page 437 bytes) at Row, Column in TextAttribute,
// wrapping at ScreenColumns to column 1 of the next row, on
// *screen.console (which must be set). Empty text writes nothing. Does not
// move the output cursor.
void PrintAt(std::string_view text, ScreenRecord& screen);
// The same for a name or path (and the text around it): each valid UTF-8
// sequence of two or more bytes is one Unicode character, a wide one (East
// Asian wide, full-width) in two cells; every other byte is a code page 437
// character. A wide character that would start in the last column leaves
// it blank and starts the next row. Zero-width marks are left out, control
// characters show as U+FFFD.
void PrintNameAt(std::string_view text, ScreenRecord& screen);
// Draws the box of Row, Column, BottomRow, RightColumn in BoxStyle with
// BorderAttribute on *screen.console; the interior becomes blanks in
// TextAttribute (left alone when it is 0). Does not move the output cursor.
void DrawBox(ScreenRecord& screen);

// Blanks in the default colours everywhere; output cursor to row 1, col 1.
void ClearScreen(Console& console);
// Puts the output cursor at row, column.
void MoveCursor(Console& console, int row, int column);
// Writes text at the output cursor in the default colours, then the cursor
// goes to column 1 of the next row.
void PrintLine(Console& console, std::string_view text);
// The same for a name text (as PrintNameAt); without a terminal the line is
// written with its valid UTF-8 as it is.
void PrintNameLine(Console& console, std::string_view text);

// Returns when a key has been pressed (at once when standard input is not a
// terminal). An F10 pressed as that key is counted for AbortKeyPressed.
// Keys typed before the last AbortKeyPressed or WaitForKey do not count; the
// wait also ends on a stop request (InterruptSignal) or when standard input
// ends. The screen is rendered first.
void WaitForKey(Console& console);
// True once for each F10 press since the last call; never waits.
bool AbortKeyPressed(Console& console);
// The signal (SIGINT, SIGTERM, SIGHUP) that asked the program to stop, or 0.
// A second such signal restores the terminal and exits at once with status
// 128 + signal. AbortKeyPressed, InterruptSignal and RefreshScreenSoon make
// no system call while nothing is due: step boundaries may call them freely.
int InterruptSignal(Console& console);

// Sends the pending changes now (rate limit aside).
void RefreshScreen(Console& console);
// Sends the pending changes if the last refresh is older than ~1/30 s.
void RefreshScreenSoon(Console& console);
// Renders what is pending, shows the cursor where MoveCursor left it and
// restores the terminal state (mode, echo, cursor, colours). Safe to call
// more than once; also run at exit and on fatal signals (and by ~Console).
void ShutdownConsole(Console& console);

// Writes one line (a line end added) to standard error, the channel the
// owner of an unattended run reads. Write it after ShutdownConsole.
void PrintErrorLine(std::string_view text);

// Writes text as it is to standard output, outside the screen model (the
// program's usage text, before any screen output).
void WriteStandardOutput(std::string_view text);

// True when the model is rendered to a terminal.
bool ConsoleIsTerminal(const Console& console);
// Model access for tests and plain output.
ScreenCell ScreenCellAt(const Console& console, int row, int column);
// The row's characters as UTF-8 (code page 437 mapped), 80 cells.
std::string ScreenRowText(const Console& console, int row);
// Writes rows first..last of the model as plain UTF-8 lines to standard
// output, trailing blanks removed (the end of a run without a terminal).
// Does nothing when the model is rendered to a terminal.
void WritePlainRows(Console& console, int first, int last);
// Output cursor of ClearScreen/MoveCursor/PrintLine.
int CursorRow(const Console& console);
int CursorColumn(const Console& console);

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_CONSOLE_H_
