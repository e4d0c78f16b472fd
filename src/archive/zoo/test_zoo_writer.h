// Test helper (header only): ZOO archives written byte by byte as
// zoo_reader.h lays them out (Debian has no zoo program), with stored,
// LZW (an encoder of the form DecodeZooLzw reads) or given data.
#ifndef MORV_ARCHIVE_ZOO_TEST_ZOO_WRITER_H_
#define MORV_ARCHIVE_ZOO_TEST_ZOO_WRITER_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "archive/format/crc16.h"
#include "dos/base/coding.h"

namespace morv::testzoo {

struct Member {
  int method = 0;  // 0 stored, 1 LZW, 2 lh5 (data given)
  std::string folders;
  std::string name;  // long names go in the variable part
  std::string content;
  std::string data;  // compressed data; made from content when empty
  bool deleted = false;
  std::uint16_t dos_date = 0x5E24;
  std::uint16_t dos_time = 0x8000;
};

// ZOO's LZW: codes 9 to 13 bits wide, least significant bit first; a
// clear first, then again every clear_every codes (0: only when the
// table is full), the end code last.
inline std::string ZooLzw(const std::string& in, std::size_t clear_every = 0) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  int decoder_free = 258;
  bool first = true;
  auto width = [&] {
    int w = 9;
    while (w < 13 && decoder_free >= (1 << w)) ++w;
    return w;
  };
  auto put = [&](int code) {
    bits |= static_cast<std::uint32_t>(code) << count;
    count += width();
    while (count >= 8) {
      out += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      count -= 8;
    }
    if (code == 256) {
      decoder_free = 258;
      first = true;
    } else if (first) {
      first = false;
    } else if (decoder_free < 8192) {
      ++decoder_free;
    }
  };
  std::map<std::uint32_t, int> table;
  int free_code = 258;
  put(256);
  int w = -1;
  std::size_t emitted = 0;
  for (unsigned char c : in) {
    if (w < 0) {
      w = c;
      continue;
    }
    const std::uint32_t key = static_cast<std::uint32_t>(w) << 8 | c;
    auto it = table.find(key);
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    put(w);
    if (free_code < 8192) table[key] = free_code++;
    w = c;
    if ((clear_every != 0 && ++emitted % clear_every == 0) || free_code == 8192) {
      put(256);
      table.clear();
      free_code = 258;
    }
  }
  if (w >= 0) put(w);
  put(257);
  if (count > 0) out += static_cast<char>(bits & 0xFF);
  return out;
}

// An entry of type 2 at position at whose data follows it and whose next
// entry lies at next.
inline std::string Entry(const Member& m, const std::string& data, std::uint32_t at,
                         std::uint32_t next) {
  std::string var;
  var += static_cast<char>(m.name.size());
  var += static_cast<char>(m.folders.size());
  var += m.name + m.folders;
  PutFixed16(&var, 0);  // system id
  var += std::string(3, '\0');
  PutFixed16(&var, 0);
  PutFixed16(&var, 0);
  std::string e;
  PutFixed32(&e, 0xFDC4A7DC);
  e += '\x02';
  e += static_cast<char>(m.method);
  PutFixed32(&e, next);
  PutFixed32(&e, static_cast<std::uint32_t>(at + 56 + var.size()));
  PutFixed16(&e, m.dos_date);
  PutFixed16(&e, m.dos_time);
  PutFixed16(&e, Crc16Update(0, m.content.data(), m.content.size()));
  PutFixed32(&e, static_cast<std::uint32_t>(m.content.size()));
  PutFixed32(&e, static_cast<std::uint32_t>(data.size()));
  e += '\x02';
  e += '\x01';
  e += m.deleted ? '\x01' : '\0';
  e += '\0';
  PutFixed32(&e, 0);
  PutFixed16(&e, 0);
  std::string short_name = m.name.substr(0, 12);
  short_name.resize(13, '\0');
  e += short_name;
  PutFixed16(&e, static_cast<std::uint32_t>(var.size()));
  e += '\0';
  PutFixed16(&e, 0);
  return e + var + data;
}

inline std::string Archive(const std::vector<Member>& members) {
  std::string out = "ZOO 2.10 Archive.\x1A";
  out.resize(20, '\0');
  PutFixed32(&out, 0xFDC4A7DC);
  PutFixed32(&out, 42);
  PutFixed32(&out, static_cast<std::uint32_t>(-42));
  out += "\x02\x01";
  out += std::string(8, '\0');  // archive header type, comment, generations
  for (const Member& m : members) {
    std::string data = m.data;
    if (data.empty()) data = m.method == 1 ? ZooLzw(m.content, 1000) : m.content;
    const auto at = static_cast<std::uint32_t>(out.size());
    const std::size_t var = 2 + m.name.size() + m.folders.size() + 9;
    out += Entry(m, data, at, static_cast<std::uint32_t>(at + 56 + var + data.size()));
  }
  // The chain's end: an entry whose next is 0.
  std::string end;
  PutFixed32(&end, 0xFDC4A7DC);
  end += std::string(47, '\0');
  return out + end;
}

}  // namespace morv::testzoo

#endif  // MORV_ARCHIVE_ZOO_TEST_ZOO_WRITER_H_
