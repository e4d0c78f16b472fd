// Test helper (header only): LZH archives written byte by byte as the
// header levels 0 to 3 lay them out (lzh_header.h), with stored ("-lh0-")
// or given compressed data, so that tests can build the levels jlha does
// not write and damage any field.
#ifndef MORV_ARCHIVE_LZH_TEST_LZH_WRITER_H_
#define MORV_ARCHIVE_LZH_TEST_LZH_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/format/crc16.h"
#include "dos/base/coding.h"

namespace morv::testlzh {

struct Member {
  int level = 2;
  std::string folders;  // "a/b" ("" none)
  std::string name;
  std::string content;
  std::string method = "-lh0-";
  std::string data;  // the compressed data; the content itself when empty and "-lh0-"
  std::uint32_t stamp = 0x5E245A00;  // DOS time and date (levels 0/1) or Unix time
};

inline Member Stored(int level, std::string folders, std::string name, std::string content) {
  Member m;
  m.level = level;
  m.folders = std::move(folders);
  m.name = std::move(name);
  m.content = std::move(content);
  return m;
}

inline std::uint16_t ContentCrc(const Member& m) {
  return Crc16Update(0, m.content.data(), m.content.size());
}

// The extended headers of levels 1 to 3 as one string, each with the size
// of the next (width bytes) at its end; first_size is the first's size.
inline std::string Extensions(const std::vector<std::pair<int, std::string>>& ext, int width,
                              std::uint32_t* first_size) {
  std::string out;
  *first_size = ext.empty() ? 0 : static_cast<std::uint32_t>(1 + ext[0].second.size() + width);
  for (std::size_t i = 0; i < ext.size(); ++i) {
    out += static_cast<char>(ext[i].first);
    out += ext[i].second;
    const std::uint32_t next =
        i + 1 < ext.size() ? static_cast<std::uint32_t>(1 + ext[i + 1].second.size() + width) : 0;
    if (width == 2)
      PutFixed16(&out, next);
    else
      PutFixed32(&out, next);
  }
  return out;
}

inline std::string Header(const Member& m) {
  const std::string data = m.data.empty() && m.method == "-lh0-" ? m.content : m.data;
  std::string folders_ext = m.folders;
  for (char& c : folders_ext) {
    if (c == '/') c = '\xFF';
  }
  std::string h;
  if (m.level <= 1) {
    std::string name = m.level == 0 && !m.folders.empty() ? m.folders + "\\" + m.name : m.name;
    std::vector<std::pair<int, std::string>> ext;
    if (m.level == 1 && !m.folders.empty()) ext.push_back({2, folders_ext + "\xFF"});
    std::uint32_t first = 0;
    const std::string exts = Extensions(ext, 2, &first);
    h = std::string(2, '\0') + m.method;
    PutFixed32(&h, static_cast<std::uint32_t>(data.size() + exts.size()));
    PutFixed32(&h, static_cast<std::uint32_t>(m.content.size()));
    PutFixed32(&h, m.stamp);
    h += static_cast<char>(0x20);
    h += static_cast<char>(m.level);
    h += static_cast<char>(name.size());
    h += name;
    PutFixed16(&h, ContentCrc(m));
    if (m.level == 1) {
      h += 'M';
      PutFixed16(&h, first);
    }
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (std::size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
    return h + exts + data;
  }
  std::vector<std::pair<int, std::string>> ext = {{0, std::string(2, '\0')}, {1, m.name}};
  if (!m.folders.empty()) ext.push_back({2, folders_ext});
  const int width = m.level == 2 ? 2 : 4;
  std::uint32_t first = 0;
  const std::string exts = Extensions(ext, width, &first);
  h = std::string(2, '\0') + m.method;
  PutFixed32(&h, static_cast<std::uint32_t>(data.size()));
  PutFixed32(&h, static_cast<std::uint32_t>(m.content.size()));
  PutFixed32(&h, m.stamp);
  h += static_cast<char>(0x20);
  h += static_cast<char>(m.level);
  PutFixed16(&h, ContentCrc(m));
  h += 'U';
  if (m.level == 2) {
    PutFixed16(&h, first);
    EncodeFixed16(h.data(), static_cast<std::uint16_t>(h.size() + exts.size()));
  } else {
    EncodeFixed16(h.data(), 4);
    PutFixed32(&h, static_cast<std::uint32_t>(h.size() + 8 + exts.size()));
    PutFixed32(&h, first);
  }
  h += exts;
  // The header CRC field: the first extended header's data.
  const std::size_t crc_at = (m.level == 2 ? 26 : 32) + 1;
  EncodeFixed16(h.data() + crc_at, Crc16Update(0, h.data(), h.size()));
  return h + data;
}

inline std::string Archive(const std::vector<Member>& members, bool end_marker = true) {
  std::string out;
  for (const Member& m : members) out += Header(m);
  if (end_marker) out += '\0';
  return out;
}

}  // namespace morv::testlzh

#endif  // MORV_ARCHIVE_LZH_TEST_LZH_WRITER_H_
