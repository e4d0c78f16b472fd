#include "archive/sevenzip/sevenzip.h"

#include <gtest/gtest.h>

#include "../../../fuzz/sevenzip_harness.h"

#include "archive/format/test_formats.h"
#include "dos/base/coding.h"

namespace morv {
namespace {

using testformats::ListAll;

class SevenZipTest : public testformats::FormatTest {
 protected:
  // Lists the archive in bytes after probing it; the walk's status.
  std::vector<FormatMember> List(const std::vector<std::uint8_t>& bytes, Status* status,
                                 std::uint64_t want_start = 0) {
    MemorySource source(bytes, "T.7Z");
    bool found = false;
    std::uint64_t start = 1;
    EXPECT_TRUE(ProbeSevenZip(source, &found, &start).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(start, want_start);
    auto reader = OpenSevenZipReader(source, start);
    EXPECT_EQ(reader->Format(), ArchiveFormat::kSevenZip);
    return ListAll(*reader, status);
  }
};

// Archives made by 7zz in each layout: solid or not, header packed or not.
TEST_F(SevenZipTest, ListsEveryLayoutOf7zz) {
  MakeTree();
  for (const char* options : {"-ms=on -mhc=on", "-ms=off -mhc=on", "-ms=on -mhc=off",
                              "-ms=off -mhc=off", "-m0=copy -mhc=off", "-m0=lzma2 -mx=9"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Sh("rm -f t.7z && 7zz a -bd " + std::string(options) + " t.7z tree"), 0);
    Status status;
    auto members = List(Bytes("t.7z"), &status);
    ASSERT_TRUE(status.ok()) << status.ToString();
    ExpectTree(members);
    EXPECT_EQ(members.size(), 8u);  // tree, 3 directories below it, 4 files
  }
}

// Every file of every layout 7zz writes decodes to its content, in the
// walk's order and out of it (a solid block opened again); an executable
// goes through 7-Zip's x86 filter in front of LZMA2.
TEST_F(SevenZipTest, DecodesEveryLayoutOf7zzInAnyOrder) {
  MakeTree();
  Write("tree/prog.exe", std::string("MZ") + testformats::Noise(5000, 3) +
                             std::string(300, '\xE8') + testformats::Repetitive(4000));
  for (const char* options :
       {"-ms=on", "-ms=off", "-m0=copy", "-m0=lzma -ms=on", "-m0=lzma2 -mx=9", "-mf=BCJ"}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Sh("rm -f t.7z && 7zz a -bd " + std::string(options) + " t.7z tree"), 0);
    const std::vector<std::uint8_t> bytes = Bytes("t.7z");
    Status status;
    const auto members = List(bytes, &status);
    ASSERT_TRUE(status.ok());
    MemorySource source(bytes, "T.7Z");
    SevenZipDecoder decoder(source, 0);
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::vector<std::size_t> backwards(order.rbegin(), order.rend());
    for (const auto& walk : {order, backwards}) {
      for (const std::size_t i : walk) {
        if (members[i].is_directory) continue;
        SCOPED_TRACE(members[i].name);
        testformats::StringOutput out;
        const Status decoded = decoder.Decode(i, out, {});
        ASSERT_TRUE(decoded.ok()) << decoded.ToString();
        EXPECT_EQ(testformats::Crc(out.data), members[i].crc32.value_or(1));
        EXPECT_EQ(out.data.size(), members[i].uncompressed_size.value_or(0));
      }
    }
  }
}

// A flipped byte of packed data is damage, named; a member beyond the
// allowance is refused before it is decoded; the stop ends it.
TEST_F(SevenZipTest, DecodingFindsDamageAndKeepsItsBounds) {
  MakeTree();
  ASSERT_EQ(Sh("7zz a -bd -ms=off -mhc=off t.7z tree"), 0);
  std::vector<std::uint8_t> bytes = Bytes("t.7z");
  Status status;
  const auto members = List(bytes, &status);
  std::size_t big = 0;  // c.bin: noise, its packed data is most of the file
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].name == "tree/dir/sub/c.bin") big = i;
  ASSERT_NE(big, 0u);
  {
    MemorySource source(bytes, "T.7Z");
    SevenZipDecoder decoder(source, 0);
    testformats::StringOutput out;
    DecodeLimits small;
    small.allowance = 100;
    EXPECT_EQ(decoder.Decode(big, out, small).message(), "7z member inflates beyond 100 bytes");
    DecodeLimits stopped;
    stopped.poll = [] { return true; };
    EXPECT_TRUE(decoder.Decode(big, out, stopped).Is(Status::Code::kAborted));
    EXPECT_TRUE(decoder.Decode(big, out, {}).ok());  // opened again after the stop
  }
  bytes[members[big].data_offset + members[big].compressed_size / 2] ^= 0x10;
  MemorySource source(bytes, "T.7Z");
  SevenZipDecoder decoder(source, 0);
  testformats::StringOutput out;
  const Status s = decoder.Decode(big, out, {});
  EXPECT_TRUE(s.Is(Status::Code::kCorruption)) << s.ToString();
  EXPECT_TRUE(s.message() == "7z data damaged" || s.message().rfind("CRC-32 wrong: ", 0) == 0)
      << s.message();
}

// Members of one solid block share its data; each stream has its own.
TEST_F(SevenZipTest, SolidMembersShareTheirBlock) {
  MakeTree();
  ASSERT_EQ(Sh("7zz a -bd -ms=on s.7z tree && 7zz a -bd -ms=off n.7z tree"), 0);
  for (const char* name : {"s.7z", "n.7z"}) {
    Status status;
    auto members = List(Bytes(name), &status);
    ASSERT_TRUE(status.ok());
    std::map<std::uint64_t, int> per_offset;
    std::uint64_t packed = 0;
    for (const auto& m : members) {
      if (m.is_directory || m.uncompressed_size == 0u) continue;
      ++per_offset[m.data_offset];
      packed += m.compressed_size;
      EXPECT_GE(m.data_offset, 32u);
    }
    EXPECT_EQ(per_offset.size(), std::string(name) == "s.7z" ? 1u : 3u) << name;
    EXPECT_GT(packed, 0u);
    EXPECT_LT(packed, Bytes(name).size());
  }
}

// Every member of every layout decodes to its content, in member order
// and out of it (an earlier member of a solid folder starts it again); a
// method no decoder here reads is NotFound, naming its coder id.
TEST_F(SevenZipTest, DecodesEveryMemberOfCopyLzmaAndLzma2Folders) {
  MakeTree();
  for (const char* options : {"-ms=on", "-ms=off", "-m0=copy", "-m0=lzma -ms=on", "-m0=PPMd"}) {
    SCOPED_TRACE(options);
    const bool ppmd = std::string(options) == "-m0=PPMd";
    ASSERT_EQ(Sh("rm -f t.7z && 7zz a -bd " + std::string(options) + " t.7z tree"), 0);
    const auto bytes = Bytes("t.7z");
    Status status;
    const auto members = List(bytes, &status);
    ASSERT_TRUE(status.ok());
    MemorySource source(bytes, "T.7Z");
    SevenZipDecoder decoder(source, 0);
    const auto files = testformats::TreeFiles();
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < members.size(); ++i) order.push_back(i);
    for (std::size_t i = members.size(); i-- > 0;) order.push_back(i);
    for (const std::size_t i : order) {
      if (members[i].is_directory) continue;
      testformats::StringOutput out;
      const Status s = decoder.Decode(i, out, DecodeLimits{});
      // An empty file has no data to decode, whatever the method.
      if (ppmd && !files.at(members[i].name).empty()) {
        EXPECT_TRUE(s.Is(Status::Code::kNotFound));
        EXPECT_EQ(s.message(), "7z method 030401, no decoder");
        EXPECT_EQ(out.data, "");
        continue;
      }
      ASSERT_TRUE(s.ok()) << s.ToString();
      EXPECT_EQ(out.data, files.at(members[i].name)) << members[i].name;
    }
  }
}

// A member longer than the allowance is refused before it is decoded.
TEST_F(SevenZipTest, TheAllowanceBoundsADecoding) {
  MakeTree();
  ASSERT_EQ(Sh("7zz a -bd t.7z tree"), 0);
  const auto bytes = Bytes("t.7z");
  Status status;
  const auto members = List(bytes, &status);
  MemorySource source(bytes, "T.7Z");
  SevenZipDecoder decoder(source, 0);
  DecodeLimits limits;
  limits.allowance = 100;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i].name != "tree/a.txt") continue;
    testformats::StringOutput out;
    const Status s = decoder.Decode(i, out, limits);
    EXPECT_TRUE(s.Is(Status::Code::kCorruption));
    EXPECT_EQ(out.data, "");
  }
}

// A self-extracting program: the archive after a stub of about 9 KB.
TEST_F(SevenZipTest, FindsTheArchiveInAProgram) {
  MakeTree();
  ASSERT_EQ(Sh("7zz a -bd t.7z tree"), 0);
  std::vector<std::uint8_t> program = {'M', 'Z'};
  std::string stub = testformats::Noise(9214, 3) + "7z\xBC\xAF\x27\x1C" + "no header here";
  program.insert(program.end(), stub.begin(), stub.end());
  const std::uint64_t at = program.size();
  auto archive = Bytes("t.7z");
  program.insert(program.end(), archive.begin(), archive.end());
  Status status;
  ExpectTree(List(program, &status, at));
  EXPECT_TRUE(status.ok());
}

TEST_F(SevenZipTest, NoArchiveWithoutASoundStartHeader) {
  MakeTree();
  ASSERT_EQ(Sh("7zz a -bd t.7z tree"), 0);
  auto bytes = Bytes("t.7z");
  bytes[14] ^= 1;  // next header offset: the start header's CRC fails
  MemorySource source(bytes, "T.7Z");
  bool found = true;
  std::uint64_t start = 0;
  ASSERT_TRUE(ProbeSevenZip(source, &found, &start).ok());
  EXPECT_FALSE(found);
  // A plain program with no archive in it.
  std::vector<std::uint8_t> program = {'M', 'Z', 0, 0};
  MemorySource plain(program, "P.EXE");
  ASSERT_TRUE(ProbeSevenZip(plain, &found, &start).ok());
  EXPECT_FALSE(found);
}

// Damage anywhere in the header, packed or not, and a cut archive give
// Corruption, never a crash.
TEST_F(SevenZipTest, DamagedHeadersAreCorruption) {
  MakeTree();
  ASSERT_EQ(Sh("7zz a -bd -mhc=off p.7z tree && 7zz a -bd -mhc=on c.7z tree"), 0);
  for (const char* name : {"p.7z", "c.7z"}) {
    const auto good = Bytes(name);
    const std::uint64_t header = 32 + DecodeFixed64(good.data() + 12);
    for (std::uint64_t at = header; at < good.size(); ++at) {
      auto bad = good;
      bad[at] ^= 0x55;
      Status status;
      MemorySource source(bad, "T.7Z");
      auto reader = OpenSevenZipReader(source, 0);
      ListAll(*reader, &status);
      EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << name << " " << at;
      EXPECT_NE(status.message().find("at byte"), std::string::npos);
    }
    auto cut = good;
    cut.resize(good.size() - 3);
    MemorySource source(cut, "T.7Z");
    Status status;
    ListAll(*OpenSevenZipReader(source, 0), &status);
    EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << name;
  }
}

TEST_F(SevenZipTest, EncryptedHeadersAreReported) {
  MakeTree();
  ASSERT_EQ(Sh("7zz a -bd -psecret -mhe=on e.7z tree && 7zz a -bd -psecret d.7z tree"), 0);
  Status status;
  auto bytes = Bytes("e.7z");
  EXPECT_TRUE(List(bytes, &status).empty());
  EXPECT_TRUE(status.Is(Status::Code::kCorruption));
  EXPECT_NE(status.message().find("encrypted headers"), std::string::npos) << status.ToString();
  // Encrypted data under plain headers: listed, marked.
  auto members = List(Bytes("d.7z"), &status);
  ASSERT_TRUE(status.ok());
  ExpectTree(members);
  int encrypted = 0;
  for (const auto& m : members) encrypted += m.encrypted ? 1 : 0;
  EXPECT_EQ(encrypted, 3);  // the three files with content
}

// A 7z archive around a plain next header given as bytes.
std::vector<std::uint8_t> WithHeader(const std::vector<std::uint8_t>& header) {
  std::vector<std::uint8_t> out = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  out.resize(32, 0);
  EncodeFixed64(&out[20], header.size());
  EncodeFixed32(&out[28], CrcUpdate(0, header.data(), header.size()));
  EncodeFixed32(&out[8], CrcUpdate(0, out.data() + 12, 20));
  out.insert(out.end(), header.begin(), header.end());
  return out;
}

// Counts no header of this size could hold are damage, found before
// anything of their size is allocated.
TEST_F(SevenZipTest, HostileCountsAreCorruption) {
  const std::uint8_t huge[] = {0xFF, 0, 0, 0, 0, 0, 0, 0x10, 0};  // a NUMBER of 2^60
  std::vector<std::vector<std::uint8_t>> headers = {
      {0x01, 0x05},              // files
      {0x01, 0x04, 0x06, 0x00},  // packed streams (after PackPos 0)
      {0x01, 0x04, 0x07, 0x0B},  // folders
  };
  for (auto& h : headers) h.insert(h.end(), std::begin(huge), std::end(huge));
  headers.push_back({0x01, 0x05, 0x03, 0x11, 0x02, 0x00, 'a'});  // names past their property
  for (const auto& h : headers) {
    Status status;
    auto members = List(WithHeader(h), &status);
    EXPECT_TRUE(members.empty());
    EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << status.ToString();
  }
  // A header of one empty file, for contrast.
  Status status;
  auto members = List(WithHeader({0x01, 0x05, 0x01, 0x0E, 0x01, 0x80, 0x0F, 0x01, 0x80, 0x11, 0x05,
                                  0x00, 'e', 0x00, 0x00, 0x00, 0x00, 0x00}),
                      &status);
  ASSERT_TRUE(status.ok()) << status.ToString();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].name, "e");
  EXPECT_EQ(members[0].crc32, 0u);
  EXPECT_FALSE(members[0].is_directory);
}

TEST_F(SevenZipTest, AnEmptyArchiveHasNoMembers) {
  // The 32 bytes 7-Zip writes for an archive with nothing in it.
  Status status;
  EXPECT_TRUE(List(WithHeader({}), &status).empty());
  EXPECT_TRUE(status.ok());
}

// Inputs the fuzzer kept (fuzz/regressions/sevenzip/) run again, under the
// sanitizers of the test build.
TEST(FuzzRegressions, SevenZipInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKeptFormat("sevenzip", fuzz::SevenZipOnce), 0);
}

}  // namespace
}  // namespace morv
