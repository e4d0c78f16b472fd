#include "archive/arc/arc_reader.h"

#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "../../../fuzz/format_harness.h"

#include "archive/arc/arc_decode.h"
#include "archive/arc/test_arc_writer.h"
#include "archive/format/crc16.h"
#include "archive/format/test_formats.h"
#include "dos/base/coding.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testformats::StringOutput;

std::span<const std::uint8_t> Span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string Letters(std::size_t n) {
  std::string s = testformats::Noise(n, 11);
  for (char& c : s) c = "abcdefgh "[static_cast<unsigned char>(c) % 9];
  return s;
}

class ArcTest : public testformats::PackedInputTest {
 protected:
  void SetUp() override {
    PackedInputTest::SetUp();
    WriteInput({{"TEXT.TXT", testformats::Repetitive(60000)},  // crunched
                {"LETTERS.TXT", Letters(50000)},               // squeezed
                {"NOISE.BIN", testformats::Noise(9000, 4)},    // stored
                {"RUNS.DAT", testformats::Runs(40000)},
                {"EMPTY.TXT", ""}});
  }
  std::vector<std::uint8_t> MakeArc(const std::string& command, const std::string& name) {
    return Pack("arc " + command, name);
  }
  // Checks every member and returns the methods seen.
  std::vector<int> CheckAll(ByteSource& source) {
    std::vector<int> methods;
    testformats::Walk w = testformats::WalkAll(*OpenArcReader(source, 0));
    EXPECT_TRUE(w.status.ok()) << w.status.ToString();
    EXPECT_EQ(w.members.size(), contents_.size());
    for (const FormatMember& m : w.members) {
      SCOPED_TRACE(m.name);
      std::string upper = m.name;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      EXPECT_EQ(contents_.count(upper), 1U);
      const std::string& data = contents_[upper];
      EXPECT_EQ(m.crc16, Crc16Update(0, data.data(), data.size()));
      std::uint16_t date = 0;
      std::uint16_t time = 0;
      testformats::HostDosTime(Host("in/" + upper), &date, &time);
      EXPECT_EQ(m.dos_date, date);
      EXPECT_EQ(m.dos_time, time);
      StringOutput out;
      Status s = DecodeArcMember(source, m, out, DecodeLimits{});
      EXPECT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(testformats::Crc(out.data), testformats::Crc(data));
      methods.push_back(m.method);
    }
    return methods;
  }
};

TEST_F(ArcTest, ArcArchivesListAndDecode) {
  std::vector<std::uint8_t> crunched = MakeArc("a", "c.arc");
  MemorySource source(crunched, "C.ARC");
  bool found = false;
  std::uint64_t start = 5;
  ASSERT_TRUE(ProbeArc(source, &found, &start).ok());
  ASSERT_TRUE(found);
  EXPECT_EQ(start, 0U);
  std::vector<int> methods = CheckAll(source);
  for (int want : {2, 4, 8})
    EXPECT_NE(std::find(methods.begin(), methods.end(), want), methods.end()) << want;

  std::vector<std::uint8_t> squashed = MakeArc("aq", "q.arc");
  MemorySource q(squashed, "Q.ARC");
  methods = CheckAll(q);
  EXPECT_NE(std::find(methods.begin(), methods.end(), 9), methods.end());
}

TEST_F(ArcTest, WrittenMethodsDecode) {
  const std::string content = testformats::Runs(20000) + "\x90\x90\x90 end";
  for (int method : {1, 2, 3}) {
    SCOPED_TRACE(method);
    testarc::Member m;
    m.method = method;
    m.name = "R.DAT";
    m.content = content;
    const std::string bytes = testarc::Archive({m});
    MemorySource source(Span(bytes), "W.ARC");
    bool found = false;
    std::uint64_t start = 0;
    ASSERT_TRUE(ProbeArc(source, &found, &start).ok());
    EXPECT_TRUE(found);
    testformats::Walk w = testformats::WalkAll(*OpenArcReader(source, 0));
    ASSERT_TRUE(w.status.ok()) << w.status.ToString();
    ASSERT_EQ(w.members.size(), 1U);
    EXPECT_EQ(w.members[0].dos_date, 0x5E24);
    StringOutput out;
    Status s = DecodeArcMember(source, w.members[0], out, DecodeLimits{});
    ASSERT_TRUE(s.ok()) << s.ToString();
    EXPECT_EQ(out.data, content);
  }
}

// A folder entry (method 30) holds its members' headers, ended by an end
// marker; the walk names them under the folder and goes on after it.
TEST_F(ArcTest, FolderEntriesNameTheirMembers) {
  testarc::Member inner{2, "IN.TXT", "inside", "", 0x5E24, 0};
  const std::string nested = testarc::Archive({inner});
  testarc::Member folder{30, "DOCS", "", nested, 0x5E24, 0};
  testarc::Member after{2, "AFTER.TXT", "after the folder", "", 0x5E24, 0};
  std::string bytes = testarc::Archive({folder, after});
  // The folder's original size is its data's (the writer states the content's).
  EncodeFixed32(bytes.data() + 25, static_cast<std::uint32_t>(nested.size()));
  MemorySource source(Span(bytes), "F.ARC");
  testformats::Walk w = testformats::WalkAll(*OpenArcReader(source, 0));
  ASSERT_TRUE(w.status.ok()) << w.status.ToString();
  ASSERT_EQ(w.members.size(), 3U);
  EXPECT_EQ(w.members[0].name, "DOCS");
  EXPECT_TRUE(w.members[0].is_directory);
  EXPECT_EQ(w.members[1].name, "DOCS/IN.TXT");
  EXPECT_EQ(w.members[2].name, "AFTER.TXT");
  StringOutput out;
  ASSERT_TRUE(DecodeArcMember(source, w.members[2], out, DecodeLimits{}).ok());
  EXPECT_EQ(out.data, "after the folder");
}

// Data files that merely begin like an archive stay plain files.
TEST_F(ArcTest, GameDataIsNoArchive) {
  const std::string quake = "PACK" + std::string(8, '\x10') + testformats::Noise(5000, 2);
  std::string lookalike = "\x1A\x08GAME.DAT" + std::string(5, '\0') + testformats::Noise(3000, 9);
  lookalike[15] = 10;  // a small compressed size, but no header after the data
  lookalike[16] = lookalike[17] = lookalike[18] = 0;
  lookalike[39] = 'x';
  std::string no_name =
      std::string("\x1A\x02", 2) + std::string(13, '\0') + testformats::Noise(40, 1);
  for (const std::string& data : {quake, lookalike, no_name, std::string("\x1A")}) {
    MemorySource source(Span(data), "GAME.PAK");
    bool found = true;
    std::uint64_t start = 0;
    ASSERT_TRUE(ProbeArc(source, &found, &start).ok());
    EXPECT_FALSE(found);
  }
}

TEST_F(ArcTest, DamagedHeadersAreCorruption) {
  testarc::Member a{2, "A.TXT", "first", "", 0x5E24, 0};
  testarc::Member b{2, "B.TXT", "second member", "", 0x5E24, 0};
  const std::size_t second = testarc::Entry(a).size();
  struct Case {
    std::size_t offset;
    char value;
    const char* reason;
  } cases[] = {{0, 'X', "marker missing"},
               {1, 77, "method unknown"},
               {2, 1, "name wrong"},
               {18, 0x7F, "runs past the end"}};
  for (const Case& c : cases) {
    std::string bytes = testarc::Archive({a, b});
    bytes[second + c.offset] = c.value;
    MemorySource source(Span(bytes), "D.ARC");
    testformats::Walk w = testformats::WalkAll(*OpenArcReader(source, 0));
    EXPECT_EQ(w.members.size(), 1U);
    EXPECT_TRUE(w.status.Is(Status::Code::kCorruption));
    EXPECT_NE(w.status.message().find(std::string(c.reason) + " at byte " + std::to_string(second)),
              std::string::npos)
        << w.status.ToString();
  }
}

TEST_F(ArcTest, CutAndFlippedArchivesNeverCrash) {
  const std::vector<std::uint8_t> good = MakeArc("a", "f.arc");
  for (std::size_t len = 0; len < good.size(); len += 1 + len / 3) {
    MemorySource cut(std::span(good.data(), len), "F.ARC");
    testformats::Walk w = testformats::WalkAll(*OpenArcReader(cut, 0));
    for (const FormatMember& m : w.members) {
      StringOutput out;
      Status s = DecodeArcMember(cut, m, out, DecodeLimits{});
      EXPECT_TRUE(s.ok() || s.Is(Status::Code::kCorruption)) << s.ToString();
    }
  }
  for (std::size_t at = 0; at < good.size(); at += 1 + good.size() / 40) {
    std::vector<std::uint8_t> bad = good;
    bad[at] ^= 0x5A;
    MemorySource damaged(bad, "F.ARC");
    testformats::Walk w = testformats::WalkAll(*OpenArcReader(damaged, 0));
    for (const FormatMember& m : w.members) {
      StringOutput out;
      Status s = DecodeArcMember(damaged, m, out, DecodeLimits{});
      std::string upper = m.name;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      if (s.ok() && contents_.count(upper) == 1) {
        EXPECT_EQ(testformats::Crc(out.data), testformats::Crc(contents_[upper])) << m.name;
      }
    }
  }
}

TEST_F(ArcTest, LimitsBoundTheDecoding) {
  std::vector<std::uint8_t> bytes = MakeArc("a", "l.arc");
  MemorySource source(bytes, "L.ARC");
  testformats::Walk w = testformats::WalkAll(*OpenArcReader(source, 0));
  ASSERT_TRUE(w.status.ok());
  for (const FormatMember& m : w.members) {
    if (m.uncompressed_size.value_or(0) < 10000) continue;
    StringOutput out;
    DecodeLimits small;
    small.allowance = 5000;
    Status s = DecodeArcMember(source, m, out, small);
    EXPECT_TRUE(s.Is(Status::Code::kCorruption)) << s.ToString();
    std::atomic<bool> stop{true};
    DecodeLimits stopped;
    stopped.stop = &stop;
    EXPECT_TRUE(DecodeArcMember(source, m, out, stopped).Is(Status::Code::kAborted)) << m.name;
  }
}

// Inputs the fuzzers kept (fuzz/regressions/<target>/) run again, under
// the sanitizers of the test build.
template <int kMethod>
Status ArcMethod(DecodeInput& in, MemberSink& sink) {
  return DecodeArcStream(kMethod, in, sink);
}

// As fuzz_arc_streams: the first byte picks the method.
void ArcStreamOnce(const std::uint8_t* d, std::size_t n) {
  static constexpr fuzz::StreamFn kMethods[] = {ArcMethod<3>, ArcMethod<4>, ArcMethod<8>,
                                                ArcMethod<9>};
  if (n > 0) fuzz::StreamOnce(kMethods[d[0] & 3], d + 1, n - 1);
}

TEST(FuzzRegressions, ArcInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKept("arc",
                             [](const std::uint8_t* d, std::size_t n) {
                               fuzz::FormatOnce(ProbeArc, OpenArcReader, DecodeArcMember, d, n);
                             }),
            0);
}

TEST(FuzzRegressions, ArcStreamsInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKept("arc_streams",
                             [](const std::uint8_t* d, std::size_t n) { ArcStreamOnce(d, n); }),
            0);
}

}  // namespace
}  // namespace morv
