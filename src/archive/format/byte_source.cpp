#include "archive/format/byte_source.h"

#include <algorithm>
#include <cstring>

namespace morv {

Status FileSource::ReadDirect(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) {
  const int code = DosReadAt(file_, pos, buf, n, *got);
  if (code != 0) return Status::IoError(code, name_, "cannot be read");
  return Status::OK();
}

Status FileSource::ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  if (pos >= size_) return Status::OK();
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - pos));
  if (want == 0) return Status::OK();
  if (want >= kWindow) return ReadDirect(pos, buf, want, got);
  const bool inside = pos >= window_pos_ && pos + want <= window_pos_ + window_.size();
  if (!inside) {
    const std::size_t fill =
        static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - pos));
    window_.resize(fill);
    std::size_t filled = 0;
    Status s = ReadDirect(pos, window_.data(), fill, &filled);
    window_.resize(s.ok() ? filled : 0);
    window_pos_ = pos;
    if (!s.ok()) return s;
  }
  const std::uint64_t offset = pos - window_pos_;
  *got = static_cast<std::size_t>(std::min<std::uint64_t>(want, window_.size() - offset));
  std::memcpy(buf, window_.data() + offset, *got);
  return Status::OK();
}

Status MemorySource::ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) {
  *got = 0;
  if (pos >= bytes_.size()) return Status::OK();
  *got = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - pos));
  if (*got != 0) std::memcpy(buf, bytes_.data() + pos, *got);  // buf may be null when n is 0
  return Status::OK();
}

}  // namespace morv
