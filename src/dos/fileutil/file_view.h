// A read-only view of an open file, mapped from the system's page cache
// (mmap, shared): reading it costs no system call, and it shows every write
// made to the file through any handle as soon as that write returns.
//
// The view reserves a length of its own, which may be longer than the file:
// the bytes of the file within it can be read, and more of them as the file
// grows. A byte at or beyond the file's end must never be read (the system
// stops the process), nor while another program cuts the file short: the
// caller reads only what it knows the file to hold.
#ifndef MORV_DOS_FILEUTIL_FILE_VIEW_H_
#define MORV_DOS_FILEUTIL_FILE_VIEW_H_

#include <cstdint>

#include "dos/fileutil/file_io.h"

namespace morv {

class FileView {
 public:
  FileView() = default;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  FileView(FileView&& other) noexcept : data_(other.data_), reserved_(other.reserved_) {
    other.data_ = nullptr;
    other.reserved_ = 0;
  }
  FileView& operator=(FileView&& other) noexcept;
  ~FileView() { Unmap(); }

  // Maps the first reserve bytes (at least 1) of file for reading, in
  // place of what the view mapped before. 0, or the DOS code (the view is
  // then empty). The handle may be closed afterwards.
  int Map(DosFile& file, std::uint64_t reserve);
  // Gives the mapping back; the view is empty.
  void Unmap();

  // The first byte, or null when nothing is mapped.
  [[nodiscard]] const unsigned char* data() const { return data_; }
  // The length mapped: the view may be read below the smaller of it and the
  // file's length.
  [[nodiscard]] std::uint64_t reserved() const { return reserved_; }

 private:
  const unsigned char* data_ = nullptr;
  std::uint64_t reserved_ = 0;
};

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_FILE_VIEW_H_
