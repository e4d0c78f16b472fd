// The catalogue files' formats: "MORV.DAT" (fixed 38-byte records numbered
// from 1), "MORV.PTH" (archive paths, back to back, no separators) and the
// keys of "MORV.NDX" (12 bytes: CRC text + 4-digit suffix, value = record
// number). Other programs read these files byte for byte; the layout is
// written down in record.cpp. Reading and writing both use this.
#ifndef MORV_CATALOGUE_RECORD_H_
#define MORV_CATALOGUE_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

constexpr int kRecordSize = 38;
constexpr int kKeyLength = 12, kOrder = 20, kHeightFactor = 9;
// The width of the record's name field.
constexpr std::size_t kRecordNameWidth = 12;
constexpr int kMaxKeySuffix = 1000;

struct CatalogueRecord {
  std::string Crc;                // 8 characters
  std::string Name;               // 12 characters
  std::string MemberDate;         // 6 characters, MMDDYY
  std::string RunDate;            // 6 characters, MMDDYY
  std::int32_t PathPosition = 0;  // 1-based byte position in MORV.PTH
  std::int16_t PathLength = 0;
};

// The KeySuffix number drawn from x (0 <= x < 1): x * 1000 rounded to the
// nearest integer, halves to even, so 0 to 1000.
int KeySuffixNumber(double x);
// The KeySuffix number (0 to 1000) of a 12-byte IndexKey, or -1 when the
// key is not 12 bytes or its last four are not such a suffix.
int KeySuffixOf(std::string_view key);

// True for a key the indexer writes: 8 upper-case hexadecimal digits and a
// suffix 0000 to 1000.
bool IsCatalogueKey(std::string_view key);
// A key as messages show it: its bytes, or "0x" and upper-case hexadecimal
// digits when it holds a byte outside printable ASCII.
std::string KeyText(std::string_view key);

// True when the indexer catalogues a member of this name and CRC text: the
// archive intake's rule (IsCataloguedRow): not when the CRC is "00000000",
// the name ends in ".ZIP" in any letter case (a nested archive's members
// are rows of their own) or the name is empty or blanks.
bool IsCataloguedMember(std::string_view name, std::string_view crc);
// The same for a file recorded whole: its name, whatever it ends in, is no
// nested archive's (a ".ZIP" that holds an ARJ archive keeps its row).
bool IsCataloguedWholeFile(std::string_view name, std::string_view crc);

// The CRC text of a CRC-32, as rows and keys hold it: 8 upper-case
// hexadecimal digits with leading zeros.
std::string CrcText(std::uint32_t crc);

// The 38 bytes of a record: texts cut or blank-padded, integers
// little-endian.
std::string EncodeRecord(const CatalogueRecord& record);
// Parses 38 bytes (texts keep their padding).
CatalogueRecord DecodeRecord(std::string_view bytes);

}  // namespace morv

#endif  // MORV_CATALOGUE_RECORD_H_
