/*
 * Maps a file read-only and owns the range until it is unmapped or moved away; a null data_ marks
 * the empty view.
 */
#include "dos/fileutil/file_view.h"

#include <sys/mman.h>

#include <cerrno>
#include <limits>

#include "dos/fileutil/errors.h"
#include "dos/fileutil/syscalls.h"

namespace morv {

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    Unmap();
    data_ = other.data_;
    reserved_ = other.reserved_;
    // Otherwise other's destructor would unmap the range this view now owns.
    other.data_ = nullptr;
    other.reserved_ = 0;
  }
  return *this;
}

int FileView::Map(DosFile& file, std::uint64_t reserve) {
  Unmap();
  // The upper bound keeps the size_t cast below lossless; on refusal the old mapping is already
  // gone.
  if (reserve == 0 || reserve > std::numeric_limits<std::size_t>::max() / 2) return kErrBadArgument;
  void* at =
      Sys().mmap(nullptr, static_cast<std::size_t>(reserve), PROT_READ, MAP_SHARED, file.fd, 0);
  if (at == MAP_FAILED) return DosErrorFromErrno(errno);
  data_ = static_cast<const unsigned char*>(at);
  reserved_ = reserve;
  return 0;
}

void FileView::Unmap() {
  if (data_ == nullptr) return;
  // Nothing to do when it fails: the address range stays reserved.
  (void)Sys().munmap(const_cast<unsigned char*>(data_), static_cast<std::size_t>(reserved_));
  // Makes a repeated call, such as the destructor's, return early.
  data_ = nullptr;
  reserved_ = 0;
}

}  // namespace morv
