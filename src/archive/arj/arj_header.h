// One ARJ header block, parsed out of the bytes that hold it. Layout (all
// integers little-endian; offsets from the header's first byte):
//
//   offset size field
//        0    2 header id 60 EA
//        2    2 basic header size b (0: the end of the archive; at most 2600)
//        4    1 first_hdr_size f: the fixed part from here on
//        5    1 archiver version
//        6    1 version needed to extract
//        7    1 host system (0 MS-DOS, 2 Unix, 5 OS/2, 10/11 Windows, ...)
//        8    1 flags: 01 encrypted, 04 continues in the next volume,
//               08 continued from the previous one, 10 "\" turned into "/";
//               in the main header 04 says a next volume follows
//        9    1 method (0 stored, 1-3 Huffman, 4 fastest)
//       10    1 file type (0 binary, 1 text, 2 main header, 3 folder,
//               4 volume label)
//       11    1 password modifier
//       12    4 DOS time (low half) and DOS date (high half); from a
//               Unix host (2), a Unix time stamp instead
//       16    4 compressed size
//       20    4 original size
//       24    4 CRC-32 of the original content (of a split file, of this
//               volume's part only: each part is packed on its own)
//       28    2 file-spec position in the name
//       30    2 file attributes
//       32    2 host data
//       34    . extra data up to 4 + f (the continuing volume's start
//               position when flag 08 is set)
//    4 + f    . name, NUL-terminated; then the comment, NUL-terminated,
//               both inside the b bytes from offset 4
//    4 + b    4 CRC-32 of the b bytes from offset 4
//    8 + b    2 size e of an extended header (0: none follows); each
//               non-empty one is e bytes and their CRC-32 (4), followed
//               by the next size
//
// The member's data follows the last extended-header size, and the next
// header its compressed size later. The first header of an archive is its
// main header (file type 2), laid out the same way.
#ifndef MORV_ARCHIVE_ARJ_ARJ_HEADER_H_
#define MORV_ARCHIVE_ARJ_ARJ_HEADER_H_

#include <cstdint>
#include <span>
#include <string>

#include "dos/base/status.h"

namespace morv {

inline constexpr std::size_t kArjFixedMin = 30;     // first_hdr_size of ARJ 0.x
inline constexpr std::size_t kArjBasicMax = 2600;   // the largest basic header
inline constexpr std::size_t kArjPrefix = 4;        // id and basic size
inline constexpr std::uint8_t kArjMainHeader = 2;   // file type of the main header
inline constexpr std::uint8_t kArjDirectory = 3;    // file type of a folder
inline constexpr std::uint8_t kArjVolumeLabel = 4;  // file type of a volume label

struct ArjHeader {
  std::uint8_t host = 0;
  std::uint8_t flags = 0;
  std::uint8_t method = 0;
  std::uint8_t file_type = 0;
  std::uint32_t dos_stamp = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t original_size = 0;
  std::uint32_t crc32 = 0;
  // Flag 08: where this part begins in the whole file (the extra data's
  // first 4 bytes); 0 otherwise.
  std::uint32_t ext_file_pos = 0;
  std::string name;
};

// True when bytes (starting at a header id) begin with a whole basic
// header of a valid size whose CRC-32 is right; *basic_size is b.
bool ArjBasicHeaderValid(std::span<const std::uint8_t> bytes, std::size_t* basic_size);

// Parses the basic header at the start of bytes (its CRC already checked,
// b = basic_size). Not OK ("ARJ header ...", no position) when its fields
// do not fit inside it.
Status ParseArjBasicHeader(std::span<const std::uint8_t> bytes, std::size_t basic_size,
                           ArjHeader* header);

}  // namespace morv

#endif  // MORV_ARCHIVE_ARJ_ARJ_HEADER_H_
