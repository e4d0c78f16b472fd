// Reads a file through one 64 KiB page-aligned read-ahead block: the walks
// over ZIP local headers (the archive reader, the self-extracting scan)
// take each header and name out of the block, so a run of small members
// costs one read, and a request outside the block refills it from the
// requested position.
#ifndef MORV_ARCHIVE_ZIP_BLOCK_READER_H_
#define MORV_ARCHIVE_ZIP_BLOCK_READER_H_

#include <cstddef>
#include <cstdint>

#include "dos/fileutil/aligned_buffer.h"
#include "dos/fileutil/file_io.h"

namespace morv {

class BlockReader {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 16;

  // Allocates the block (std::bad_alloc when it cannot be had). Reads
  // nothing until a file is given.
  BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Reads file from now on (not owned; it must outlive the reads); the
  // block is empty.
  void Reset(DosFile* file);

  // Points p at n bytes of the file at pos (n <= kBlockSize), from the
  // block when it holds them, else after refilling the block from pos.
  // got < n only at the end of the file. 0, or the DOS code of the read
  // (the block is then empty).
  int At(std::uint64_t pos, std::size_t n, const std::uint8_t*& p, std::size_t& got);

  // Refills the block with n bytes at pos (n <= kBlockSize) whatever it
  // held, and points p at them. got < n only at the end of the file.
  // 0, or the DOS code of the read (the block is then empty).
  int Fill(std::uint64_t pos, std::size_t n, const std::uint8_t*& p, std::size_t& got);

 private:
  AlignedBuffer block_;
  DosFile* file_ = nullptr;
  std::uint64_t start_ = 0;  // file position of the block's first byte
  std::size_t length_ = 0;   // bytes held; 0: empty
};

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_BLOCK_READER_H_
