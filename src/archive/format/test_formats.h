// Test helper (header only) for the readers of the formats other than ZIP:
// a temporary directory holding a small tree of files with known contents
// and times, for Debian's archivers to pack at test time, and the walks
// and sums the tests check readers with. Times are taken in UTC.
#ifndef MORV_ARCHIVE_FORMAT_TEST_FORMATS_H_
#define MORV_ARCHIVE_FORMAT_TEST_FORMATS_H_

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/decode/stream.h"
#include "archive/format/byte_source.h"
#include "archive/format/format_member.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv::testformats {

// The time every file of the tree carries: 2001-02-03 04:05:06 UTC.
inline constexpr const char* kTreeTime = "2001-02-03 04:05:06";
inline constexpr std::uint16_t kTreeDosDate = (2001 - 1980) << 9 | 2 << 5 | 3;
inline constexpr std::uint16_t kTreeDosTime = 4 << 11 | 5 << 5 | 3;

inline std::uint32_t Crc(const std::string& s) { return CrcUpdate(0, s.data(), s.size()); }

// Bytes no compressor shrinks much, of the given length.
inline std::string Noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245 + 12345;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// The files of the tree, by their names in an archive made from inside
// the directory "tree".
inline std::map<std::string, std::string> TreeFiles() {
  return {{"tree/a.txt", std::string(500, 'a') + "\n"},
          {"tree/dir/b.txt", "bravo\n"},
          {"tree/dir/sub/c.bin", Noise(3000, 7)},
          {"tree/empty.txt", ""}};
}

// Walks a reader to its end; *status is the status it ended with.
inline std::vector<FormatMember> ListAll(FormatReader& reader, Status* status) {
  std::vector<FormatMember> out;
  for (int guard = 0; guard < 1000000; ++guard) {
    FormatMember m;
    bool end = false;
    *status = reader.Next(&m, &end);
    if (!status->ok() || end) break;
    out.push_back(m);
  }
  return out;
}

// What a walk gave: its members and the status it ended with.
struct Walk {
  std::vector<FormatMember> members;
  Status status;
};

inline Walk WalkAll(FormatReader& reader) {
  Walk w;
  w.members = ListAll(reader, &w.status);
  return w;
}

// Decoded content, kept whole.
class StringOutput final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return Status::OK();
  }
  std::string data;
};

inline std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The DOS date and time the host shows (local time) for a file's
// modification time, as archivers that keep the host's clock store it.
inline void HostDosTime(const std::string& path, std::uint16_t* date, std::uint16_t* time) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  *date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  *time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

// Runs a shell command in dir, its output dropped; true when it exits 0.
inline bool RunIn(const std::string& dir, const std::string& command) {
  const std::string full = "cd '" + dir + "' && " + command + " >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

// Text a dictionary coder shrinks well.
inline std::string Repetitive(std::size_t n) {
  std::string s;
  while (s.size() < n) {
    s += "The quick brown fox jumps over the lazy dog " + std::to_string(s.size() % 97) + "\n";
  }
  s.resize(n);
  return s;
}

// Runs of one byte (90h among them, ARC's run marker) of many lengths.
inline std::string Runs(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    s.append(1 + i % 300, static_cast<char>(i % 7 == 0 ? 0x90 : 'a' + i % 26));
  }
  s.resize(n);
  return s;
}

// A DecodeOutput that sums what it is given, and fails (with fail) once
// fail_after bytes have come.
class CrcOutput final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > fail_after - size) return fail;
    crc = CrcUpdate(crc, bytes.data(), bytes.size());
    size += bytes.size();
    return Status::OK();
  }
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t fail_after = ~std::uint64_t{0};
  Status fail = Status::IoError(39, "SCRATCH", "disk full");
};

// A test directory with a folder "in" of files of known contents, which a
// Debian archiver run inside it packs: the fixture of the readers whose
// tests check every member against the file it came from.
class PackedInputTest : public testdir::TempDirTest {
 protected:
  // Writes contents (names relative to "in", "/" between folders) and keeps
  // them in contents_.
  void WriteInput(std::map<std::string, std::string> contents) {
    contents_ = std::move(contents);
    ASSERT_EQ(mkdir(Host("in").c_str(), 0755), 0);
    for (const auto& [name, data] : contents_) {
      for (std::size_t slash = name.find('/'); slash != std::string::npos;
           slash = name.find('/', slash + 1))
        ::mkdir(Host("in/" + name.substr(0, slash)).c_str(), 0755);
      Write("in/" + name, data);
    }
  }
  // Runs `command ../name` followed by every input file inside "in"; the
  // bytes of the archive it made.
  std::vector<std::uint8_t> Pack(const std::string& command, const std::string& name) {
    std::string files;
    for (const auto& entry : contents_) files += " " + entry.first;
    EXPECT_TRUE(RunIn(Host("in"), command + " ../" + name + files));
    return ReadHostFile(Host(name));
  }
  std::map<std::string, std::string> contents_;
};

class FormatTest : public testdir::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Runs a shell command inside the test directory; its exit code.
  int Sh(const std::string& cmd) const {
    return std::system(("cd '" + dir_ + "' && ( " + cmd + " ) >/dev/null 2>&1").c_str());
  }
  // Writes the tree (TreeFiles, an empty directory tree/emptydir) with
  // kTreeTime on every entry.
  void MakeTree() const {
    ASSERT_EQ(Sh("mkdir -p tree/dir/sub tree/emptydir"), 0);
    for (const auto& [name, data] : TreeFiles()) Write(name, data);
    ASSERT_EQ(Sh(std::string("find tree -exec touch -d '") + kTreeTime + "' {} +"), 0);
  }
  std::vector<std::uint8_t> Bytes(const std::string& rel) const {
    std::string s = Read(rel);
    return {s.begin(), s.end()};
  }
  // Checks every file of the tree is among members with its CRC-32, size
  // and date, and (for formats that store folders) every directory of it.
  static void ExpectTree(const std::vector<FormatMember>& members, bool dates = true,
                         bool folders = true) {
    std::map<std::string, const FormatMember*> by_name;
    for (const auto& m : members) by_name[m.name] = &m;
    for (const auto& [name, data] : TreeFiles()) {
      SCOPED_TRACE(name);
      auto it = by_name.find(name);
      ASSERT_NE(it, by_name.end());
      const FormatMember& m = *it->second;
      EXPECT_FALSE(m.is_directory);
      ASSERT_TRUE(m.crc32.has_value());
      EXPECT_EQ(*m.crc32, Crc(data));
      EXPECT_EQ(m.uncompressed_size.value_or(~0ULL), data.size());
      if (dates) {
        EXPECT_EQ(m.dos_date, kTreeDosDate);
        EXPECT_EQ(m.dos_time, kTreeDosTime);
      }
    }
    for (const char* dir : {"tree/dir", "tree/emptydir"}) {
      if (!folders) break;
      auto it = by_name.find(dir);
      if (it == by_name.end()) it = by_name.find(std::string(dir) + "/");
      ASSERT_NE(it, by_name.end()) << dir;
      EXPECT_TRUE(it->second->is_directory) << dir;
    }
  }
};

}  // namespace morv::testformats

#endif  // MORV_ARCHIVE_FORMAT_TEST_FORMATS_H_
