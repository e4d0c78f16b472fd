// The run log "MORV-DBB.LOG": whole lines ending in CR LF, buffered and
// written in large pieces. Owns its file; the first failed write is kept
// so that the ending can say the log is short.
#ifndef MORV_DRIVER_RUN_LOG_H_
#define MORV_DRIVER_RUN_LOG_H_

#include <string>
#include <string_view>

#include "dos/fileutil/fileutil.h"

namespace morv {

class RunLog {
 public:
  RunLog() = default;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;
  ~RunLog() { Close(); }

  // Creates (empties) the log file at path. 0 or the DOS code.
  int Create(std::string_view path);
  // Writes into an open file from now on (a test's device).
  void Adopt(DosFile file) { file_ = std::move(file); }
  // Appends one line (CR LF added).
  void Write(std::string_view line);
  // Writes the buffered lines. 0 or a DOS code; the first failure is also
  // kept in error(). Nothing to do while no file is open.
  int Flush();
  // Flushes and closes the file when open.
  void Close();

  [[nodiscard]] bool is_open() const { return file_.fd >= 0; }
  [[nodiscard]] const std::string& buffer() const { return buffer_; }
  [[nodiscard]] int error() const { return error_; }

 private:
  DosFile file_;
  std::string buffer_;  // lines not yet written
  int error_ = 0;       // DOS code of the first failed write
};

}  // namespace morv

#endif  // MORV_DRIVER_RUN_LOG_H_
