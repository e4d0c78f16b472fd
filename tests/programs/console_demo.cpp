// console_demo <scenario> [n]: drives the console layer the way the build
// does, for the end-to-end tests that run it under a pseudo-terminal.
//
//   box      the title box (style 2, rows 2-15, columns 2-75, 0x1E)
//   print    the box, then PrintAt cases: a 90-character text at row 11,
//            column 4; an empty text; TextAttribute 0; MakeAttribute colours
//   colours  "X" in every foreground 0-15 on every background 0-7: row
//            2 + background, column 1 + 2 * foreground
//   cp437    bytes 20h-FFh from row 2, column 1 (wrapping)
//   keys n   counts F10 presses (AbortKeyPressed) on row 5 until n are
//            counted (exit 0) or a signal asks to stop (exit 128 + signal)
//   ignore   like keys, but a stop request is only shown, never obeyed
//   wait     an error-screen-like page, WaitForKey, then "F10: yes" or
//            "F10: no" from AbortKeyPressed, and "Signal: n" when a stop
//            request ended the wait
//   plain    the box and texts, a PrintLine, then WritePlainRows(2, 15)
//   exit     the box, then exit(3) from inside
//   throw    the box, then an exception nobody catches
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "dos/console/console.h"
#include "dos/console/test_screen.h"

using namespace morv;

namespace {

void Sleep1ms() {
  timespec ts{0, 1000000};
  nanosleep(&ts, nullptr);
}

void Print(ScreenRecord& s, int row, int column, const std::string& text, int attr) {
  testscreen::PrintText(s, row, column, text, attr);
}

void TitleBox(ScreenRecord& s) { testscreen::DrawTitleBox(s); }

int CountKeys(Console& console, ScreenRecord& s, int wanted, bool obey) {
  TitleBox(s);
  Print(s, 4, 4, "Press  F10  to count", 0x1E);
  Print(s, 5, 4, "F10 count: 0", 0x1E);
  RefreshScreen(console);
  int count = 0;
  int shown_signal = 0;
  for (;;) {
    if (int sig = InterruptSignal(console); sig != 0) {
      if (obey) {
        Print(s, 6, 4, "Stopped by signal " + std::to_string(sig), 0x1E);
        MoveCursor(console, 20, 1);
        ShutdownConsole(console);
        return 128 + sig;
      }
      if (sig != shown_signal) {
        shown_signal = sig;
        Print(s, 6, 4, "Signal " + std::to_string(sig) + " seen, going on", 0x1E);
      }
    }
    if (AbortKeyPressed(console)) {
      ++count;
      Print(s, 5, 4, "F10 count: " + std::to_string(count), 0x1E);
      if (wanted > 0 && count >= wanted) break;
    }
    RefreshScreenSoon(console);
    Sleep1ms();
  }
  MoveCursor(console, 20, 1);
  return 0;
}

// The PrintAt cases of "print".
void PrintCases(ScreenRecord& s) {
  TitleBox(s);
  std::string ninety;
  for (int i = 0; i < 90; ++i) ninety += static_cast<char>('a' + i % 26);
  Print(s, 11, 4, ninety, MakeAttribute(4, 15));
  Print(s, 6, 10, "", MakeAttribute(4, 15));  // changes nothing
  Print(s, 5, 10, "KEEP", 0);                 // keeps yellow on blue
  Print(s, 9, 33, "Initializing", MakeAttribute(4, 15));
  Print(s, 7, 4, "Normal", MakeAttribute(14, 1));
}

// The page of "wait" and what ended the wait.
void WaitPage(Console& console) {
  ClearScreen(console);
  PrintLine(console, "Critical Error in Btree Routines!!!");
  PrintLine(console, "DOS I/O error");
  PrintLine(console, "");
  PrintLine(console, "Please contact your hardware repair technician.");
  PrintLine(console, "");
  PrintLine(console, "Press any key to return to DOS...");
  WaitForKey(console);
  PrintLine(console, AbortKeyPressed(console) ? "F10: yes" : "F10: no");
  if (int sig = InterruptSignal(console); sig != 0)
    PrintLine(console, "Signal: " + std::to_string(sig));
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "box";
  int n = argc > 2 ? std::atoi(argv[2]) : 0;
  Console console;
  ScreenRecord s;
  int rc = InitConsole(console, s);
  UseDisplayServices();
  std::fprintf(stderr, "InitConsole: %d\n", rc);

  if (what == "box") {
    TitleBox(s);
    MoveCursor(console, 20, 1);
  } else if (what == "print") {
    PrintCases(s);
    MoveCursor(console, 20, 1);
  } else if (what == "colours") {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg) Print(s, 2 + bg, 1 + 2 * fg, "X", bg * 16 + fg);
    MoveCursor(console, 20, 1);
  } else if (what == "cp437") {
    std::string all;
    for (int b = 0x20; b <= 0xFF; ++b) all += static_cast<char>(b);
    Print(s, 2, 1, all, 0x07);
    MoveCursor(console, 20, 1);
  } else if (what == "keys" || what == "ignore") {
    return CountKeys(console, s, n, what == "keys");
  } else if (what == "wait") {
    WaitPage(console);
  } else if (what == "plain") {
    TitleBox(s);
    Print(s, 4, 4, "Status text", 0x1E);
    Print(s, 9, 33, "Initializing", 0x74);
    MoveCursor(console, 18, 1);
    PrintLine(console, "A plain line");
    WritePlainRows(console, 2, 15);
  } else if (what == "exit") {
    TitleBox(s);
    std::exit(3);
  } else if (what == "throw") {
    TitleBox(s);
    RefreshScreen(console);
    throw std::runtime_error("nobody catches this");
  } else {
    std::fprintf(stderr, "console_demo: unknown scenario %s\n", what.c_str());
    return 2;
  }
  return 0;
}
