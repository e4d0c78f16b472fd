// The step from one ZIP local header to the next, shared by the walks over
// local headers (the archive reader, the self-extracting listing). Most
// members are stepped over by the header's own compressed size (each walk
// keeps its own sum for that); this decides the others:
//  - a streamed member (flag bit 3 with CRC or compressed size 0) takes
//    its CRC, date and compressed size from the central directory entry of
//    its local header's position; its data is followed by a data
//    descriptor, optionally signed 50 4B 07 08, of 12 bytes (CRC, sizes) or
//    20 (zip64 sizes): the next header stands after the first of these
//    lengths that is followed by a ZIP record signature;
//  - a flag bit 3 member whose header states its values: its own size,
//    then the descriptor as above;
//  - a zip64 member (compressed size FFFFFFFFh): the 64-bit compressed size
//    of its zip64 extra field (id 0001h: uncompressed, then compressed
//    size, 8 bytes each), else that of its directory entry.
// The central directory is read at the first need only, once per archive,
// so a walk over ordinary members reads nothing more.
#ifndef MORV_ARCHIVE_ZIP_LOCAL_STEPS_H_
#define MORV_ARCHIVE_ZIP_LOCAL_STEPS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip/block_reader.h"
#include "archive/zip/central_directory.h"
#include "dos/fileutil/file_io.h"

namespace morv {

// The fields of a 30-byte ZIP local file header (layout in reader.cpp)
// that the walks over local headers use.
struct LocalHeader {
  std::uint16_t flags = 0;   // general-purpose flags
  std::uint16_t method = 0;  // compression method
  std::uint16_t date = 0;    // DOS packed
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;  // the step over the data
  std::uint32_t uncompressed_size = 0;
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
};
constexpr std::size_t kLocalHeaderSize = 30;
// True when the kLocalHeaderSize bytes at p begin with the signature
// 50 4B 03 04; then header holds their fields. Otherwise header is unchanged.
bool ParseLocalHeader(const std::uint8_t* p, LocalHeader& header);
// A 64-bit size as a 32-bit header field holds it: FFFFFFFFh when larger.
std::uint32_t Clamped32(std::uint64_t size);
// True when the got bytes at p begin a record that ends a walk normally:
// a central directory header, an end record, a zip64 end record.
bool AtDirectoryRecord(const std::uint8_t* p, std::size_t got);

// How many of a stored member's first bytes a walk hands on with its entry.
constexpr std::size_t kStoredHeadBytes = 512;
// The first bytes of the data of the member whose local header (its
// fields: header) lies at `at`, into head (at most kStoredHeadBytes, fewer
// when the member is shorter), taken through the walk's block: when the
// member is stored as is (method 0, not encrypted, its size in the
// header). head is empty otherwise and when the bytes cannot be read; a
// failed read is the next header read's to report.
void StoredHead(BlockReader& blocks, std::uint64_t at, const LocalHeader& header,
                std::vector<std::uint8_t>& head);

// The steps of the walk over one archive file; owned by the walk, which
// keeps the file and the block reader open while it steps. Neither copied
// nor moved.
class LocalSteps {
 public:
  // file and blocks are not owned and must outlive the steps.
  LocalSteps(DosFile& file, BlockReader& blocks) : file_(file), blocks_(blocks) {}
  LocalSteps(const LocalSteps&) = delete;
  LocalSteps& operator=(const LocalSteps&) = delete;

  // False for the ordinary member, stepped over by its header's size alone
  // (Next would give plain_next): neither flag bit 3 nor a saturated size.
  static bool Decides(const LocalHeader& header) {
    return (header.flags & kZipFlagDataDescriptor) != 0 || header.compressed_size == 0xFFFFFFFFu;
  }
  // A new archive (label names it in statuses): the directory is forgotten.
  void Reset(std::string_view label);
  // The position of the header after the one at `at`, whose fields are in
  // header (a streamed member's CRC and date are set there from its
  // directory entry): plain_next, the walk's own step, when the member has
  // neither flag bit 3 nor a saturated size. unresolved: a streamed member
  // whose size no directory gave (its header's values were used).
  std::uint64_t Next(std::uint64_t at, LocalHeader& header, std::uint64_t plain_next,
                     bool& unresolved);
  // The central directory, read at the first call; nullptr when the
  // archive has none that can be read.
  const CentralDirectory* Directory();
  // The DOS code of a read of the directory that failed, else 0.
  int DirectoryReadError() const { return read_error_; }
  // Why the directory could not be read ("no end of central directory
  // record", ...), "" when it was read or not yet asked for.
  const std::string& DirectoryProblem() const { return problem_; }
  // Frees the directory (the walk is over).
  void Release();

 private:
  enum class Central { kNotRead, kRead, kUnreadable };

  bool Resolve(std::uint64_t at, LocalHeader& header, bool& unresolved, std::uint64_t& next);
  bool Zip64Size(std::uint64_t extra_pos, const LocalHeader& header, bool& zip64,
                 std::uint64_t& size);
  std::uint64_t AfterDescriptor(std::uint64_t data_end, bool zip64);

  DosFile& file_;
  BlockReader& blocks_;
  std::string label_;
  Central state_ = Central::kNotRead;
  CentralDirectory central_;  // when state_ is kRead
  int read_error_ = 0;
  std::string problem_;
};

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_LOCAL_STEPS_H_
