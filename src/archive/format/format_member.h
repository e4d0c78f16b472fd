// The small interface every archive format's reader offers: a walk over
// the members its headers name, in the order they are stored. A reader
// states what its headers hold and nothing more; what the catalogue makes
// of a member (its row, its nesting, its CRC-32 when the format stores
// none) is the intake's decision, not the reader's.
#ifndef MORV_ARCHIVE_FORMAT_FORMAT_MEMBER_H_
#define MORV_ARCHIVE_FORMAT_FORMAT_MEMBER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/format/byte_source.h"
#include "dos/base/status.h"

namespace morv {

// The archive formats the program looks into.
enum class ArchiveFormat {
  kZip,
  kArj,
  kLzh,
  kRar,   // RAR 1.5 to 4
  kRar5,  // RAR 5
  kSevenZip,
  kArc,  // ARC and PAK
  kZoo,
  kCab,
  kGzip,
  kTar,
};

// The lower-case name MORV.DB and the log use for a format ("zip", "arj",
// "lzh", "rar", "rar5", "7z", "arc", "zoo", "cab", "gzip", "tar").
std::string_view FormatName(ArchiveFormat format);

// One member as its format's headers state it.
struct FormatMember {
  std::string name;  // stored name with its folders, "/" between them, bytes as stored
  std::optional<std::uint32_t> crc32;  // the CRC-32 of the content, where stored
  std::optional<std::uint16_t> crc16;  // the CRC-16 (LZH, ARC, ZOO), where stored
  std::uint64_t compressed_size = 0;   // bytes of data in the archive
  std::optional<std::uint64_t> uncompressed_size;
  std::uint16_t dos_date = 0;     // DOS packed date (bits 0-4 day, 5-8 month, 9-15 year - 1980)
  std::uint16_t dos_time = 0;     // DOS packed time
  int method = 0;                 // the format's own method number
  std::uint64_t data_offset = 0;  // where the member's data begins in the source
  bool is_directory = false;      // a folder entry: gives no row
  bool encrypted = false;         // data (or names) that need a password
  bool split_before = false;      // continued from the previous volume
  bool split_after = false;       // continued in the next volume
  // Where this part's content begins in the whole member, where the
  // headers state it (ARJ's extended file position); 0 otherwise.
  std::uint64_t part_offset = 0;

  // A part of a member split across volumes.
  [[nodiscard]] bool split() const { return split_before || split_after; }
};

// What an archive's headers say of the set of volumes it belongs to, as far
// as the walk has read them (all of it once Next has given *end).
struct VolumeFacts {
  bool volume = false;        // the archive is one volume of a set
  bool continues = false;     // a next volume follows it
  bool parts_naming = false;  // RAR 1.5 to 4: the set is named NAME.partN.rar
};

// A walk over one archive's members. The source must outlive the reader.
class FormatReader {
 public:
  virtual ~FormatReader() = default;
  // Moves to the next member and fills *member; *end is true (and *member
  // untouched) when the archive holds no more. Not OK when the headers are
  // damaged or cut: Corruption whose message says why and at which byte
  // ("header CRC wrong at byte 1234"); the members given before stand.
  virtual Status Next(FormatMember* member, bool* end) = 0;
  [[nodiscard]] virtual ArchiveFormat Format() const = 0;
  // The volume facts the headers read so far hold; a format without
  // volumes states none.
  [[nodiscard]] virtual VolumeFacts Volume() const { return {}; }
};

// A reader whose walk, once damaged, stays damaged: after a Step that was
// not OK, Next gives that status again and never reads on past the damage.
// The format's walk is Step, with Next's contract.
class SteppedFormatReader : public FormatReader {
 public:
  Status Next(FormatMember* member, bool* end) final {
    *end = false;
    if (!failed_.ok()) return failed_;
    Status s = Step(member, end);
    if (!s.ok()) failed_ = s;
    return s;
  }

 protected:
  virtual Status Step(FormatMember* member, bool* end) = 0;

 private:
  Status failed_;
};

}  // namespace morv

#endif  // MORV_ARCHIVE_FORMAT_FORMAT_MEMBER_H_
