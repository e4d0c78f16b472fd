#include "dos/base/status.h"

namespace morv {

std::string Status::ToString() const {
  if (ok()) return "OK";
  std::string text = file_;
  if (!message_.empty()) text += (text.empty() ? "" : ": ") + message_;
  if (text.empty()) {
    switch (code_) {
      case Code::kAborted:
        return "aborted";
      case Code::kInterrupted:
        return "interrupted by signal " + std::to_string(detail_);
      case Code::kIndexError:
        return "index error " + std::to_string(detail_);
      case Code::kIoError:
        return "I/O error " + std::to_string(detail_);
      default:
        return "error";
    }
  }
  return text;
}

}  // namespace morv
