// The records of "MORV.DAT" and their paths held in memory, read once in
// record order in large blocks: for the walks in key order that want every
// key's record (the exports, --name), where a read of the record and one
// of its path for each key would cost more than the walk itself. The
// record file's 38 bytes a record, 4 more for its path, and each run of
// equal paths of consecutive records (one archive's members) once.
//
// The records are those that are whole when it is made: a build run only
// ever appends, and a record beyond them, or one whose copy is not as it
// should be, is read through the reader (CatalogueReader::ReadCopy), which
// gives the same copy and the same status as ever.
#ifndef MORV_FIND_HELD_RECORDS_H_
#define MORV_FIND_HELD_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/lookup.h"
#include "dos/base/status.h"

namespace morv {

class HeldRecords {
 public:
  // Reads the records and paths of reader's catalogue; one that cannot be
  // read leaves nothing held (every copy is then read through reader).
  // reader must outlive this.
  explicit HeldRecords(CatalogueReader& reader);

  // CatalogueReader::ReadCopy's answer for the key.
  Status ReadCopy(std::string_view key, std::int32_t record_number, FoundCopy* copy);
  // True when ReadCopy gives the key's copy from what is held, without a
  // fault (the record and its path held, the record's CRC the key's).
  [[nodiscard]] bool Holds(std::string_view key, std::int32_t record_number) const;
  // The number of records held.
  [[nodiscard]] std::uint64_t records() const { return bytes_.size() / kRecordSize; }
  // The 38 bytes of a held record (1 to records()).
  [[nodiscard]] std::string_view RecordBytes(std::int32_t record_number) const {
    return std::string_view(bytes_).substr(
        static_cast<std::size_t>(record_number - 1) * kRecordSize, kRecordSize);
  }

 private:
  static constexpr std::uint32_t kNoPath = UINT32_MAX;

  void Read();
  // Fills path_of_ from the path store.
  bool ReadPaths(DosFile& store);

  // The value of 8 upper-case hexadecimal digits; 0 for any other text.
  static std::uint32_t CrcValue(std::string_view text);

  CatalogueReader& reader_;
  std::string bytes_;                   // the records, back to back
  std::vector<std::uint32_t> path_of_;  // by record number - 1: index into paths_
  // By record number - 1: the record's CRC as a number when its text is 8
  // upper-case hexadecimal digits and its path is held, else 0 (no
  // catalogued member has CRC 0).
  std::vector<std::uint32_t> crc_of_;
  std::vector<std::string> paths_;
};

}  // namespace morv

#endif  // MORV_FIND_HELD_RECORDS_H_
