#include "archive/zip/block_reader.h"

#include <new>

namespace morv {

BlockReader::BlockReader() : block_(kBlockSize) {
  if (block_.empty()) throw std::bad_alloc();
}

void BlockReader::Reset(DosFile* file) {
  file_ = file;
  start_ = 0;
  length_ = 0;
}

int BlockReader::Fill(std::uint64_t pos, std::size_t n, const std::uint8_t*& p, std::size_t& got) {
  length_ = 0;
  got = 0;
  std::size_t filled = 0;
  if (int rc = DosReadAt(*file_, pos, block_.data(), n, filled); rc != 0) return rc;
  start_ = pos;
  length_ = filled;
  p = block_.data();
  got = filled;
  return 0;
}

int BlockReader::At(std::uint64_t pos, std::size_t n, const std::uint8_t*& p, std::size_t& got) {
  got = 0;
  if (length_ == 0 || pos < start_ || pos - start_ + n > length_) {
    const std::uint8_t* ignored = nullptr;
    if (int rc = Fill(pos, kBlockSize, ignored, got); rc != 0) return rc;
  }
  const std::size_t offset = static_cast<std::size_t>(pos - start_);
  const std::size_t have = length_ > offset ? length_ - offset : 0;
  p = block_.data() + offset;
  got = have < n ? have : n;
  return 0;
}

}  // namespace morv
