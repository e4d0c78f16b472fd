// Central directory of a ZIP archive: the list of members as the archive's
// writer recorded it at the end of the file, with the true CRC-32 and sizes
// of streamed members (general-purpose flag bit 3) and of zip64 members.
//
// The end-of-central-directory record is sought in the final 65,557 bytes:
// the last "PK\5\6" whose comment ends the file, or failing that (bytes
// after the archive, a comment cut short) the last one at all, in either
// case only one whose directory fits in front of it. A zip64 locator right
// before it leads to the zip64 record, whose counts, size and offset then
// replace the 16- and 32-bit ones.
// Bytes in front of the archive (a self-extracting program) shift every
// stated offset by the same amount: offset_delta is the file position where
// the directory really begins minus the offset the archive states for it.
// Nothing here holds process-wide state.
#ifndef MORV_ARCHIVE_ZIP_CENTRAL_DIRECTORY_H_
#define MORV_ARCHIVE_ZIP_CENTRAL_DIRECTORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/base/status.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// General-purpose flag bits and compression methods the readers look at.
enum : std::uint16_t {
  kZipFlagEncrypted = 1 << 0,
  kZipFlagDataDescriptor = 1 << 3,
  kZipMethodStored = 0,
  kZipMethodDeflated = 8,
};

// One central directory header, decoded. Sizes and the offset are the
// zip64 values where the 32-bit field holds FFFFFFFFh and the entry's zip64
// extra field (0x0001) carries them; otherwise the 32-bit field.
struct CentralEntry {
  std::string name;       // the stored name bytes, unchanged
  std::uint32_t crc = 0;  // CRC-32 of the uncompressed data
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;  // as stated; add offset_delta for the file position
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t time = 0;  // DOS packed
  std::uint16_t date = 0;  // DOS packed
  std::uint16_t version_made_by = 0;
  std::uint32_t external_attributes = 0;
};

// A decoded directory. entries are in directory order.
struct CentralDirectory {
  std::vector<CentralEntry> entries;
  std::int64_t offset_delta = 0;         // true file position - stated position
  std::uint64_t directory_position = 0;  // file position of the first header
  std::uint64_t directory_size = 0;
  std::uint64_t end_record_position = 0;  // file position of "PK\5\6"
  bool zip64 = false;                     // the zip64 record gave the values

  // File position of an entry's local header (stated offset + delta).
  [[nodiscard]] std::uint64_t LocalPosition(const CentralEntry& entry) const {
    return entry.local_offset + static_cast<std::uint64_t>(offset_delta);
  }
  // The first entry (in directory order) whose local header lies at the
  // file position, or nullptr. Needs BuildOffsetIndex after the entries
  // changed; both parsers below call it.
  [[nodiscard]] const CentralEntry* FindByLocalPosition(std::uint64_t position) const;
  void BuildOffsetIndex();

 private:
  // (file position of the local header, entry index), sorted.
  std::vector<std::pair<std::uint64_t, std::size_t>> by_position_;
};

// Limits on what a directory may claim: a larger directory is refused as
// damaged rather than read into memory.
constexpr std::uint64_t kMaxCentralDirectoryBytes = 512ull << 20;
constexpr std::size_t kEndRecordSearchBytes = 65557;  // 22 + longest comment

// Decodes the directory of the archive whose whole contents are bytes.
// OK with every entry; Corruption (file = label) when no end record is
// found, the zip64 record it points to is missing, or the directory is cut,
// holds a header without "PK\1\2", or states more entries than it can hold.
// On every failure out is left empty (no entries).
Status ParseCentralDirectory(std::string_view bytes, std::string_view label, CentralDirectory& out);

// The same for an open file, reading only the last kEndRecordSearchBytes
// (+ 20 for a zip64 locator), the zip64 record and the directory itself.
// IoError (detail: DOS code, file = label) when a read fails; Corruption as
// above, also for a directory larger than kMaxCentralDirectoryBytes.
Status ReadCentralDirectory(DosFile& file, std::string_view label, CentralDirectory& out);

// Opens the DOS-form path for reading (denying writes to others) and reads
// its directory. IoError with the DOS code when it cannot be opened.
Status ReadCentralDirectory(std::string_view path, CentralDirectory& out);

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_CENTRAL_DIRECTORY_H_
