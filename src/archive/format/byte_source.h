// ByteSource: random-access reads of an archive's bytes, whether they lie in
// a file of the host (FileSource) or in memory (MemorySource: a nested
// archive extracted into a buffer). The format readers and the decoders
// read archives only through it, so that a nested archive is read exactly
// as a file would be.
#ifndef MORV_ARCHIVE_FORMAT_BYTE_SOURCE_H_
#define MORV_ARCHIVE_FORMAT_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dos/base/status.h"
#include "dos/fileutil/file_io.h"

namespace morv {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes at pos into buf; *got < n only at the end of the
  // bytes (0 at or beyond it). Not OK only on a read error (IoError with
  // the DOS code and the source's name).
  virtual Status ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) = 0;
  // The number of bytes the source holds.
  [[nodiscard]] virtual std::uint64_t Size() const = 0;
  // The name errors carry (the archive's path as shown).
  [[nodiscard]] virtual const std::string& Name() const = 0;
};

// The bytes of an open host file (not owned: it must outlive the source).
// Reads shorter than its window are served from one window of the file
// read at a time (kWindow bytes from the first byte asked for), so that a
// reader or decoder taking a few bytes at a time costs one read a window,
// not one a call; longer reads go to the file directly. The file must not
// change while the source reads it.
class FileSource final : public ByteSource {
 public:
  FileSource(DosFile& file, std::uint64_t size, std::string name)
      : file_(file), size_(size), name_(std::move(name)) {}
  static constexpr std::size_t kWindow = 64 * 1024;

  Status ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override;
  [[nodiscard]] std::uint64_t Size() const override { return size_; }
  [[nodiscard]] const std::string& Name() const override { return name_; }

 private:
  Status ReadDirect(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got);

  DosFile& file_;
  std::uint64_t size_;
  std::string name_;
  std::vector<std::uint8_t> window_;  // the bytes at window_pos_ (empty until a short read)
  std::uint64_t window_pos_ = 0;
};

// Bytes held in memory (not owned: they must outlive the source).
class MemorySource final : public ByteSource {
 public:
  MemorySource(std::span<const std::uint8_t> bytes, std::string name)
      : bytes_(bytes), name_(std::move(name)) {}
  Status ReadAt(std::uint64_t pos, void* buf, std::size_t n, std::size_t* got) override;
  [[nodiscard]] std::uint64_t Size() const override { return bytes_.size(); }
  [[nodiscard]] const std::string& Name() const override { return name_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::string name_;
};

}  // namespace morv

#endif  // MORV_ARCHIVE_FORMAT_BYTE_SOURCE_H_
