#include "archive/arj/arj_reader.h"

#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "../../../fuzz/format_harness.h"

#include "archive/arj/arj_decode.h"
#include "archive/arj/arj_header.h"
#include "archive/format/test_formats.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testformats::StringOutput;

class ArjTest : public testformats::PackedInputTest {
 protected:
  void SetUp() override {
    PackedInputTest::SetUp();
    WriteInput({{"text.txt", testformats::Repetitive(60000)},
                {"sub/noise.bin", testformats::Noise(70000, 7)},
                {"runs.dat", testformats::Runs(50000)},
                {"empty.txt", ""},
                {"one.txt", "x"}});
  }
  // Makes an ARJ archive of every content with arj's options; its bytes.
  std::vector<std::uint8_t> MakeArj(const std::string& options, const std::string& name) {
    return Pack("arj a -y " + options, name);
  }
  // Walks source from its probed start, checking every member against
  // the file it came from, its content decoded.
  void CheckAll(ByteSource& source, std::uint64_t start) {
    auto reader = OpenArjReader(source, start);
    ASSERT_EQ(reader->Format(), ArchiveFormat::kArj);
    testformats::Walk w = testformats::WalkAll(*reader);
    ASSERT_TRUE(w.status.ok()) << w.status.ToString();
    ASSERT_EQ(w.members.size(), contents_.size());
    for (const FormatMember& m : w.members) {
      SCOPED_TRACE(m.name);
      ASSERT_EQ(contents_.count(m.name), 1U);
      const std::string& data = contents_[m.name];
      EXPECT_EQ(m.crc32, testformats::Crc(data));
      EXPECT_EQ(m.uncompressed_size, data.size());
      std::uint16_t date = 0;
      std::uint16_t time = 0;
      testformats::HostDosTime(Host("in/" + m.name), &date, &time);
      EXPECT_EQ(m.dos_date, date);
      EXPECT_EQ(m.dos_time, time);
      EXPECT_FALSE(m.encrypted || m.split() || m.is_directory);
      StringOutput out;
      Status s = DecodeArjMember(source, m, out, DecodeLimits{});
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(out.data, data);
    }
  }
};

TEST_F(ArjTest, EveryMethodListsAndDecodes) {
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE(method);
    const std::string name = "m" + std::to_string(method) + ".arj";
    std::vector<std::uint8_t> bytes = MakeArj("-m" + std::to_string(method), name);
    MemorySource source(bytes, name);
    bool found = false;
    std::uint64_t start = 99;
    ASSERT_TRUE(ProbeArj(source, &found, &start).ok());
    ASSERT_TRUE(found);
    EXPECT_EQ(start, 0U);
    CheckAll(source, start);
  }
}

// arj's own self-extracting program (a Linux one here), and an archive
// behind a DOS program's stub.
TEST_F(ArjTest, SelfExtractingProgramIsFoundInside) {
  MakeArj("-je", "sfx");
  std::vector<std::uint8_t> own = testformats::ReadHostFile(Host("sfx.exe"));
  if (own.empty()) own = testformats::ReadHostFile(Host("sfx"));
  std::vector<std::uint8_t> dos = {'M', 'Z'};
  dos.resize(30000, 0x60);
  const std::vector<std::uint8_t> plain = MakeArj("-m3", "p.arj");
  dos.insert(dos.end(), plain.begin(), plain.end());
  for (const auto& bytes : {own, dos}) {
    ASSERT_GT(bytes.size(), 2U);
    MemorySource source(bytes, "SFX.EXE");
    bool found = false;
    std::uint64_t start = 0;
    ASSERT_TRUE(ProbeArj(source, &found, &start).ok());
    ASSERT_TRUE(found);
    EXPECT_GT(start, 0U);
    CheckAll(source, start);
  }
}

// The name says ZIP; the bytes say ARJ, and the bytes decide.
TEST_F(ArjTest, ProbeLooksAtBytesNotNames) {
  std::vector<std::uint8_t> bytes = MakeArj("-m1", "pack.arj");
  MemorySource named_zip(bytes, "PACK.ZIP");
  bool found = false;
  std::uint64_t start = 0;
  ASSERT_TRUE(ProbeArj(named_zip, &found, &start).ok());
  EXPECT_TRUE(found);
  const std::string zip = "PK\x03\x04 not an arj at all, though named so";
  MemorySource named_arj({reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()}, "X.ARJ");
  ASSERT_TRUE(ProbeArj(named_arj, &found, &start).ok());
  EXPECT_FALSE(found);
}

// A program holding the bytes 60 EA without a valid header is no ARJ.
TEST_F(ArjTest, ProgramWithoutArchiveIsNotArj) {
  std::string program = "MZ" + testformats::Noise(200000, 3);
  for (std::size_t i = 100; i + 3 < program.size(); i += 997) {
    program[i] = '\x60';
    program[i + 1] = '\xEA';
    program[i + 2] = 40;
    program[i + 3] = 0;
  }
  MemorySource source({reinterpret_cast<const std::uint8_t*>(program.data()), program.size()},
                      "P.EXE");
  bool found = true;
  std::uint64_t start = 0;
  ASSERT_TRUE(ProbeArj(source, &found, &start).ok());
  EXPECT_FALSE(found);
}

// Any byte of any header changed: the walk reports Corruption naming a
// byte, or (a change the CRCs do not cover) goes on; it never crashes.
TEST_F(ArjTest, DamagedHeadersAreCorruption) {
  const std::vector<std::uint8_t> good = MakeArj("-m2", "d.arj");
  MemorySource source(good, "d.arj");
  auto reader = OpenArjReader(source, 0);
  testformats::Walk w = testformats::WalkAll(*reader);
  ASSERT_TRUE(w.status.ok());
  // The header positions: every valid basic header in the archive.
  std::vector<std::uint64_t> headers;
  for (std::size_t i = 0; i + 1 < good.size(); ++i) {
    std::size_t b = 0;
    if (ArjBasicHeaderValid(std::span(good).subspan(i), &b)) headers.push_back(i);
  }
  ASSERT_EQ(headers.size(), w.members.size() + 1);
  int corrupt = 0;
  for (std::uint64_t h : headers) {
    for (std::uint64_t off = h; off < h + 40 && off < good.size(); ++off) {
      std::vector<std::uint8_t> bad = good;
      bad[off] ^= 0x5A;
      MemorySource damaged(bad, "d.arj");
      auto r = OpenArjReader(damaged, 0);
      testformats::Walk dw = testformats::WalkAll(*r);
      if (!dw.status.ok()) {
        EXPECT_TRUE(dw.status.Is(Status::Code::kCorruption)) << dw.status.ToString();
        EXPECT_NE(dw.status.message().find("at byte"), std::string::npos);
        ++corrupt;
      }
    }
  }
  EXPECT_GT(corrupt, 0);
}

TEST_F(ArjTest, CutArchivesNeverReadOutside) {
  const std::vector<std::uint8_t> good = MakeArj("-m1", "c.arj");
  for (std::size_t len = 0; len < good.size(); len += 1 + len / 16) {
    MemorySource cut(std::span(good.data(), len), "c.arj");
    auto r = OpenArjReader(cut, 0);
    testformats::Walk w = testformats::WalkAll(*r);
    EXPECT_FALSE(w.status.ok()) << len;
    for (const FormatMember& m : w.members) {
      StringOutput out;
      Status s = DecodeArjMember(cut, m, out, DecodeLimits{});
      EXPECT_TRUE(s.ok() || s.Is(Status::Code::kCorruption)) << s.ToString();
    }
  }
}

TEST_F(ArjTest, DamagedDataFailsItsCrc) {
  for (int method = 1; method <= 4; ++method) {
    std::vector<std::uint8_t> bytes =
        MakeArj("-m" + std::to_string(method), "x" + std::to_string(method) + ".arj");
    MemorySource source(bytes, "x.arj");
    testformats::Walk w = testformats::WalkAll(*OpenArjReader(source, 0));
    ASSERT_TRUE(w.status.ok());
    for (const FormatMember& m : w.members) {
      if (m.compressed_size < 8) continue;
      for (std::uint64_t at : {m.data_offset + 3, m.data_offset + m.compressed_size / 2}) {
        std::vector<std::uint8_t> bad = bytes;
        bad[at] ^= 0x21;
        MemorySource damaged(bad, "x.arj");
        StringOutput out;
        Status s = DecodeArjMember(damaged, m, out, DecodeLimits{});
        EXPECT_TRUE(s.Is(Status::Code::kCorruption)) << m.name << " " << s.ToString();
      }
    }
  }
}

TEST_F(ArjTest, LimitsBoundTheDecoding) {
  std::vector<std::uint8_t> bytes = MakeArj("-m1", "l.arj");
  MemorySource source(bytes, "l.arj");
  testformats::Walk w = testformats::WalkAll(*OpenArjReader(source, 0));
  ASSERT_TRUE(w.status.ok());
  const FormatMember* big = nullptr;
  for (const FormatMember& m : w.members) {
    if (m.name == "text.txt") big = &m;
  }
  ASSERT_NE(big, nullptr);
  StringOutput out;
  DecodeLimits small;
  small.allowance = 1000;
  Status s = DecodeArjMember(source, *big, out, small);
  EXPECT_TRUE(s.Is(Status::Code::kCorruption));
  EXPECT_NE(s.message().find("beyond 1000"), std::string::npos) << s.ToString();
  std::atomic<bool> stop{true};
  DecodeLimits stopped;
  stopped.stop = &stop;
  EXPECT_TRUE(DecodeArjMember(source, *big, out, stopped).Is(Status::Code::kAborted));
}

// Inputs the fuzzers kept (fuzz/regressions/<target>/) run again, under
// the sanitizers of the test build.
TEST(FuzzRegressions, ArjInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKept("arj",
                             [](const std::uint8_t* d, std::size_t n) {
                               fuzz::FormatOnce(ProbeArj, OpenArjReader, DecodeArjMember, d, n);
                             }),
            0);
}

TEST(FuzzRegressions, ArjStreamsInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKept("arj_streams",
                             [](const std::uint8_t* d, std::size_t n) {
                               if (n > 0)
                                 fuzz::StreamOnce(
                                     (d[0] & 1) != 0 ? DecodeArjFastest : DecodeArjHuffman, d + 1,
                                     n - 1);
                             }),
            0);
}

}  // namespace
}  // namespace morv
