// The terminal and the signals: the keyboard mode (termios), the key
// watcher thread, the handlers of the stop signals (SIGINT, SIGTERM,
// SIGHUP), of the fatal signals, of Ctrl-Z and SIGCONT and of resizes, and
// the restoring of the terminal on every way out (Close, exit, a fatal
// signal, a second stop signal, a stop).
//
// The watcher thread alone reads standard input (non-canonical, no echo,
// ISIG kept so that Ctrl-C still raises SIGINT). It counts F10 and every
// completed key in atomics and wakes WaitKey through a condition variable
// (a wait that ThreadSanitizer, too, lets signals interrupt). Signal
// handlers only set flags and write one byte into a pipe that wakes the
// watcher, so a wait is ended by a signal as well. The handlers
// run on the main thread only (the watcher blocks the asynchronous
// signals), so the flags they share need nothing but volatile sig_atomic_t.
#ifndef MORV_DOS_CONSOLE_TERMINAL_H_
#define MORV_DOS_CONSOLE_TERMINAL_H_

#include <signal.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "dos/console/keys.h"

namespace morv {

// The flags the main thread shares with the signal handlers.
struct SignalFlags {
  volatile sig_atomic_t rendering = 0;       // the model goes to a terminal
  volatile sig_atomic_t rendered = 0;        // the terminal shows the model
  volatile sig_atomic_t dirty = 0;           // the model has changes not sent
  volatile sig_atomic_t redraw_all = 0;      // the terminal's content is unknown
  volatile sig_atomic_t resized = 0;         // the terminal's size has changed
  volatile sig_atomic_t interrupt = 0;       // the stop signal received, or 0
  volatile sig_atomic_t screen_touched = 0;  // cursor hidden, colours set
  volatile sig_atomic_t end_row = 1;         // where Restore leaves the cursor
  volatile sig_atomic_t end_column = 1;
};

class Terminal {
 public:
  Terminal() = default;
  ~Terminal() { Close(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  SignalFlags& flags() { return flags_; }
  const SignalFlags& flags() const { return flags_; }

  // Puts standard input in non-canonical mode without echo and starts the
  // key watcher. Does nothing when standard input is not a terminal.
  void StartKeyWatcher();
  bool watching() const { return watching_; }
  bool keyboard_owned() const { return keyboard_owned_ != 0; }
  // Installs the signal handlers and makes this the terminal they reach:
  // the stop signals and SIGPIPE always, the fatal, job-control and resize
  // signals when terminal_state. While this terminal is installed, the
  // program's exit runs exit_hook(context) first.
  void Install(bool terminal_state, void (*exit_hook)(void*), void* context);
  // Stops the watcher, restores the terminal and removes the handlers.
  // Safe to call more than once.
  void Close();

  // True once for each F10 press since the last call; never waits.
  bool TakeF10();
  // Keys pressed so far do not end a later WaitKey.
  void ForgetKeys();
  // Returns when a key has come since the last ForgetKeys or WaitKey, a
  // stop signal has come or standard input has ended; at once when keys
  // are not watched.
  void WaitKey();

  // Colours reset, the cursor visible at end_row, end_column (once the
  // screen was touched) and the saved keyboard mode back.
  // Async-signal-safe.
  void Restore();

  // Writes all of text to standard output; false when that fails.
  // Async-signal-safe.
  static bool WriteOut(std::string_view text);
  // The size of the terminal on standard output; false when unknown.
  static bool QuerySize(int& rows, int& columns);
  // True when the program is the foreground job of standard input's
  // terminal (a background job must not read it or change its mode).
  static bool InForeground();

 private:
  static constexpr std::size_t kStopCount = 3;
  static constexpr std::size_t kFatalCount = 8;
  static constexpr std::size_t kJobCount = 3;

  friend struct SignalHandlers;

  enum class WatchStep { kGoOn, kEnded, kQuit };
  void WatchKeys();
  WatchStep ReadKeys(KeyParser& parser, std::vector<Key>& keys);
  void WakeWatcher();
  void Wake();
  void TakeBack();
  void RemoveHandlers();
  void StopKeyWatcher();

  SignalFlags flags_;
  termios saved_termios_{};
  termios raw_termios_{};
  volatile sig_atomic_t keyboard_owned_ = 0;   // the watcher wants its mode
  volatile sig_atomic_t termios_changed_ = 0;  // the terminal is in it

  // Keyboard: the watcher writes the atomics; the main thread keeps the
  // plain "seen" counters.
  bool watching_ = false;
  std::thread watcher_;
  int wake_pipe_[2] = {-1, -1};
  std::atomic<unsigned> f10_count_{0};
  unsigned f10_seen_ = 0;
  std::atomic<unsigned> key_count_{0};
  unsigned key_base_ = 0;
  std::mutex wait_mutex_;  // with wait_cv_: WaitKey's sleep
  std::condition_variable wait_cv_;
  std::atomic<bool> input_ended_{false};
  std::atomic<bool> watcher_quit_{false};

  bool installed_ = false;
  Terminal* previous_ = nullptr;  // the terminal installed before this one
  void (*exit_hook_)(void*) = nullptr;
  void* exit_context_ = nullptr;
  struct sigaction old_stop_[kStopCount];
  struct sigaction old_fatal_[kFatalCount];
  struct sigaction old_pipe_;
  struct sigaction old_job_[kJobCount];
};

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_TERMINAL_H_
