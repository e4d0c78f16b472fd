// Test helper (header only): writes RAR 1.5-4 and RAR 5 archives of
// stored members as the format descriptions lay them out, header CRCs
// right, so that tests can list them and damage them byte by byte.
#ifndef MORV_ARCHIVE_RAR_TEST_RAR_WRITER_H_
#define MORV_ARCHIVE_RAR_TEST_RAR_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv::testrar {

struct Entry {
  std::string name;  // as stored (RAR 1.5-4 from DOS: "\" between folders)
  std::string data;
  bool directory = false;
  std::uint16_t dos_date = 0x2A43;      // 2001-02-03
  std::uint16_t dos_time = 0x20A3;      // 04:05:06
  std::uint32_t unix_time = 981173106;  // the same in UTC
  std::uint16_t extra_flags = 0;        // RAR 1.5-4 file flags to add
  std::uint64_t header_flags = 0;       // RAR 5 header flags to add
  bool with_crc = true;                 // RAR 5: the file header has a CRC-32
  bool time_in_extra = false;           // RAR 5: mtime as a FILETIME record
  // The CRC-32 the header states, when not the data's (a part of a split
  // file: its packed data's, the last part the whole file's).
  std::optional<std::uint32_t> crc = std::nullopt;
};

inline std::uint32_t HeaderCrc(const Entry& e) {
  return e.crc ? *e.crc : CrcUpdate(0, e.data.data(), e.data.size());
}

inline void Put64(std::string* s, std::uint64_t v) {
  PutFixed32(s, static_cast<std::uint32_t>(v));
  PutFixed32(s, static_cast<std::uint32_t>(v >> 32));
}

// A RAR 1.5-4 block: its CRC-16 put in front of type, flags, size, rest.
inline std::string Block4(std::uint8_t type, std::uint16_t flags, const std::string& rest) {
  std::string h(1, static_cast<char>(type));
  PutFixed16(&h, flags);
  PutFixed16(&h, static_cast<std::uint16_t>(7 + rest.size()));
  h += rest;
  std::string out;
  PutFixed16(&out, static_cast<std::uint16_t>(CrcUpdate(0, h.data(), h.size())));
  return out + h;
}

inline std::string FileHeader4(const Entry& e) {
  std::string r;
  PutFixed32(&r, static_cast<std::uint32_t>(e.data.size()));
  PutFixed32(&r, static_cast<std::uint32_t>(e.data.size()));
  r += '\x02';  // Win32
  PutFixed32(&r, HeaderCrc(e));
  PutFixed16(&r, e.dos_time);
  PutFixed16(&r, e.dos_date);
  r += '\x1D';  // version 2.9
  r += '\x30';  // stored
  PutFixed16(&r, static_cast<std::uint16_t>(e.name.size()));
  PutFixed32(&r, e.directory ? 0x10 : 0x20);
  r += e.name;
  const std::uint16_t flags = 0x8000 | (e.directory ? 0x00E0 : 0) | e.extra_flags;
  return Block4(0x74, flags, r);
}

// The marker, an archive header with main_flags (0001 volume, 0010 named
// NAME.partN.rar, 0100 first volume), the members, the end block with
// end_flags added (0001 a next volume follows).
inline std::string Rar4Archive(const std::vector<Entry>& entries, std::uint16_t main_flags = 0,
                               std::uint16_t end_flags = 0) {
  std::string out("Rar!\x1A\x07\x00", 7);
  out += Block4(0x73, main_flags, std::string(6, '\0'));
  for (const auto& e : entries) out += FileHeader4(e) + e.data;
  return out + Block4(0x7B, 0x4000 | end_flags, "");
}

inline void Vint(std::string* s, std::uint64_t v) {
  do {
    std::uint8_t b = v & 0x7F;
    v >>= 7;
    if (v != 0) b |= 0x80;
    s->push_back(static_cast<char>(b));
  } while (v != 0);
}

// A RAR 5 block: CRC-32, size, then body (type onwards).
inline std::string Block5(const std::string& body) {
  std::string sized;
  Vint(&sized, body.size());
  sized += body;
  std::string out;
  PutFixed32(&out, CrcUpdate(0, sized.data(), sized.size()));
  return out + sized;
}

inline std::string FileHeader5(const Entry& e) {
  std::string extra;
  if (e.time_in_extra) {
    std::string rec;
    Vint(&rec, 3);  // time record
    Vint(&rec, 2);  // mtime present, as a FILETIME
    Put64(&rec, (std::uint64_t{e.unix_time} + 11644473600ULL) * 10000000ULL);
    Vint(&extra, rec.size());
    extra += rec;
  }
  std::string body;
  Vint(&body, 2);
  Vint(&body, 0x2 | (extra.empty() ? 0 : 0x1) | e.header_flags);
  if (!extra.empty()) Vint(&body, extra.size());
  Vint(&body, e.data.size());
  const bool unix_time = !e.time_in_extra;
  Vint(&body, (e.directory ? 1 : 0) | (unix_time ? 2 : 0) | (e.with_crc ? 4 : 0));
  Vint(&body, e.data.size());
  Vint(&body, e.directory ? 0x41ED : 0x81A4);
  if (unix_time) PutFixed32(&body, e.unix_time);
  if (e.with_crc) PutFixed32(&body, HeaderCrc(e));
  Vint(&body, 0);  // stored
  Vint(&body, 1);  // Unix
  Vint(&body, e.name.size());
  body += e.name + extra;
  return Block5(body);
}

// The signature, an archive header (or an encryption header) with
// archive_flags (0001 volume; 0002 and volume_number for all volumes but
// the first), the members, the end header with end_flags (0001 a next
// volume follows).
inline std::string Rar5Archive(const std::vector<Entry>& entries, bool encrypted_headers = false,
                               std::uint64_t archive_flags = 0, std::uint64_t volume_number = 0,
                               std::uint64_t end_flags = 0) {
  std::string out("Rar!\x1A\x07\x01\x00", 8);
  std::string body;
  if (encrypted_headers) {
    Vint(&body, 4);
    Vint(&body, 0);
    Vint(&body, 0);  // version
    Vint(&body, 0);  // flags
    body.push_back(15);
    body += std::string(16, 's');
    return out + Block5(body) + std::string(64, '\x5A');
  }
  Vint(&body, 1);
  Vint(&body, 0);
  Vint(&body, archive_flags);
  if ((archive_flags & 2) != 0) Vint(&body, volume_number);
  out += Block5(body);
  for (const auto& e : entries) out += FileHeader5(e) + e.data;
  std::string end;
  Vint(&end, 5);
  Vint(&end, 0);
  Vint(&end, end_flags);
  return out + Block5(end);
}

}  // namespace morv::testrar

#endif  // MORV_ARCHIVE_RAR_TEST_RAR_WRITER_H_
