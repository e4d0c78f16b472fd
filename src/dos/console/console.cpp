// The routines of the screen layer on one Console: the model takes every
// write, the renderer turns it into bytes, the terminal sends them.
// RefreshScreenSoon costs one flag test while nothing changed and one
// coarse-clock read (vDSO, no system call) when something did, so the step
// boundaries of a run may call it millions of times.
#include "dos/console/console.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/console/renderer.h"
#include "dos/console/terminal.h"

namespace morv {

struct Console::Impl {
  ScreenModel model;
  ScreenGrid shown{};  // what the terminal shows
  Terminal terminal;
  bool initialised = false;
  int init_result = 0;
  bool closed = false;  // ShutdownConsole ran
  bool output_failed = false;
  long long last_refresh_ns = 0;
  int term_rows = kScreenRows;  // the terminal's rows, as last learnt
};

namespace {

constexpr long long kRefreshIntervalNs = 1000000000LL / 30;
// The smallest terminal the status screen fits.
constexpr int kNeededColumns = 80;
constexpr int kNeededRows = 20;
// InitConsole's results.
constexpr int kConsoleReady = 0;
constexpr int kNoStatusScreen = 1;

long long CoarseNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void MarkChanged(Console::Impl& c) {
  SignalFlags& f = c.terminal.flags();
  if (f.rendering) f.dirty = 1;
}

// Where the visible cursor is left when the program ends.
void UpdateEndCursor(Console::Impl& c) {
  int row = 1, column = 1;
  c.model.EndCursor(c.term_rows, row, column);
  c.terminal.flags().end_row = row;
  c.terminal.flags().end_column = column;
}

// Sends the cells that differ from what the terminal shows.
void Render(Console::Impl& c) {
  SignalFlags& f = c.terminal.flags();
  if (!f.rendering || c.closed || c.output_failed) return;
  f.dirty = 0;
  c.last_refresh_ns = CoarseNowNs();
  if (f.resized) {
    f.resized = 0;
    int rows = 0, columns = 0;
    if (Terminal::QuerySize(rows, columns) && rows > 0) c.term_rows = rows;
  }
  FrameRequest request;
  request.terminal_rows = c.term_rows;
  request.first = !f.rendered;
  request.redraw = f.rendered && f.redraw_all;
  f.redraw_all = 0;
  if (request.first || request.redraw) f.screen_touched = 1;
  f.rendered = 1;
  UpdateEndCursor(c);
  request.end_row = f.end_row;
  request.end_column = f.end_column;
  const std::string out = RenderFrame(c.model.cells(), c.shown, request);
  std::fflush(stdout);
  // A terminal that went away stops the drawing, not the run.
  if (!Terminal::WriteOut(out)) c.output_failed = true;
}

void WriteUtf8Line(Console::Impl& c, const std::string& line);

// Plain output (no terminal): one line of code page 437 text to standard
// output, as UTF-8.
void WritePlainLine(Console::Impl& c, std::string_view text) { WriteUtf8Line(c, PlainLine(text)); }

void WriteUtf8Line(Console::Impl& c, const std::string& line) {
  if (c.output_failed) return;
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0)
    c.output_failed = true;
}

// Standard output is a terminal: kConsoleReady when the status screen can
// be drawn on it, else kNoStatusScreen with the reason on standard error.
int LearnTerminal(Console::Impl& c) {
  int rows = 0, columns = 0;
  if (!Terminal::QuerySize(rows, columns)) rows = columns = 0;
  if (rows == 0 || columns == 0) {  // size unknown: trust the variables
    const char* l = std::getenv("LINES");
    const char* n = std::getenv("COLUMNS");
    rows = l ? std::atoi(l) : kScreenRows;
    columns = n ? std::atoi(n) : kScreenColumns;
  }
  const char* term = std::getenv("TERM");
  const char* name = program_invocation_short_name;
  if (term && std::strcmp(term, "dumb") == 0) {
    std::fprintf(stderr,
                 "%s: the status screen needs a terminal that understands "
                 "ANSI sequences, of at least 80 columns and 20 rows; "
                 "TERM is \"dumb\" - continuing without it\n",
                 name);
    return kNoStatusScreen;
  }
  if (columns < kNeededColumns || rows < kNeededRows) {
    std::fprintf(stderr,
                 "%s: the status screen needs a terminal of at least 80 "
                 "columns and 20 rows; this one has %dx%d - continuing "
                 "without it\n",
                 name, columns, rows);
    return kNoStatusScreen;
  }
  c.terminal.flags().rendering = 1;
  c.term_rows = rows;
  return kConsoleReady;
}

void ShutdownAtExit(void* console) { ShutdownConsole(*static_cast<Console*>(console)); }

}  // namespace

Console::Console() : impl_(std::make_unique<Impl>()) {}

Console::~Console() { ShutdownConsole(*this); }

int InitConsole(Console& console, ScreenRecord& screen) {
  screen.ScreenColumns = kScreenColumns;
  screen.console = &console;
  Console::Impl& c = console.impl();
  if (c.initialised) return c.init_result;
  c.initialised = true;
  if (isatty(STDOUT_FILENO)) c.init_result = LearnTerminal(c);
  // A job started in the background never reads the keyboard (reading
  // would stop it); it runs as without one.
  if (isatty(STDIN_FILENO) && Terminal::InForeground()) c.terminal.StartKeyWatcher();
  c.terminal.Install(c.terminal.flags().rendering || c.terminal.keyboard_owned(), ShutdownAtExit,
                     &console);
  return c.init_result;
}

void UseDisplayServices() {
  // The model is the only path; nothing to choose.
}

void PrintAt(std::string_view text, ScreenRecord& screen) {
  if (text.empty()) return;
  Console::Impl& c = screen.console->impl();
  c.model.PrintAt(text, screen);
  MarkChanged(c);
}

void PrintNameAt(std::string_view text, ScreenRecord& screen) {
  if (text.empty()) return;
  Console::Impl& c = screen.console->impl();
  c.model.PrintNameAt(text, screen);
  MarkChanged(c);
}

void DrawBox(ScreenRecord& screen) {
  Console::Impl& c = screen.console->impl();
  MarkChanged(c);
  c.model.DrawBox(screen);
}

void ClearScreen(Console& console) {
  console.impl().model.Clear();
  MarkChanged(console.impl());
}

void MoveCursor(Console& console, int row, int column) {
  console.impl().model.MoveCursor(row, column);
  MarkChanged(console.impl());
}

void PrintLine(Console& console, std::string_view text) {
  Console::Impl& c = console.impl();
  c.model.PrintLine(text);
  MarkChanged(c);
  if (!c.terminal.flags().rendering && !c.closed) WritePlainLine(c, text);
}

void PrintNameLine(Console& console, std::string_view text) {
  Console::Impl& c = console.impl();
  c.model.PrintNameLine(text);
  MarkChanged(c);
  if (!c.terminal.flags().rendering && !c.closed) WriteUtf8Line(c, PlainNameLine(text));
}

void WaitForKey(Console& console) {
  RefreshScreen(console);
  console.impl().terminal.WaitKey();
}

bool AbortKeyPressed(Console& console) {
  Terminal& t = console.impl().terminal;
  // Keys typed before this check are old news for a later WaitForKey.
  t.ForgetKeys();
  return t.TakeF10();
}

int InterruptSignal(Console& console) { return console.impl().terminal.flags().interrupt; }

void RefreshScreen(Console& console) {
  Console::Impl& c = console.impl();
  const SignalFlags& f = c.terminal.flags();
  if (f.dirty || (f.rendering && !f.rendered)) Render(c);
}

void RefreshScreenSoon(Console& console) {
  Console::Impl& c = console.impl();
  if (!c.terminal.flags().dirty) return;
  if (CoarseNowNs() - c.last_refresh_ns < kRefreshIntervalNs) return;
  Render(c);
}

void ShutdownConsole(Console& console) {
  Console::Impl& c = console.impl();
  if (!c.initialised || c.closed) return;
  if (c.terminal.flags().rendering && !c.output_failed) {
    if (c.terminal.flags().dirty) Render(c);
    UpdateEndCursor(c);
  }
  c.closed = true;
  c.terminal.Close();
}

void PrintErrorLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool ConsoleIsTerminal(const Console& console) {
  return console.impl().terminal.flags().rendering != 0;
}

ScreenCell ScreenCellAt(const Console& console, int row, int column) {
  return console.impl().model.CellAt(row, column);
}

std::string ScreenRowText(const Console& console, int row) {
  return console.impl().model.RowText(row);
}

void WritePlainRows(Console& console, int first, int last) {
  Console::Impl& c = console.impl();
  if (c.terminal.flags().rendering || c.closed) return;
  if (first < 1) first = 1;
  if (last > kScreenRows) last = kScreenRows;
  for (int r = first; r <= last; ++r) WriteUtf8Line(c, c.model.RowTextTrimmed(r) + '\n');
}

int CursorRow(const Console& console) { return console.impl().model.cursor_row(); }
int CursorColumn(const Console& console) { return console.impl().model.cursor_column(); }

}  // namespace morv
