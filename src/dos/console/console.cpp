// The screen model, its terminal renderer and the key watcher.
//
// The model (Cells) is the truth: every write goes there and nowhere else.
// When standard output is a terminal, Render compares the model with Shown
// (what the terminal displays) and sends only the differences, each run of
// changed cells as one cursor move followed by its characters, with an SGR
// sequence only where the colour changes. RefreshScreenSoon costs one flag
// test while nothing changed and one coarse-clock read (vDSO, no system call)
// when something did, so the step boundaries of a run may call it millions
// of times.
//
// Keys come from a watcher thread that alone reads standard input (in
// non-canonical mode without echo, ISIG kept so that Ctrl-C still raises
// SIGINT). It parses escape sequences, counts F10 (ESC [ 2 1 ~) and every
// completed key in atomics, and bumps an event counter that WaitForKey
// sleeps on. Signal handlers only set a flag and write one byte into a pipe
// that wakes the watcher, so a wait is ended by a signal as well.
#include "dos/console/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace morv {
namespace {

// Code page 437 as Unicode code points. 00h is shown as a blank; 01h-1Fh and
// 7Fh are the PC's graphic glyphs, as the display adapter draws them.
constexpr char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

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

// PC colour number (0-7) to ANSI colour index; the map is its own inverse.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr long long kRefreshIntervalNs = 1000000000LL / 30;

struct Glyph {
  char bytes[4];
  std::uint8_t len;
};

struct GlyphTable {
  Glyph g[256];
  GlyphTable() {
    for (int i = 0; i < 256; ++i) {
      unsigned cp = kCp437[i];
      Glyph& x = g[i];
      if (cp < 0x80) {
        x.bytes[0] = static_cast<char>(cp);
        x.len = 1;
      } else if (cp < 0x800) {
        x.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        x.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
        x.len = 2;
      } else {
        x.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        x.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        x.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
        x.len = 3;
      }
    }
  }
};
const GlyphTable kGlyphs;

void AppendGlyph(std::string& out, std::uint8_t ch) {
  out.append(kGlyphs.g[ch].bytes, kGlyphs.g[ch].len);
}

// Signals that ask the run to stop, and those after which the program cannot
// go on (the terminal is restored before the process ends).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
                                 SIGILL,  SIGABRT, SIGSYS, SIGTRAP};

struct ConsoleState {
  ScreenCell cells[kScreenRows][kScreenColumns];
  ScreenCell shown[kScreenRows][kScreenColumns];
  int cursor_row = 1;
  int cursor_column = 1;
  bool cursor_placed = false;  // ClearScreen/MoveCursor/PrintLine ran

  bool initialised = false;
  int init_result = 0;
  bool terminal = false;  // rendering to standard output
  bool closed = false;    // ShutdownConsole ran
  bool rendered = false;  // the terminal shows the model
  bool output_failed = false;
  // Set by the signal handlers too (resume, resize), hence sig_atomic_t.
  volatile sig_atomic_t dirty = 0;
  volatile sig_atomic_t redraw_all = 0;  // the terminal's content is unknown
  volatile sig_atomic_t resized = 0;
  long long last_refresh_ns = 0;
  int term_rows = kScreenRows;
  int term_columns = kScreenColumns;

  // Keyboard. The watcher thread writes the atomics; the main thread keeps
  // the plain "seen" counters.
  bool watching = false;
  std::thread watcher;
  int wake_pipe[2] = {-1, -1};
  std::atomic<unsigned> f10_count{0};
  unsigned f10_seen = 0;
  std::atomic<unsigned> key_count{0};
  unsigned key_base = 0;
  std::atomic<unsigned> events{0};
  std::atomic<bool> input_ended{false};
  std::atomic<bool> watcher_quit{false};

  // Terminal state to restore, also read by the signal handlers.
  termios saved_termios{};
  termios raw_termios{};
  volatile sig_atomic_t keyboard_owned = 0;   // the key watcher wants its mode
  volatile sig_atomic_t termios_changed = 0;  // the terminal is in that mode
  volatile sig_atomic_t screen_touched = 0;  // cursor hidden, colours set
  volatile sig_atomic_t end_row = 1;
  volatile sig_atomic_t end_column = 1;
  volatile sig_atomic_t interrupt = 0;
  bool handlers_installed = false;
  struct sigaction old_stop[sizeof kStopSignals / sizeof kStopSignals[0]];
  struct sigaction old_fatal[sizeof kFatalSignals / sizeof kFatalSignals[0]];
  struct sigaction old_pipe;
  struct sigaction old_job[3];  // SIGTSTP, SIGCONT, SIGWINCH
  bool atexit_registered = false;
};

ConsoleState g;

long long CoarseNowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// The keyboard mode is only taken while the program is the terminal's
// foreground job: a background job changing it would be stopped (SIGTTOU).
bool InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

bool InModel(int row, int column) {
  return row >= 1 && row <= kScreenRows && column >= 1 &&
         column <= kScreenColumns;
}

// Writes one cell of the model; cells outside it are dropped.
void PutCell(int row, int column, std::uint8_t ch, int attr) {
  if (!InModel(row, column)) return;
  ScreenCell& c = g.cells[row - 1][column - 1];
  c.ch = ch;
  if (attr >= 0) c.attr = static_cast<std::uint8_t>(attr);
}

// A horizontal run of n cells; a run longer than the screen (a negative
// width included) is not drawn at all.
void PutRun(int row, int column, int n, std::uint8_t ch, int attr,
            int screen_columns) {
  if (n < 0 || n > screen_columns) return;
  for (int i = 0; i < n; ++i) PutCell(row, column + i, ch, attr);
}

// Writes text cell by cell from (row, column); past the last of `columns`
// it goes on at column 1 of the next row. row and column end on the cell
// after the text.
void PutText(int& row, int& column, std::string_view text, int attr,
             int columns) {
  for (char ch : text) {
    PutCell(row, column, static_cast<std::uint8_t>(ch), attr);
    if (++column > columns) {
      column = 1;
      ++row;
    }
  }
}

int ClampedColumns(const ScreenRecord& screen) {
  int n = screen.ScreenColumns;
  return (n < 1 || n > kScreenColumns) ? kScreenColumns : n;
}

// Async-signal-safe: appends the decimal digits of v (0 < v < 10000).
char* PutNumber(char* p, int v) {
  char digits[8];
  int n = 0;
  if (v <= 0) v = 1;
  while (v > 0 && n < 8) {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  while (n > 0) *p++ = digits[--n];
  return p;
}

// Writes all of p; false when the descriptor fails. Async-signal-safe.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a non-blocking terminal: wait until it drains
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, 1000) > 0) continue;
      }
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Puts the terminal back as it was: mode and echo, colours, a visible cursor
// at the end position. Async-signal-safe.
void RestoreTerminal() {
  if (g.screen_touched) {
    char buf[48];
    char* p = buf;
    const char* reset = "\x1b[0m\x1b[?25h\x1b[";
    for (const char* s = reset; *s; ++s) *p++ = *s;
    p = PutNumber(p, g.end_row);
    *p++ = ';';
    p = PutNumber(p, g.end_column);
    *p++ = 'H';
    WriteAll(STDOUT_FILENO, buf, static_cast<std::size_t>(p - buf));
    g.screen_touched = 0;
  }
  if (g.termios_changed) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g.saved_termios);
    g.termios_changed = 0;
  }
}

// Where the visible cursor stands when the program ends: at the output
// cursor once the program has placed it, else on the row below the last
// row that holds anything, so a shell prompt never lands inside the box.
void ComputeEndCursor() {
  int row = 1, column = 1;
  if (g.cursor_placed) {
    row = g.cursor_row;
    column = g.cursor_column;
  } else {
    for (int r = kScreenRows; r >= 1; --r) {
      bool used = false;
      for (int c = 0; c < kScreenColumns && !used; ++c) {
        const ScreenCell& x = g.cells[r - 1][c];
        used = x.ch != ' ' || x.attr != kDefaultAttribute;
      }
      if (used) {
        row = r + 1;
        break;
      }
    }
  }
  int max_row = g.term_rows < kScreenRows ? g.term_rows : kScreenRows;
  if (row < 1) row = 1;
  if (row > max_row) row = max_row;
  if (column < 1) column = 1;
  if (column > kScreenColumns) column = kScreenColumns;
  g.end_row = row;
  g.end_column = column;
}

void AppendCursorMove(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

void AppendSgr(std::string& out, std::uint8_t attr) {
  int fg = attr & 15;
  int bg = (attr >> 4) & 7;
  out += "\x1b[0;";
  if (attr & 0x80) out += "5;";
  out += std::to_string((fg >= 8 ? 90 : 30) + kPcToAnsi[fg & 7]);
  out += ';';
  out += std::to_string(40 + kPcToAnsi[bg]);
  out += 'm';
}

bool SameCell(const ScreenCell& a, const ScreenCell& b) {
  return a.ch == b.ch && a.attr == b.attr;
}

// Sends the cells that differ from what the terminal shows.
void Render() {
  if (!g.terminal || g.closed || g.output_failed) return;
  g.dirty = 0;
  g.last_refresh_ns = CoarseNowNs();
  std::string out;
  out.reserve(1024);
  if (g.resized) {
    g.resized = 0;
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) {
      g.term_rows = ws.ws_row;
      g.term_columns = ws.ws_col;
    }
  }
  if (g.rendered && g.redraw_all) {
    // Back from a stop or a resize: draw everything again.
    out += "\x1b[?25l\x1b[0;37;40m\x1b[H\x1b[2J";
    for (auto& row : g.shown)
      for (auto& c : row) c = ScreenCell{};
    g.screen_touched = 1;
  }
  g.redraw_all = 0;
  if (!g.rendered) {
    // The terminal's earlier lines scroll up into its history; the screen
    // then starts blank in the default colours, as the model does.
    out += "\x1b[?25l\x1b[0;37;40m";
    AppendCursorMove(out, g.term_rows, 1);
    out.append(static_cast<std::size_t>(g.term_rows), '\n');
    out += "\x1b[H\x1b[2J";
    for (auto& row : g.shown)
      for (auto& c : row) c = ScreenCell{};
    g.rendered = true;
    g.screen_touched = 1;
  }
  const int rows = g.term_rows < kScreenRows ? g.term_rows : kScreenRows;
  const int columns = kScreenColumns;
  int sgr = -1;
  for (int r = 0; r < rows; ++r) {
    ScreenCell* model = g.cells[r];
    ScreenCell* shown = g.shown[r];
    int c = 0;
    while (c < columns) {
      if (SameCell(model[c], shown[c])) {
        ++c;
        continue;
      }
      AppendCursorMove(out, r + 1, c + 1);
      // One run: changed cells, and gaps of a few unchanged ones (cheaper
      // to repeat than to jump over).
      int last = c;
      for (int k = c; k < columns; ++k) {
        if (!SameCell(model[k], shown[k])) {
          last = k;
        } else if (k - last > 4) {
          break;
        }
      }
      for (int k = c; k <= last; ++k) {
        if (model[k].attr != sgr) {
          sgr = model[k].attr;
          AppendSgr(out, model[k].attr);
        }
        AppendGlyph(out, model[k].ch);
        shown[k] = model[k];
      }
      c = last + 1;
    }
  }
  ComputeEndCursor();
  out += "\x1b[0m";
  AppendCursorMove(out, g.end_row, g.end_column);
  std::fflush(stdout);
  // A terminal that went away stops the drawing, not the run.
  if (!WriteAll(STDOUT_FILENO, out.data(), out.size())) g.output_failed = true;
}

// Plain output (no terminal): one line of UTF-8 text to standard output.
void WritePlainLine(std::string_view text) {
  if (g.output_failed) return;
  std::string line;
  line.reserve(text.size() + 1);
  for (char ch : text) AppendGlyph(line, static_cast<std::uint8_t>(ch));
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() ||
      std::fflush(stdout) != 0)
    g.output_failed = true;
}

// ---- key watcher ----

void KeyDone(bool f10) {
  if (f10) g.f10_count.fetch_add(1, std::memory_order_release);
  g.key_count.fetch_add(1, std::memory_order_release);
  g.events.fetch_add(1, std::memory_order_release);
  g.events.notify_all();
}

void WatchKeys() {
  enum { kText, kEscape, kCsi, kSs3 } state = kText;
  char params[16];
  int nparams = 0;
  for (;;) {
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g.wake_pipe[0], POLLIN, 0}};
    // Sent to the background (Ctrl-Z, then bg): a read would stop the
    // program, so look again later and read nothing meanwhile.
    const bool foreground = InForeground();
    if (!foreground) fds[0].fd = -1;
    // An ESC with nothing after it within 50 ms is the Esc key itself.
    int n = poll(fds, 2, !foreground ? 250 : state == kEscape ? 50 : -1);
    if (n == 0 && !foreground) continue;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      state = kText;
      KeyDone(false);
      continue;
    }
    if (fds[1].revents) {
      char drain[16];
      while (read(g.wake_pipe[0], drain, sizeof drain) > 0) {
      }
      if (g.watcher_quit.load()) return;
      g.events.fetch_add(1, std::memory_order_release);
      g.events.notify_all();
    }
    if (fds[0].revents & POLLIN) {
      unsigned char buf[64];
      ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (r <= 0) break;
      for (ssize_t i = 0; i < r; ++i) {
        unsigned char b = buf[i];
        switch (state) {
          case kText:
            if (b == 0x1B)
              state = kEscape;
            else
              KeyDone(false);
            break;
          case kEscape:
            if (b == '[') {
              state = kCsi;
              nparams = 0;
            } else if (b == 'O') {
              state = kSs3;
            } else if (b == 0x1B) {
              KeyDone(false);  // Esc, and another sequence begins
            } else {
              KeyDone(false);  // Alt + key
              state = kText;
            }
            break;
          case kSs3:
            KeyDone(false);
            state = kText;
            break;
          case kCsi:
            if (b >= 0x20 && b <= 0x3F) {
              if (nparams < static_cast<int>(sizeof params)) params[nparams++] = static_cast<char>(b);
            } else {
              KeyDone(b == '~' && nparams == 2 && params[0] == '2' &&
                      params[1] == '1');
              state = kText;
            }
            break;
        }
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      break;
    }
  }
  // Standard input has ended (hang-up): no key can come any more.
  g.input_ended.store(true);
  g.events.fetch_add(1, std::memory_order_release);
  g.events.notify_all();
}

void WakeWatcher() {
  if (g.wake_pipe[1] >= 0) {
    int saved = errno;
    ssize_t w = write(g.wake_pipe[1], "x", 1);
    (void)w;
    errno = saved;
  }
}

void OnStopSignal(int sig) {
  if (g.interrupt != 0) {
    // A second request: the run did not stop in time, or the operator
    // insists. Leave at once.
    RestoreTerminal();
    _exit(128 + sig);
  }
  g.interrupt = sig;
  WakeWatcher();
}

void OnFatalSignal(int sig, siginfo_t* info, void* context) {
  RestoreTerminal();
  // A handler that was there before (a sanitizer's report) still runs.
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (kFatalSignals[i] != sig) continue;
    const struct sigaction& old = g.old_fatal[i];
    if (old.sa_flags & SA_SIGINFO) {
      if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
      old.sa_handler(sig);
    }
  }
  _exit(128 + sig);
}

// Ctrl-Z: the shell gets its terminal back as it was while the program is
// stopped; on return the mode is set again and the screen drawn anew.
// After a stop: the mode again (when in the foreground) and a full redraw.
// Async-signal-safe.
void TakeTerminalBack() {
  if (g.keyboard_owned && InForeground() &&
      tcsetattr(STDIN_FILENO, TCSANOW, &g.raw_termios) == 0)
    g.termios_changed = 1;
  if (g.rendered) {
    g.redraw_all = 1;
    g.dirty = 1;
  }
}

void OnSuspend(int) {
  int saved = errno;
  RestoreTerminal();
  struct sigaction dfl {}, ours {};
  sigemptyset(&dfl.sa_mask);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &dfl, &ours);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued.
  sigaction(SIGTSTP, &ours, nullptr);
  TakeTerminalBack();
  errno = saved;
}

void OnContinue(int) {
  // Stopped and continued by someone else (SIGSTOP): the screen may have
  // been overwritten meanwhile.
  int saved = errno;
  TakeTerminalBack();
  errno = saved;
}

void OnResize(int) {
  if (!g.terminal) return;
  g.resized = 1;
  g.redraw_all = 1;
  g.dirty = 1;
}

void OnBrokenPipe(int) {
  // Writes to a vanished reader fail with EPIPE instead of killing the run.
}

void InstallHandlers(bool terminal_state) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnStopSignal;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
    sigaction(kStopSignals[i], &sa, &g.old_stop[i]);
  sa.sa_handler = OnBrokenPipe;
  sigaction(SIGPIPE, &sa, &g.old_pipe);
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
    if (terminal_state) {
      struct sigaction fa {};
      sigemptyset(&fa.sa_mask);
      fa.sa_flags = SA_SIGINFO | SA_RESETHAND;
      fa.sa_sigaction = OnFatalSignal;
      sigaction(kFatalSignals[i], &fa, &g.old_fatal[i]);
    } else {
      sigaction(kFatalSignals[i], nullptr, &g.old_fatal[i]);
    }
  }
  const int job[3] = {SIGTSTP, SIGCONT, SIGWINCH};
  void (*job_handler[3])(int) = {OnSuspend, OnContinue, OnResize};
  for (int i = 0; i < 3; ++i) {
    if (terminal_state) {
      struct sigaction ja {};
      sigemptyset(&ja.sa_mask);
      ja.sa_flags = SA_RESTART;
      ja.sa_handler = job_handler[i];
      sigaction(job[i], &ja, &g.old_job[i]);
    } else {
      sigaction(job[i], nullptr, &g.old_job[i]);
    }
  }
  g.handlers_installed = true;
}

void RemoveHandlers() {
  if (!g.handlers_installed) return;
  for (std::size_t i = 0; i < sizeof kStopSignals / sizeof kStopSignals[0]; ++i)
    sigaction(kStopSignals[i], &g.old_stop[i], nullptr);
  sigaction(SIGPIPE, &g.old_pipe, nullptr);
  for (std::size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
    sigaction(kFatalSignals[i], &g.old_fatal[i], nullptr);
  const int job[3] = {SIGTSTP, SIGCONT, SIGWINCH};
  for (int i = 0; i < 3; ++i) sigaction(job[i], &g.old_job[i], nullptr);
  g.handlers_installed = false;
}

void StartKeyWatcher() {
  if (tcgetattr(STDIN_FILENO, &g.saved_termios) != 0) return;
  if (pipe2(g.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  termios& raw = g.raw_termios;
  raw = g.saved_termios;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  g.keyboard_owned = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g.termios_changed = 1;
  // Handlers run in the main thread only (the watcher never takes the
  // asynchronous signals), so their flags need nothing but sig_atomic_t.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH,
                  SIGPIPE})
    sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  g.watcher = std::thread(WatchKeys);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  g.watching = true;
}

void StopKeyWatcher() {
  g.keyboard_owned = 0;
  if (g.watching) {
    g.watcher_quit.store(true);
    WakeWatcher();
    g.watcher.join();
    g.watching = false;
  }
  for (int& fd : g.wake_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void AtExit() { ShutdownConsole(); }

}  // namespace

int InitConsole(ScreenRecord& screen) {
  screen.ScreenColumns = kScreenColumns;
  if (g.initialised) return g.init_result;
  g.initialised = true;
  if (isatty(STDOUT_FILENO)) {
    winsize ws{};
    int rows = 0, columns = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0) {
      rows = ws.ws_row;
      columns = ws.ws_col;
    }
    if (rows == 0 || columns == 0) {  // size unknown: trust the variables
      const char* l = std::getenv("LINES");
      const char* c = std::getenv("COLUMNS");
      rows = l ? std::atoi(l) : kScreenRows;
      columns = c ? std::atoi(c) : kScreenColumns;
    }
    const char* term = std::getenv("TERM");
    const char* name = program_invocation_short_name;
    if (term && std::strcmp(term, "dumb") == 0) {
      std::fprintf(stderr,
                   "%s: the status screen needs a terminal that understands "
                   "ANSI sequences, of at least 80 columns and 20 rows; "
                   "TERM is \"dumb\" - continuing without it\n",
                   name);
      g.init_result = 1;
    } else if (columns < 80 || rows < 20) {
      std::fprintf(stderr,
                   "%s: the status screen needs a terminal of at least 80 "
                   "columns and 20 rows; this one has %dx%d - continuing "
                   "without it\n",
                   name, columns, rows);
      g.init_result = 1;
    } else {
      g.terminal = true;
      g.term_rows = rows;
      g.term_columns = columns;
    }
  }
  // A job started in the background never reads the keyboard (reading
  // would stop it); it runs as without one.
  if (isatty(STDIN_FILENO) && InForeground()) StartKeyWatcher();
  InstallHandlers(g.terminal || g.keyboard_owned);
  if (!g.atexit_registered) {
    std::atexit(AtExit);
    g.atexit_registered = true;
  }
  return g.init_result;
}

void UseDisplayServices() {
  // The model is the only path; nothing to choose.
}

void PrintAt(std::string_view text, ScreenRecord& screen) {
  if (text.empty()) return;
  const int columns = ClampedColumns(screen);
  const int attr = screen.TextAttribute == 0 ? -1 : (screen.TextAttribute & 0xFF);
  int row = screen.Row;
  int column = screen.Column;
  PutText(row, column, text, attr, columns);
  if (g.terminal) g.dirty = 1;
}

void DrawBox(ScreenRecord& screen) {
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
  if (g.terminal) g.dirty = 1;

  PutCell(top, left, ch[0], border);
  if (wide) {
    PutRun(top, left + 1, w, ch[4], border, columns);
    PutCell(top, right, ch[1], border);
  }
  if (bottom == top) return;
  for (int r = top + 1; r < bottom; ++r) {
    PutCell(r, left, ch[5], border);
    if (wide) {
      if (inside != 0) PutRun(r, left + 1, w, ' ', inside, columns);
      PutCell(r, right, ch[7], border);
    }
  }
  PutCell(bottom, left, ch[2], border);
  if (wide) {
    PutRun(bottom, left + 1, w, ch[6], border, columns);
    PutCell(bottom, right, ch[3], border);
  }
}

std::int16_t MakeAttribute(std::int16_t foreground, std::int16_t background) {
  return static_cast<std::int16_t>(
      ((background & 7) | ((foreground & 16) / 2)) * 16 + (foreground & 15));
}

void ClearScreen() {
  for (auto& row : g.cells)
    for (auto& c : row) c = ScreenCell{};
  g.cursor_row = 1;
  g.cursor_column = 1;
  g.cursor_placed = true;
  if (g.terminal) g.dirty = 1;
}

void MoveCursor(int row, int column) {
  g.cursor_row = row;
  g.cursor_column = column;
  g.cursor_placed = true;
  if (g.terminal) g.dirty = 1;
}

void PrintLine(std::string_view text) {
  int row = g.cursor_row;
  int column = g.cursor_column;
  PutText(row, column, text, kDefaultAttribute, kScreenColumns);
  g.cursor_row = row + 1;
  g.cursor_column = 1;
  g.cursor_placed = true;
  if (g.terminal) g.dirty = 1;
  if (!g.terminal && !g.closed) WritePlainLine(text);
}

void WaitForKey() {
  RefreshScreen();
  if (!g.watching) return;
  for (;;) {
    unsigned e = g.events.load(std::memory_order_acquire);
    if (g.key_count.load(std::memory_order_acquire) != g.key_base) break;
    if (g.interrupt != 0 || g.input_ended.load()) break;
    g.events.wait(e, std::memory_order_acquire);
  }
  g.key_base = g.key_count.load(std::memory_order_acquire);
}

bool AbortKeyPressed() {
  // Keys typed before this check are old news for a later WaitForKey.
  g.key_base = g.key_count.load(std::memory_order_relaxed);
  if (g.f10_count.load(std::memory_order_acquire) == g.f10_seen) return false;
  ++g.f10_seen;
  return true;
}

int InterruptSignal() { return g.interrupt; }

void RefreshScreen() {
  if (g.dirty || (g.terminal && !g.rendered)) Render();
}

void RefreshScreenSoon() {
  if (!g.dirty) return;
  if (CoarseNowNs() - g.last_refresh_ns < kRefreshIntervalNs) return;
  Render();
}

void ShutdownConsole() {
  if (!g.initialised || g.closed) return;
  if (g.terminal && !g.output_failed) {
    if (g.dirty) Render();
    ComputeEndCursor();
  }
  g.closed = true;
  StopKeyWatcher();
  RestoreTerminal();
  RemoveHandlers();
}

bool ConsoleIsTerminal() { return g.terminal; }

ScreenCell ScreenCellAt(int row, int column) {
  if (!InModel(row, column)) return ScreenCell{};
  return g.cells[row - 1][column - 1];
}

std::string ScreenRowText(int row) {
  std::string out;
  if (row < 1 || row > kScreenRows) return out;
  for (const ScreenCell& c : g.cells[row - 1]) AppendGlyph(out, c.ch);
  return out;
}

void WritePlainRows(int first, int last) {
  if (g.terminal || g.closed) return;
  if (first < 1) first = 1;
  if (last > kScreenRows) last = kScreenRows;
  for (int r = first; r <= last; ++r) {
    std::string bytes;
    for (const ScreenCell& c : g.cells[r - 1]) bytes += static_cast<char>(c.ch);
    while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0'))
      bytes.pop_back();
    WritePlainLine(bytes);
  }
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

int CursorRow() { return g.cursor_row; }
int CursorColumn() { return g.cursor_column; }

std::string Cp437ToUtf8(std::uint8_t ch) {
  return std::string(kGlyphs.g[ch].bytes, kGlyphs.g[ch].len);
}

}  // namespace morv
