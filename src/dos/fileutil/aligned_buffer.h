// A heap buffer aligned to a page, for large reads: read() into a buffer
// aligned only to 16 bytes (what malloc gives) runs several times slower.
// Move-only; frees itself. An allocation that fails leaves it empty.
#ifndef MORV_DOS_FILEUTIL_ALIGNED_BUFFER_H_
#define MORV_DOS_FILEUTIL_ALIGNED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace morv {

class AlignedBuffer {
 public:
  static constexpr std::size_t kAlignment = 4096;

  AlignedBuffer() = default;
  // size bytes, uninitialised; empty() when they cannot be had.
  explicit AlignedBuffer(std::size_t size) {
    void* raw = nullptr;
    if (size > 0 && posix_memalign(&raw, kAlignment, size) == 0) {
      data_ = static_cast<std::uint8_t*>(raw);
      size_ = size;
    }
  }
  AlignedBuffer(AlignedBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() { std::free(data_); }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return data_ == nullptr; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_ALIGNED_BUFFER_H_
