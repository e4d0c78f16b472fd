#include "archive/lzh/lzh_reader.h"

#include <map>

#include <gtest/gtest.h>

#include "../../../fuzz/format_harness.h"

#include "archive/format/test_formats.h"
#include "archive/lzh/lzh_decode.h"
#include "archive/lzh/test_lzh_writer.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testformats::StringOutput;

std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class LzhTest : public testformats::PackedInputTest {
 protected:
  void SetUp() override {
    PackedInputTest::SetUp();
    WriteInput({{"text.txt", testformats::Repetitive(60000)},
                {"sub/noise.bin", testformats::Noise(70000, 5)},
                {"runs.dat", testformats::Runs(40000)},
                {"one.txt", "y"}});
  }
  std::vector<std::uint8_t> MakeLha(const std::string& command, const std::string& name) {
    return Pack("lha " + command, name);
  }
  void CheckAll(ByteSource& source, std::uint64_t start, int level) {
    testformats::Walk w = testformats::WalkAll(*OpenLzhReader(source, start));
    ASSERT_TRUE(w.status.ok()) << w.status.ToString();
    std::size_t files = 0;
    for (const FormatMember& m : w.members) {
      SCOPED_TRACE(m.name);
      if (m.is_directory) continue;
      ++files;
      ASSERT_EQ(contents_.count(m.name), 1U);
      const std::string& data = contents_[m.name];
      EXPECT_EQ(m.crc16, Crc16Update(0, data.data(), data.size()));
      EXPECT_FALSE(m.crc32.has_value());
      std::uint16_t date = 0;
      std::uint16_t time = 0;
      testformats::HostDosTime(Host("in/" + m.name), &date, &time);
      EXPECT_EQ(m.dos_date, date);
      // Level 0 and 1 keep DOS time's 2-second steps; 2 keeps seconds.
      if (level != 0) {
        EXPECT_EQ(m.dos_time, time);
      }
      StringOutput out;
      Status s = DecodeLzhMember(source, m, out, DecodeLimits{});
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(testformats::Crc(out.data), testformats::Crc(data));
    }
    EXPECT_EQ(files, contents_.size());
  }
};

// jlha's header levels 0 to 2 and its methods lh5 to lh7 and stored.
TEST_F(LzhTest, LhaArchivesListAndDecode) {
  const char* commands[] = {"a0q", "a1q", "a2q", "ao6q", "ao7q", "azq"};
  for (const char* command : commands) {
    SCOPED_TRACE(command);
    const std::string name = std::string(command) + ".lzh";
    std::vector<std::uint8_t> bytes = MakeLha(command, name);
    MemorySource source(bytes, name);
    bool found = false;
    std::uint64_t start = 9;
    ASSERT_TRUE(ProbeLzh(source, &found, &start).ok());
    ASSERT_TRUE(found);
    EXPECT_EQ(start, 0U);
    CheckAll(source, 0, command[1] == '0' ? 0 : command[1] == '1' ? 1 : 2);
  }
}

// Every level as the writer lays it out, folders included; level 3 is
// read although jlha does not write it.
TEST_F(LzhTest, WrittenLevelsGiveNamesAndContent) {
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE(level);
    std::vector<testlzh::Member> members = {
        testlzh::Stored(level, "", "A.TXT", "alpha"),
        testlzh::Stored(level, "dir/deep", "B.TXT", testformats::Noise(3000, 1)),
        testlzh::Stored(level, "", "EMPTY", "")};
    const std::string bytes = testlzh::Archive(members);
    MemorySource source(Span(bytes), "w.lzh");
    bool found = false;
    std::uint64_t start = 0;
    ASSERT_TRUE(ProbeLzh(source, &found, &start).ok());
    ASSERT_TRUE(found);
    testformats::Walk w = testformats::WalkAll(*OpenLzhReader(source, 0));
    ASSERT_TRUE(w.status.ok()) << w.status.ToString();
    ASSERT_EQ(w.members.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      const FormatMember& m = w.members[i];
      const std::string want =
          members[i].folders.empty() ? members[i].name : members[i].folders + "/" + members[i].name;
      EXPECT_EQ(m.name, want);
      EXPECT_EQ(m.compressed_size, members[i].content.size());
      if (level <= 1) {
        EXPECT_EQ(m.dos_date, 0x5E24);
      }
      StringOutput out;
      Status s = DecodeLzhMember(source, m, out, DecodeLimits{});
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(out.data, members[i].content);
    }
  }
}

TEST_F(LzhTest, ArchiveBehindProgramIsFound) {
  const std::vector<std::uint8_t> plain = MakeLha("a2q", "p.lzh");
  std::string program = "MZ" + std::string(20000, '-') + "-lh5- but no header here";
  std::vector<std::uint8_t> bytes(program.begin(), program.end());
  bytes.insert(bytes.end(), plain.begin(), plain.end());
  MemorySource source(bytes, "SFX.EXE");
  bool found = false;
  std::uint64_t start = 0;
  ASSERT_TRUE(ProbeLzh(source, &found, &start).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(start, program.size());
  CheckAll(source, start, 2);

  MemorySource stub_only(std::span(bytes.data(), program.size()), "STUB.EXE");
  ASSERT_TRUE(ProbeLzh(stub_only, &found, &start).ok());
  EXPECT_FALSE(found);
}

struct Damage {
  int level;
  std::size_t offset;  // of the byte changed, in the first header
  const char* reason;
};

TEST_F(LzhTest, DamagedHeadersAreCorruption) {
  const Damage cases[] = {
      {0, 10, "checksum wrong"},  // original size, under the checksum
      {1, 22, "checksum wrong"},  // the name
      {2, 12, "header CRC wrong"}, {3, 12, "header CRC wrong"},
      {2, 0, "size wrong"},  // the whole header's size made too small
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.reason);
    std::string bytes =
        testlzh::Archive({testlzh::Stored(d.level, "", "OK.TXT", "fine"),
                          testlzh::Stored(d.level, "", "BAD.TXT", "damaged header")});
    const std::size_t second =
        testlzh::Header(testlzh::Stored(d.level, "", "OK.TXT", "fine")).size();
    if (d.offset == 0) {
      bytes[second] = 3;
      bytes[second + 1] = 0;
    } else {
      bytes[second + d.offset] ^= 0x11;
    }
    MemorySource source(Span(bytes), "d.lzh");
    testformats::Walk w = testformats::WalkAll(*OpenLzhReader(source, 0));
    ASSERT_EQ(w.members.size(), 1U);
    EXPECT_TRUE(w.status.Is(Status::Code::kCorruption));
    EXPECT_NE(w.status.message().find(d.reason), std::string::npos) << w.status.ToString();
    EXPECT_NE(w.status.message().find("at byte " + std::to_string(second)), std::string::npos)
        << w.status.ToString();
  }
}

TEST_F(LzhTest, CutAndFlippedArchivesNeverCrash) {
  const std::vector<std::uint8_t> good = MakeLha("a1q", "c.lzh");
  for (std::size_t len = 0; len < good.size(); len += 1 + len / 8) {
    MemorySource cut(std::span(good.data(), len), "c.lzh");
    testformats::Walk w = testformats::WalkAll(*OpenLzhReader(cut, 0));
    for (const FormatMember& m : w.members) {
      StringOutput out;
      Status s = DecodeLzhMember(cut, m, out, DecodeLimits{});
      EXPECT_TRUE(s.ok() || s.Is(Status::Code::kCorruption)) << s.ToString();
    }
  }
  for (std::size_t at = 0; at < good.size(); at += 97) {
    std::vector<std::uint8_t> bad = good;
    bad[at] ^= 0xFF;
    MemorySource damaged(bad, "f.lzh");
    testformats::Walk w = testformats::WalkAll(*OpenLzhReader(damaged, 0));
    for (const FormatMember& m : w.members) {
      StringOutput out;
      Status s = DecodeLzhMember(damaged, m, out, DecodeLimits{});
      EXPECT_FALSE(s.ok() && contents_.count(m.name) == 1 &&
                   testformats::Crc(out.data) != testformats::Crc(contents_[m.name]))
          << "damaged content passed as good: " << m.name;
    }
  }
}

// Inputs the fuzzers kept (fuzz/regressions/<target>/) run again, under
// the sanitizers of the test build.
TEST(FuzzRegressions, LzhInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKept("lzh",
                             [](const std::uint8_t* d, std::size_t n) {
                               fuzz::FormatOnce(ProbeLzh, OpenLzhReader, DecodeLzhMember, d, n);
                             }),
            0);
}

}  // namespace
}  // namespace morv
