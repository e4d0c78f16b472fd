#include "driver/run_log.h"

namespace morv {

namespace {

// Problems are rare; a large buffer only matters for pathological archives
// (thousands of PATH lines), so flush in big pieces.
constexpr std::size_t kFlushSize = 1u << 16;

}  // namespace

int RunLog::Create(std::string_view path) { return DosCreate(path, kSharePlain, file_); }

void RunLog::Write(std::string_view line) {
  buffer_.append(line);
  buffer_.append("\r\n");
  if (buffer_.size() >= kFlushSize) Flush();
}

int RunLog::Flush() {
  if (buffer_.empty() || file_.fd < 0) return 0;
  const int rc = DosWrite(file_, buffer_.data(), buffer_.size());
  buffer_.clear();
  if (rc != 0 && error_ == 0) error_ = rc;
  return rc;
}

void RunLog::Close() {
  if (file_.fd < 0) return;
  Flush();
  DosClose(file_);
}

}  // namespace morv
