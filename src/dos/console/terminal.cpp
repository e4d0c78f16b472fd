#include "dos/console/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/console/keys.h"

namespace morv {
namespace {

// Signals that ask the run to stop, and those after which the program cannot
// go on (the terminal is restored before the process ends).
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
                                 SIGILL,  SIGABRT, SIGSYS, SIGTRAP};
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// An ESC with nothing after it within this time is the Esc key itself.
constexpr int kEscapeWaitMs = 50;
// How often a background job looks whether it is in the foreground again.
constexpr int kBackgroundPollMs = 250;
// How long a write waits for a non-blocking terminal to drain.
constexpr int kDrainWaitMs = 1000;

// The one process-wide state of the console: the terminal the signal
// handlers (and the exit handler) reach. A handler has no other way to it.
std::atomic<Terminal*> g_active{nullptr};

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

struct sigaction HandlerAction(void (*handler)(int)) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = handler;
  return sa;
}

}  // namespace

// The signal handlers; a friend of Terminal.
struct SignalHandlers {
  static void OnStop(int sig) {
    Terminal* t = g_active.load();
    if (t == nullptr) return;
    if (t->flags_.interrupt != 0) {
      // A second request: the run did not stop in time, or the operator
      // insists. Leave at once.
      t->Restore();
      _exit(128 + sig);
    }
    t->flags_.interrupt = sig;
    t->WakeWatcher();
  }

  static void OnFatal(int sig, siginfo_t* info, void* context) {
    Terminal* t = g_active.load();
    if (t != nullptr) t->Restore();
    // A handler that was there before (a sanitizer's report) still runs.
    for (std::size_t i = 0; t != nullptr && i < Terminal::kFatalCount; ++i) {
      if (kFatalSignals[i] != sig) continue;
      const struct sigaction& old = t->old_fatal_[i];
      if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) old.sa_sigaction(sig, info, context);
      } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
      }
    }
    _exit(128 + sig);
  }

  // Ctrl-Z: the shell gets its terminal back as it was while the program
  // is stopped; on return the mode is set again and the screen drawn anew.
  static void OnSuspend(int) {
    const int saved = errno;
    Terminal* t = g_active.load();
    if (t != nullptr) t->Restore();
    struct sigaction dfl = HandlerAction(SIG_DFL), ours{};
    dfl.sa_flags = 0;
    sigaction(SIGTSTP, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGTSTP);
    // Continued.
    sigaction(SIGTSTP, &ours, nullptr);
    if (t != nullptr) t->TakeBack();
    errno = saved;
  }

  // Stopped and continued by someone else (SIGSTOP): the screen may have
  // been overwritten meanwhile.
  static void OnContinue(int) {
    const int saved = errno;
    if (Terminal* t = g_active.load(); t != nullptr) t->TakeBack();
    errno = saved;
  }

  static void OnResize(int) {
    Terminal* t = g_active.load();
    if (t == nullptr || !t->flags_.rendering) return;
    t->flags_.resized = 1;
    t->flags_.redraw_all = 1;
    t->flags_.dirty = 1;
  }

  // Writes to a vanished reader fail with EPIPE instead of killing the run.
  static void OnBrokenPipe(int) {}

  static void AtExit() {
    Terminal* t = g_active.load();
    if (t != nullptr && t->exit_hook_ != nullptr) t->exit_hook_(t->exit_context_);
  }
};

bool Terminal::WriteOut(std::string_view text) {
  const char* p = text.data();
  std::size_t n = text.size();
  while (n > 0) {
    ssize_t w = write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // a non-blocking terminal: wait until it drains
        pollfd pfd{STDOUT_FILENO, POLLOUT, 0};
        if (poll(&pfd, 1, kDrainWaitMs) > 0) continue;
      }
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Terminal::QuerySize(int& rows, int& columns) {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return false;
  rows = ws.ws_row;
  columns = ws.ws_col;
  return true;
}

bool Terminal::InForeground() { return tcgetpgrp(STDIN_FILENO) == getpgrp(); }

void Terminal::Restore() {
  if (flags_.screen_touched) {
    char buf[48];
    char* p = buf;
    for (const char* s = "\x1b[0m\x1b[?25h\x1b["; *s; ++s) *p++ = *s;
    p = PutNumber(p, flags_.end_row);
    *p++ = ';';
    p = PutNumber(p, flags_.end_column);
    *p++ = 'H';
    WriteOut(std::string_view(buf, static_cast<std::size_t>(p - buf)));
    flags_.screen_touched = 0;
  }
  if (termios_changed_) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_termios_);
    termios_changed_ = 0;
  }
}

// After a stop: the mode again (when in the foreground) and a full redraw.
// Async-signal-safe.
void Terminal::TakeBack() {
  if (keyboard_owned_ && InForeground() && tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios_) == 0)
    termios_changed_ = 1;
  if (flags_.rendered) {
    flags_.redraw_all = 1;
    flags_.dirty = 1;
  }
}

// ---- signal handlers ----

void Terminal::Install(bool terminal_state, void (*exit_hook)(void*), void* context) {
  if (installed_) return;
  exit_hook_ = exit_hook;
  exit_context_ = context;
  previous_ = g_active.exchange(this);
  struct sigaction sa = HandlerAction(SignalHandlers::OnStop);
  for (std::size_t i = 0; i < kStopCount; ++i) sigaction(kStopSignals[i], &sa, &old_stop_[i]);
  sa = HandlerAction(SignalHandlers::OnBrokenPipe);
  sigaction(SIGPIPE, &sa, &old_pipe_);
  struct sigaction fa {};
  sigemptyset(&fa.sa_mask);
  fa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  fa.sa_sigaction = SignalHandlers::OnFatal;
  for (std::size_t i = 0; i < kFatalCount; ++i)
    sigaction(kFatalSignals[i], terminal_state ? &fa : nullptr, &old_fatal_[i]);
  void (*job_handler[kJobCount])(int) = {SignalHandlers::OnSuspend, SignalHandlers::OnContinue,
                                         SignalHandlers::OnResize};
  for (std::size_t i = 0; i < kJobCount; ++i) {
    struct sigaction ja = HandlerAction(job_handler[i]);
    sigaction(kJobSignals[i], terminal_state ? &ja : nullptr, &old_job_[i]);
  }
  installed_ = true;
  // Registered once for the process; it reaches whichever terminal is
  // installed at exit.
  static const bool at_exit_registered = std::atexit(SignalHandlers::AtExit) == 0;
  (void)at_exit_registered;
}

void Terminal::RemoveHandlers() {
  if (!installed_) return;
  for (std::size_t i = 0; i < kStopCount; ++i) sigaction(kStopSignals[i], &old_stop_[i], nullptr);
  sigaction(SIGPIPE, &old_pipe_, nullptr);
  for (std::size_t i = 0; i < kFatalCount; ++i)
    sigaction(kFatalSignals[i], &old_fatal_[i], nullptr);
  for (std::size_t i = 0; i < kJobCount; ++i) sigaction(kJobSignals[i], &old_job_[i], nullptr);
  Terminal* self = this;
  g_active.compare_exchange_strong(self, previous_);
  installed_ = false;
}

void Terminal::Close() {
  StopKeyWatcher();
  Restore();
  RemoveHandlers();
}

// ---- key watcher ----

void Terminal::StartKeyWatcher() {
  if (watching_) return;
  if (tcgetattr(STDIN_FILENO, &saved_termios_) != 0) return;
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  raw_termios_ = saved_termios_;
  raw_termios_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw_termios_.c_cc[VMIN] = 1;
  raw_termios_.c_cc[VTIME] = 0;
  keyboard_owned_ = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_termios_) == 0) termios_changed_ = 1;
  // The handlers run on the main thread only: the watcher is started with
  // the asynchronous signals blocked, and keeps them so.
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH, SIGPIPE})
    sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  watcher_ = std::thread(&Terminal::WatchKeys, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  watching_ = true;
}

void Terminal::StopKeyWatcher() {
  keyboard_owned_ = 0;
  if (watching_) {
    watcher_quit_.store(true);
    WakeWatcher();
    watcher_.join();
    watching_ = false;
  }
  for (int& fd : wake_pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Async-signal-safe.
void Terminal::WakeWatcher() {
  if (wake_pipe_[1] >= 0) {
    const int saved = errno;
    ssize_t w = write(wake_pipe_[1], "x", 1);
    (void)w;
    errno = saved;
  }
}

// Wakes a WaitKey.
void Terminal::Wake() {
  // Taking the mutex orders the change before a WaitKey's next check.
  { std::lock_guard<std::mutex> lock(wait_mutex_); }
  wait_cv_.notify_all();
}

void Terminal::WatchKeys() {
  KeyParser parser;
  std::vector<Key> keys;
  WatchStep step;
  while ((step = ReadKeys(parser, keys)) == WatchStep::kGoOn) {
  }
  if (step == WatchStep::kQuit) return;
  // Standard input has ended (hang-up): no key can come any more.
  input_ended_.store(true);
  Wake();
}

// One wait for input, and the keys it completes.
Terminal::WatchStep Terminal::ReadKeys(KeyParser& parser, std::vector<Key>& keys) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
  // Sent to the background (Ctrl-Z, then bg): a read would stop the
  // program, so look again later and read nothing meanwhile.
  const bool foreground = InForeground();
  if (!foreground) fds[0].fd = -1;
  const int timeout = !foreground               ? kBackgroundPollMs
                      : parser.AwaitingEscape() ? kEscapeWaitMs
                                                : -1;
  const int n = poll(fds, 2, timeout);
  if (n == 0 && !foreground) return WatchStep::kGoOn;
  if (n < 0) return errno == EINTR ? WatchStep::kGoOn : WatchStep::kEnded;
  keys.clear();
  if (n == 0) parser.EscapeTimedOut(keys);
  if (fds[1].revents) {
    char drain[16];
    while (read(wake_pipe_[0], drain, sizeof drain) > 0) {
    }
    if (watcher_quit_.load()) return WatchStep::kQuit;
    Wake();
  }
  if (fds[0].revents & POLLIN) {
    char buf[64];
    const ssize_t r = read(STDIN_FILENO, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return WatchStep::kGoOn;
    if (r <= 0) return WatchStep::kEnded;
    parser.Feed(std::string_view(buf, static_cast<std::size_t>(r)), keys);
  } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    return WatchStep::kEnded;
  }
  for (Key k : keys) {
    if (k == Key::kF10) f10_count_.fetch_add(1, std::memory_order_release);
    key_count_.fetch_add(1, std::memory_order_release);
    Wake();
  }
  return WatchStep::kGoOn;
}

bool Terminal::TakeF10() {
  if (f10_count_.load(std::memory_order_acquire) == f10_seen_) return false;
  ++f10_seen_;
  return true;
}

void Terminal::ForgetKeys() { key_base_ = key_count_.load(std::memory_order_relaxed); }

void Terminal::WaitKey() {
  if (!watching_) return;
  {
    std::unique_lock<std::mutex> lock(wait_mutex_);
    wait_cv_.wait(lock, [this] {
      return key_count_.load(std::memory_order_acquire) != key_base_ || flags_.interrupt != 0 ||
             input_ended_.load();
    });
  }
  key_base_ = key_count_.load(std::memory_order_acquire);
}

}  // namespace morv
