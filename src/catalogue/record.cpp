// The catalogue's record format, path store and index keys.
//
// "MORV.DAT": fixed records of 38 bytes, numbered from 1; record n lies at
// byte offset (n - 1) x 38. Texts are left-justified, blank-padded and cut
// to their width; integers are little-endian.
//
//     0   8  CRC: the member's CRC-32 as 8 upper-case hexadecimal digits
//     8  12  member name
//    20   6  member date, MMDDYY
//    26   6  run date, MMDDYY, the same in every record of one build run
//    32   4  path position: signed 32-bit, 1-based byte position in MORV.PTH
//    36   2  path length: signed 16-bit
//
// "MORV.PTH": the archive paths back to back, no header, separators or
// terminators; a path is found only through the position and length of a
// record. Byte position p is file offset p - 1. A path is written once per
// catalogued row, so an archive's path occurs once per member.
//
// "MORV.NDX": the index (btree/btree_format.h). Key: the 8 CRC characters followed by
// a 4-digit suffix 0000 to 1000 drawn at random, so every catalogued copy of
// a file has a key of its own; value: the record number.
#include "catalogue/record.h"

#include "archive/intake/intake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "dos/base/coding.h"

namespace morv {

int KeySuffixNumber(double x) {
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return static_cast<int>(std::nearbyint(x * 1000.0));
}

int KeySuffixOf(std::string_view key) {
  if (key.size() != static_cast<std::size_t>(kKeyLength)) return -1;
  int n = 0;
  for (char c : key.substr(8)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxKeySuffix ? n : -1;
}

bool IsCatalogueKey(std::string_view key) {
  if (KeySuffixOf(key) < 0) return false;
  for (char c : key.substr(0, 8))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string KeyText(std::string_view key) {
  bool plain = true;
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7E) plain = false;
  if (plain) return std::string(key);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "0x";
  for (unsigned char c : key) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool IsCataloguedMember(std::string_view name, std::string_view crc) {
  return IsCataloguedRow(name, crc);
}

bool IsCataloguedWholeFile(std::string_view name, std::string_view crc) {
  return crc != "00000000" && name.find_first_not_of(' ') != std::string_view::npos;
}

std::string CrcText(std::uint32_t crc) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) text[static_cast<std::size_t>(i)] = kHex[crc & 15];
  return text;
}

std::string EncodeRecord(const CatalogueRecord& record) {
  // Written for every row: the fields go into the record's bytes in place.
  std::string b(kRecordSize, '\0');
  char* at = b.data();
  const auto put = [&at](std::string_view text, std::size_t width) {
    const std::size_t n = std::min(text.size(), width);
    std::memcpy(at, text.data(), n);
    std::memset(at + n, ' ', width - n);
    at += width;
  };
  put(record.Crc, 8);
  put(record.Name, 12);
  put(record.MemberDate, 6);
  put(record.RunDate, 6);
  EncodeFixed32(&b[32], static_cast<std::uint32_t>(record.PathPosition));
  EncodeFixed16(&b[36], static_cast<std::uint16_t>(record.PathLength));
  return b;
}

CatalogueRecord DecodeRecord(std::string_view bytes) {
  std::string b(bytes.substr(0, kRecordSize));
  b.resize(kRecordSize, '\0');
  CatalogueRecord r;
  r.Crc = b.substr(0, 8);
  r.Name = b.substr(8, 12);
  r.MemberDate = b.substr(20, 6);
  r.RunDate = b.substr(26, 6);
  r.PathPosition = static_cast<std::int32_t>(DecodeFixed32(&b[32]));
  r.PathLength = static_cast<std::int16_t>(DecodeFixed16(&b[36]));
  return r;
}

}  // namespace morv
