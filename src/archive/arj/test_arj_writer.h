// Test helper (header only): writes ARJ archives of stored members as the
// layout of arj_header.h describes them, header CRCs right, volumes of a
// set among them (the main header's flag 04, each part's flags 04 and 08
// and its extended file position), so that tests can make any set, whole
// or with parts missing.
#ifndef MORV_ARCHIVE_ARJ_TEST_ARJ_WRITER_H_
#define MORV_ARCHIVE_ARJ_TEST_ARJ_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv::testarj {

inline constexpr std::uint8_t kToNext = 0x04;
inline constexpr std::uint8_t kFromPrevious = 0x08;

struct Entry {
  std::string name;
  std::string data;                      // this volume's part of the content
  std::uint8_t flags = 0;                // kToNext, kFromPrevious
  std::uint32_t ext_pos = 0;             // where the part begins in the whole file
  std::uint32_t dos_stamp = 0x2A4320A3;  // 2001-02-03 04:05:06
};

// One header: id, basic size, the basic header (fixed part of 34 bytes,
// the extended file position in its last 4), its CRC-32, no extended
// header.
inline std::string Header(std::uint8_t type, std::uint8_t flags, const Entry& e) {
  std::string basic;
  basic += '\x22';  // first_hdr_size 34
  basic += '\x0B';  // archiver version
  basic += '\x01';  // version needed
  basic += '\x00';  // MS-DOS
  basic += static_cast<char>(flags);
  basic += '\x00';  // stored
  basic += static_cast<char>(type);
  basic += '\x00';
  PutFixed32(&basic, e.dos_stamp);
  PutFixed32(&basic, static_cast<std::uint32_t>(e.data.size()));
  PutFixed32(&basic, static_cast<std::uint32_t>(e.data.size()));
  PutFixed32(&basic, type == 2 ? 0 : CrcUpdate(0, e.data.data(), e.data.size()));
  PutFixed16(&basic, 0);
  PutFixed16(&basic, 0x20);
  PutFixed16(&basic, 0);
  PutFixed32(&basic, e.ext_pos);
  basic += e.name + '\0' + '\0';
  std::string out("\x60\xEA", 2);
  PutFixed16(&out, static_cast<std::uint16_t>(basic.size()));
  out += basic;
  PutFixed32(&out, CrcUpdate(0, basic.data(), basic.size()));
  PutFixed16(&out, 0);
  return out;
}

// An archive named name (the main header holds it) of entries; continues:
// a next volume follows.
inline std::string Archive(const std::string& name, const std::vector<Entry>& entries,
                           bool continues = false) {
  Entry main;
  main.name = name;
  std::string out = Header(2, continues ? kToNext : 0, main);
  for (const Entry& e : entries) out += Header(0, e.flags, e) + e.data;
  return out + std::string("\x60\xEA\x00\x00", 4);
}

}  // namespace morv::testarj

#endif  // MORV_ARCHIVE_ARJ_TEST_ARJ_WRITER_H_
