// The parts of a 7z header, as seven_header.cpp takes them apart (the
// reader's own; not for other modules).
#ifndef MORV_ARCHIVE_SEVENZIP_SEVEN_HEADER_H_
#define MORV_ARCHIVE_SEVENZIP_SEVEN_HEADER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/format/byte_source.h"
#include "archive/format/header_bytes.h"
#include "dos/base/status.h"

namespace morv::sevenzip {

struct Coder {
  std::vector<std::uint8_t> id;
  std::uint64_t in_streams = 1;
  std::uint64_t out_streams = 1;
  std::vector<std::uint8_t> properties;
};

struct Folder {
  std::vector<Coder> coders;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> binds;  // (in index, out index)
  std::uint64_t packed_streams = 1;
  std::vector<std::uint64_t> unpack_sizes;  // one per coder output
  std::optional<std::uint32_t> crc;
  std::uint64_t substreams = 1;
  // The size of the folder's content: the output no bind pair consumes.
  [[nodiscard]] std::uint64_t UnpackSize() const;
};

struct StreamsInfo {
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<std::uint64_t> sub_sizes;  // every substream of every folder
  std::vector<std::optional<std::uint32_t>> sub_crcs;
};

struct File {
  std::string name;  // UTF-8
  bool has_stream = true;
  bool is_directory = false;
  bool anti = false;
  std::optional<std::uint64_t> mtime;  // FILETIME
  std::optional<std::uint32_t> attributes;
};

struct Header {
  StreamsInfo streams;
  std::vector<File> files;
};

// Where a member of the walk lies: its folder (kNoFolder for none: an
// empty file, a directory) and its substream, counted over all folders.
struct Place {
  static constexpr std::size_t kNoFolder = ~std::size_t{0};
  std::size_t folder = kNoFolder;
  std::size_t stream = 0;
};

// The parts of an archive's header its members' decoding needs.
struct Layout {
  StreamsInfo streams;
  std::vector<std::uint64_t> folder_at;      // where each folder's packed data begins
  std::vector<std::uint64_t> folder_packed;  // its packed bytes
  std::vector<Place> places;                 // one per member of the walk, in its order
};

// Property ids.
enum : std::uint8_t {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kFilesInfo = 0x05,
  kPackInfo = 0x06,
  kUnpackInfo = 0x07,
  kSubStreamsInfo = 0x08,
  kSize = 0x09,
  kCrc = 0x0A,
  kFolder = 0x0B,
  kCodersUnpackSize = 0x0C,
  kNumUnpackStream = 0x0D,
  kEmptyStream = 0x0E,
  kEmptyFile = 0x0F,
  kAnti = 0x10,
  kName = 0x11,
  kMTime = 0x14,
  kWinAttributes = 0x15,
  kEncodedHeader = 0x17,
};

// A 7z NUMBER: the count of leading one bits of the first byte says how
// many bytes follow (little-endian); the rest of the first byte gives the
// highest bits.
std::uint64_t ReadNumber(HeaderCursor& c);

// The streams info after its id (kMainStreamsInfo or kEncodedHeader).
// False when it is damaged or exceeds the bounds.
bool ParseStreamsInfo(HeaderCursor& c, StreamsInfo* info);

// The header after its kHeader id.
bool ParseHeader(HeaderCursor& c, Header* header);

// The layout of the archive whose signature stands at start, read as the
// walk reads it (its statuses).
Status ReadLayout(ByteSource& source, std::uint64_t start, Layout* layout);

}  // namespace morv::sevenzip

#endif  // MORV_ARCHIVE_SEVENZIP_SEVEN_HEADER_H_
