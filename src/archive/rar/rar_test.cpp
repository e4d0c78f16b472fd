#include "archive/rar/rar.h"

#include <gtest/gtest.h>

#include "../../../fuzz/rar_harness.h"

#include "archive/format/test_formats.h"
#include "archive/rar/test_rar_writer.h"
#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv {
namespace {

using testformats::Crc;
using testformats::ListAll;
using testrar::Entry;

std::vector<std::uint8_t> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }

// One RAR version under test: its writer, probe and reader.
struct Version {
  const char* label;
  std::string (*write)(const std::vector<Entry>&);
  Status (*probe)(ByteSource&, bool*, std::uint64_t*);
  std::unique_ptr<FormatReader> (*open)(ByteSource&, std::uint64_t);
  std::size_t signature_size;
  ArchiveFormat format;
};

const Version kVersions[] = {
    {"rar4", [](const std::vector<Entry>& e) { return testrar::Rar4Archive(e); }, ProbeRar,
     OpenRarReader, 7, ArchiveFormat::kRar},
    {"rar5", [](const std::vector<Entry>& e) { return testrar::Rar5Archive(e); }, ProbeRar5,
     OpenRar5Reader, 8, ArchiveFormat::kRar5},
};

Entry File(std::string name, std::string data) {
  Entry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

Entry Dir(std::string name) {
  Entry e = File(std::move(name), "");
  e.directory = true;
  return e;
}

std::vector<Entry> Sample(bool dos_names) {
  const char sep = dos_names ? '\\' : '/';
  return {Dir("DOCS"), File(std::string("DOCS") + sep + "README.TXT", "read me\r\n"),
          File("EMPTY.TXT", ""), File("BIG.BIN", testformats::Noise(5000, 11))};
}

class RarTest : public testformats::FormatTest, public ::testing::WithParamInterface<Version> {
 protected:
  std::vector<FormatMember> List(const std::vector<std::uint8_t>& bytes, Status* status,
                                 std::uint64_t want_start = 0) {
    MemorySource source(bytes, "T.RAR");
    bool found = false;
    std::uint64_t start = 1;
    EXPECT_TRUE(GetParam().probe(source, &found, &start).ok());
    EXPECT_TRUE(found);
    EXPECT_EQ(start, want_start);
    auto reader = GetParam().open(source, start);
    EXPECT_EQ(reader->Format(), GetParam().format);
    return ListAll(*reader, status);
  }
};

// Every member with its name ("/" between folders), CRC-32, size, date,
// and its data where data_offset says.
TEST_P(RarTest, ListsEveryMember) {
  const bool rar4 = GetParam().format == ArchiveFormat::kRar;
  const auto entries = Sample(rar4);
  const auto bytes = ToBytes(GetParam().write(entries));
  Status status;
  auto members = List(bytes, &status);
  ASSERT_TRUE(status.ok()) << status.ToString();
  ASSERT_EQ(members.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const FormatMember& m = members[i];
    SCOPED_TRACE(e.name);
    std::string name = e.name;
    for (char& c : name)
      if (c == '\\') c = '/';
    EXPECT_EQ(m.name, name);
    EXPECT_EQ(m.is_directory, e.directory);
    if (!e.directory) {
      EXPECT_EQ(m.crc32, Crc(e.data));
    }
    EXPECT_EQ(m.uncompressed_size, e.data.size());
    EXPECT_EQ(m.compressed_size, e.data.size());
    EXPECT_EQ(m.dos_date, testformats::kTreeDosDate);
    EXPECT_EQ(m.dos_time, testformats::kTreeDosTime);
    EXPECT_EQ(m.method, rar4 ? 0x30 : 0);
    EXPECT_FALSE(m.encrypted || m.split());
    ASSERT_LE(m.data_offset + e.data.size(), bytes.size());
    EXPECT_EQ(
        std::string(bytes.begin() + static_cast<std::ptrdiff_t>(m.data_offset),
                    bytes.begin() + static_cast<std::ptrdiff_t>(m.data_offset + e.data.size())),
        e.data);
  }
}

// A self-extracting program: a stub of about 9 KB, a false signature in
// it, then the archive.
TEST_P(RarTest, FindsTheArchiveAfterTheStub) {
  std::string program = "MZ" + testformats::Noise(9000, 5);
  program += GetParam().write({}).substr(0, GetParam().signature_size) + "not a header at all";
  const std::uint64_t at = program.size();
  program += GetParam().write(Sample(false));
  Status status;
  auto members = List(ToBytes(program), &status, at);
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(members.size(), 4u);
}

TEST_P(RarTest, NoArchiveWithoutASoundFirstHeader) {
  for (const std::string& bytes :
       {GetParam().write({}).substr(0, GetParam().signature_size) + "garbage here",
        "MZ" + testformats::Noise(20000, 9), std::string("Ra")}) {
    auto v = ToBytes(bytes);
    MemorySource source(v, "X");
    bool found = true;
    std::uint64_t start = 0;
    ASSERT_TRUE(GetParam().probe(source, &found, &start).ok());
    EXPECT_FALSE(found);
  }
}

// A damaged byte in any header is Corruption naming a byte offset; a
// damaged byte of data goes unnoticed (the readers decode nothing).
TEST_P(RarTest, DamagedHeadersAreCorruption) {
  const auto good = ToBytes(GetParam().write(Sample(false)));
  Status status;
  auto members = List(good, &status);
  ASSERT_TRUE(status.ok());
  auto in_data = [&](std::size_t at) {
    for (const auto& m : members)
      if (at >= m.data_offset && at < m.data_offset + m.compressed_size) return true;
    return false;
  };
  for (std::size_t at = GetParam().signature_size; at < good.size(); ++at) {
    auto bad = good;
    bad[at] ^= 0x21;
    MemorySource source(bad, "T.RAR");
    ListAll(*GetParam().open(source, 0), &status);
    if (in_data(at)) {
      EXPECT_TRUE(status.ok()) << at;
      continue;
    }
    EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << at;
    EXPECT_NE(status.message().find("at byte"), std::string::npos) << status.ToString();
  }
  // Cut inside the last member's data.
  auto cut = good;
  cut.resize(members.back().data_offset + 10);
  MemorySource source(cut, "T.RAR");
  auto listed = ListAll(*GetParam().open(source, 0), &status);
  EXPECT_TRUE(status.Is(Status::Code::kCorruption));
  EXPECT_EQ(listed.size(), members.size() - 1);
}

INSTANTIATE_TEST_SUITE_P(Versions, RarTest, ::testing::ValuesIn(kVersions),
                         [](const auto& test) { return std::string(test.param.label); });

class RarFlagsTest : public testformats::FormatTest {};

TEST_F(RarFlagsTest, EncryptedHeadersEndTheWalk) {
  for (const std::string& archive :
       {testrar::Rar4Archive(Sample(true), 0x0080), testrar::Rar5Archive(Sample(false), true)}) {
    auto bytes = ToBytes(archive);
    MemorySource source(bytes, "E.RAR");
    const bool rar4 = archive[6] == 0;
    bool found = false;
    std::uint64_t start = 0;
    ASSERT_TRUE((rar4 ? ProbeRar : ProbeRar5)(source, &found, &start).ok());
    EXPECT_TRUE(found);
    Status status;
    auto members = ListAll(*(rar4 ? OpenRarReader : OpenRar5Reader)(source, 0), &status);
    EXPECT_TRUE(members.empty());
    EXPECT_TRUE(status.Is(Status::Code::kCorruption));
    EXPECT_NE(status.message().find("encrypted headers"), std::string::npos);
  }
}

TEST_F(RarFlagsTest, Rar4SplitEncryptedAndUnicodeNames) {
  std::vector<Entry> entries = {File("PART.BIN", "first part"), File("SECRET.TXT", "xxxx"),
                                File(std::string("NAME.TXT\0\x01\x02\x03", 12), "n")};
  entries[0].extra_flags = 0x0002;
  entries[1].extra_flags = 0x0004;
  entries[2].extra_flags = 0x0200;
  auto bytes = ToBytes(testrar::Rar4Archive(entries, 0x0001));
  MemorySource source(bytes, "V.RAR");
  Status status;
  auto members = ListAll(*OpenRarReader(source, 0), &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_TRUE(members[0].split());
  EXPECT_TRUE(members[1].encrypted);
  EXPECT_EQ(members[2].name, "NAME.TXT");
}

// Before RAR 3 the archive header's CRC covers its first 13 bytes only,
// whatever comment follows inside it.
TEST_F(RarFlagsTest, Rar2ArchiveHeaderWithItsComment) {
  std::string archive = testrar::Rar4Archive({File("OLD.TXT", "old")});
  std::string main = archive.substr(7, 13);
  main[3] |= 0x02;  // comment present
  const std::string comment("\x05\x00\x00\x00\x00hello", 10);
  EncodeFixed16(&main[5], static_cast<std::uint16_t>(13 + comment.size()));
  EncodeFixed16(&main[0], static_cast<std::uint16_t>(CrcUpdate(0, main.data() + 2, 11)));
  archive = archive.substr(0, 7) + main + comment + archive.substr(20);
  auto bytes = ToBytes(archive);
  MemorySource source(bytes, "OLD.RAR");
  bool found = false;
  std::uint64_t start = 0;
  ASSERT_TRUE(ProbeRar(source, &found, &start).ok());
  EXPECT_TRUE(found);
  Status status;
  auto members = ListAll(*OpenRarReader(source, 0), &status);
  ASSERT_TRUE(status.ok()) << status.ToString();
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0].crc32, Crc("old"));
}

TEST_F(RarFlagsTest, Rar5OptionalCrcTimeRecordAndSplit) {
  std::vector<Entry> entries = {File("nocrc.txt", "abc"), File("extra.txt", "def"),
                                File("part.bin", "ghi")};
  entries[0].with_crc = false;
  entries[1].time_in_extra = true;
  entries[2].header_flags = 0x10;
  auto bytes = ToBytes(testrar::Rar5Archive(entries));
  MemorySource source(bytes, "F.RAR");
  Status status;
  auto members = ListAll(*OpenRar5Reader(source, 0), &status);
  ASSERT_TRUE(status.ok());
  ASSERT_EQ(members.size(), 3u);
  EXPECT_FALSE(members[0].crc32.has_value());
  EXPECT_EQ(members[1].crc32, Crc("def"));
  EXPECT_EQ(members[1].dos_date, testformats::kTreeDosDate);
  EXPECT_EQ(members[1].dos_time, testformats::kTreeDosTime);
  EXPECT_TRUE(members[2].split());
  EXPECT_FALSE(members[1].split());
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// The writer's archives are what unar's lsar reads and tests (its CRC
// checks pass), so the tests above rest on the format, not on the writer.
TEST_F(RarFlagsTest, LsarAcceptsTheWritersArchives) {
  if (Sh("command -v lsar") != 0) GTEST_SKIP() << "no lsar";
  Write("four.rar", testrar::Rar4Archive(Sample(true)));
  Write("five.rar", testrar::Rar5Archive(Sample(false)));
  for (const char* name : {"four.rar", "five.rar"}) {
    EXPECT_EQ(Sh(std::string("lsar -t ") + name), 0) << name;
    EXPECT_EQ(Sh(std::string("lsar ") + name + " | grep -q README.TXT"), 0) << name;
  }
}

// Inputs the fuzzer kept (fuzz/regressions/rar/) run again, under the
// sanitizers of the test build.
TEST(FuzzRegressions, RarInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKeptFormat("rar", fuzz::RarOnce), 0);
}

}  // namespace
}  // namespace morv
