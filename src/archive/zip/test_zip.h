// Test helper (header only): builds ZIP local headers, central directory
// records and whole archives byte by byte, so that tests can make sound,
// damaged and unusual archives without any archiver.
#ifndef MORV_ARCHIVE_ZIP_TEST_ZIP_H_
#define MORV_ARCHIVE_ZIP_TEST_ZIP_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/base/coding.h"
#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv::testzip {

// Appends the low 16 or all 32 bits of v, least significant byte first.
inline void Put16(std::string& s, std::uint32_t v) {
  char b[2];
  EncodeFixed16(b, static_cast<std::uint16_t>(v));
  s.append(b, sizeof b);
}
inline void Put32(std::string& s, std::uint32_t v) {
  char b[4];
  EncodeFixed32(b, v);
  s.append(b, sizeof b);
}

// DOS packed date.
constexpr std::uint16_t Date(int year, int month, int day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

struct Member {
  std::string name;
  std::uint32_t crc = 0x12345678;
  std::uint16_t date = Date(1995, 5, 3);
  std::string data = "data";
  std::string extra;
  std::uint16_t flags = 0;
  // When set, the local header states this compressed size instead of the
  // data's length (damaged, data-descriptor or zip64 headers).
  bool size_override = false;
  std::uint32_t stated_size = 0;

  Member(std::string n = "", std::uint32_t c = 0x12345678) : name(std::move(n)), crc(c) {}
  Member& Dated(std::uint16_t d) {
    date = d;
    return *this;
  }
  Member& Data(std::string d) {
    data = std::move(d);
    return *this;
  }
  Member& Extra(std::string e) {
    extra = std::move(e);
    return *this;
  }
  Member& Flags(std::uint16_t f) {
    flags = f;
    return *this;
  }
  Member& Stated(std::uint32_t size) {
    size_override = true;
    stated_size = size;
    return *this;
  }
};

// One local header, the name, the extra field and the data.
inline std::string LocalRecord(const Member& m) {
  std::string s = "PK\x03\x04";
  Put16(s, 20);
  Put16(s, m.flags);
  Put16(s, 0);  // stored
  Put16(s, 0);  // time
  Put16(s, m.date);
  Put32(s, m.crc);
  std::uint32_t size = m.size_override ? m.stated_size : static_cast<std::uint32_t>(m.data.size());
  Put32(s, size);
  Put32(s, static_cast<std::uint32_t>(m.data.size()));
  Put16(s, static_cast<std::uint32_t>(m.name.size()));
  Put16(s, static_cast<std::uint32_t>(m.extra.size()));
  s += m.name;
  s += m.extra;
  s += m.data;
  return s;
}

// A central directory header for the member at offset (enough for the walk
// to stop at) and the end record.
inline std::string CentralRecord(const Member& m, std::uint32_t offset) {
  std::string s = "PK\x01\x02";
  Put16(s, 20);
  Put16(s, 20);
  Put16(s, m.flags);
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, m.date);
  Put32(s, m.crc);
  Put32(s, static_cast<std::uint32_t>(m.data.size()));
  Put32(s, static_cast<std::uint32_t>(m.data.size()));
  Put16(s, static_cast<std::uint32_t>(m.name.size()));
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, 0);
  Put32(s, 0);
  Put32(s, offset);
  s += m.name;
  return s;
}

inline std::string EndRecord(std::uint16_t entries, std::uint32_t cd_size,
                             std::uint32_t cd_offset) {
  std::string s = "PK\x05\x06";
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, entries);
  Put16(s, entries);
  Put32(s, cd_size);
  Put32(s, cd_offset);
  Put16(s, 0);
  return s;
}

// A whole archive: local records, central directory, end record; prefix
// comes first (a program in front of a self-extracting archive).
inline std::string Archive(const std::vector<Member>& members, std::string_view prefix = {}) {
  std::string s(prefix);
  std::vector<std::uint32_t> offsets;
  for (const Member& m : members) {
    offsets.push_back(static_cast<std::uint32_t>(s.size()));
    s += LocalRecord(m);
  }
  std::uint32_t cd = static_cast<std::uint32_t>(s.size());
  for (std::size_t i = 0; i < members.size(); ++i) s += CentralRecord(members[i], offsets[i]);
  s += EndRecord(static_cast<std::uint16_t>(members.size()),
                 static_cast<std::uint32_t>(s.size() - cd), cd);
  return s;
}

inline void WriteFile(const std::string& host_path, std::string_view bytes) {
  std::ofstream f(host_path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A member whose CRC is that of its data, so that a test takes it as sound.
inline Member Real(std::string name, std::string data) {
  Member m(std::move(name), CrcUpdate(0, data.data(), data.size()));
  m.Data(std::move(data));
  return m;
}

// The lines of a text of CR LF-ended lines (a run log).
inline std::vector<std::string> LogLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at; (at = text.find("\r\n")) != std::string_view::npos;
       text.remove_prefix(at + 2))
    lines.emplace_back(text.substr(0, at));
  return lines;
}

// DOS form of a host path ("/" as "\").
inline std::string Dos(std::string p) {
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

// A fresh test directory (testdir::TempDirTest, removed afterwards) for
// tests that write archives into it and open them by their DOS paths.
class ArchiveDirTest : public testdir::TempDirTest {
 protected:
  // Writes bytes to name in the test directory; its DOS path. (Hides
  // TempDirTest's Write, which gives none.)
  std::string Write(const std::string& name, std::string_view bytes) const {
    testzip::WriteFile(Host(name), bytes);
    return testzip::Dos(Host(name));
  }
};

}  // namespace morv::testzip

#endif  // MORV_ARCHIVE_ZIP_TEST_ZIP_H_
