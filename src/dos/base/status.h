// Status: the outcome of a fallible operation inside the program. It is
// either OK or an error that carries a code (what went wrong), a detail
// number (the DOS code, the index result code or the signal behind it) and
// the file or context it concerns. The routines whose integer results other
// code relies on keep those results; everything between them passes Status.
#ifndef MORV_DOS_BASE_STATUS_H_
#define MORV_DOS_BASE_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace morv {

class Status {
 public:
  enum class Code : int {
    kOk = 0,
    kIoError,          // detail: the DOS code of the failing call
    kIndexError,       // detail: the index result code (3 to 7)
    kCorruption,       // a file's contents are not what its format says
    kInvalidArgument,  // a bad command line or configuration text
    kNotFound,         // the thing asked for does not exist
    kAborted,          // the operator pressed F10
    kInterrupted,      // detail: the signal that asked the program to stop
  };

  Status() = default;  // OK
  static Status OK() { return {}; }
  static Status IoError(int dos_code, std::string_view file, std::string_view message = {}) {
    return {Code::kIoError, dos_code, file, message};
  }
  static Status IndexError(int index_code, std::string_view file = {}) {
    return {Code::kIndexError, index_code, file, {}};
  }
  static Status Corruption(std::string_view file, std::string_view message) {
    return {Code::kCorruption, 0, file, message};
  }
  static Status InvalidArgument(std::string_view message) {
    return {Code::kInvalidArgument, 0, {}, message};
  }
  static Status NotFound(std::string_view file, std::string_view message = {}) {
    return {Code::kNotFound, 0, file, message};
  }
  static Status Aborted() { return {Code::kAborted, 0, {}, {}}; }
  static Status Interrupted(int signal) { return {Code::kInterrupted, signal, {}, {}}; }

  [[nodiscard]] bool ok() const { return code_ == Code::kOk; }
  [[nodiscard]] Code code() const { return code_; }
  [[nodiscard]] int detail() const { return detail_; }
  [[nodiscard]] const std::string& file() const { return file_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] bool Is(Code code) const { return code_ == code; }

  // "file: message" (or the parts that are set), for messages and tests.
  [[nodiscard]] std::string ToString() const;

 private:
  Status(Code code, int detail, std::string_view file, std::string_view message)
      : code_(code), detail_(detail), file_(file), message_(message) {}

  Code code_ = Code::kOk;
  int detail_ = 0;
  std::string file_;
  std::string message_;
};

}  // namespace morv

// Returns the status from the enclosing function when it is not OK.
#define MORV_RETURN_IF_ERROR(expr)               \
  do {                                           \
    ::morv::Status morv_status_ = (expr);        \
    if (!morv_status_.ok()) return morv_status_; \
  } while (false)

#endif  // MORV_DOS_BASE_STATUS_H_
