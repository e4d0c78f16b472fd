#include "collect/sfx_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/harness.h"
#include "archive/zip/test_zip.h"
#include "collect/test_context.h"

namespace morv {
namespace {

using testzip::Archive;
using testzip::LogLines;
using testzip::Member;

// A file of length bytes of filler with bytes placed at 1-based positions.
std::string Placed(std::size_t length, std::size_t position, std::string_view bytes) {
  std::string s(length, 'x');
  s.replace(position - 1, bytes.size(), bytes);
  return s.substr(0, length);
}

class SfxScanTest : public testzip::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    CreateMemberTable(run_.Table);
  }
  void Collect(const std::string& bytes) {
    run_.File.CurrentPath = Write("P.EXE", bytes);
    CollectCurrent();
  }
  // Collects the rows of CurrentPath; only the counts it shows are kept.
  void CollectCurrent() {
    run_.Host.MemberFilesShown.clear();
    CollectContext c = run_.Context();
    ASSERT_TRUE(CollectSfxRows(c).ok());
  }
  testrun::TestRun run_;
};

TEST_F(SfxScanTest, EndRecordSearchFromTheEnd) {
  const std::string end = "PK\x05\x06";
  struct Case {
    const char* what;
    std::string bytes;
    bool result;
  } cases[] = {
      {"600 bytes ending in an end record", std::string(578, 'M') + testzip::EndRecord(0, 0, 0),
       true},
      {"no PK at all", std::string(5000, 'M'), false},
      {"empty", "", false},
      {"in the last window", Placed(5000, 4000, end), true},
      {"in an early window", Placed(100000, 2000, end), true},
      // Windows end one byte before the end: the last one is 1-based
      // 3976..4999, the one before it 2952..3975.
      {"across two windows", Placed(5000, 3975, end), false},
      {"touching the last byte", Placed(5000, 4997, end), false},
      {"one byte before the last", Placed(5000, 4996, end), true},
      // 5000 = 4 windows (1-based 904..4999), the byte search covers 1..902.
      {"in the byte search", Placed(5000, 899, end), true},
      {"across window and byte search", Placed(5000, 901, end), false},
      {"exactly 1024 bytes, end at 1020", Placed(1024, 1020, end), true},
      {"exactly 1024 bytes, end at 1021", Placed(1024, 1021, end), false},
      {"600 bytes, end in the last four", Placed(600, 597, end), false},
      {"600 bytes, end one byte earlier", Placed(600, 596, end), true},
      {"five bytes, end at the start", Placed(5, 1, end), true},
      {"four bytes, all of them the end", end, false},
  };
  for (const Case& c : cases) {
    std::string path = Write("T.EXE", c.bytes);
    EXPECT_EQ(IsSelfExtracting(path, true), c.result) << c.what;
    EXPECT_EQ(IsSelfExtracting(path, false), c.result) << c.what;
  }
  EXPECT_FALSE(IsSelfExtracting(testzip::Dos(dir_ + "/MISSING.EXE"), true));
}

TEST_F(SfxScanTest, PackedDateText) {
  struct Case {
    std::uint16_t packed;
    const char* text;
  } cases[] = {
      {testzip::Date(2001, 2, 2), "02/02/101"},
      {testzip::Date(1999, 12, 31), "12/31/99"},
      {testzip::Date(2000, 1, 1), "01/01/100"},
      {testzip::Date(2099, 10, 9), "10/09/199"},
      {testzip::Date(2107, 12, 31), "12/31/207"},
      {0, "00/00/80"},
      {0xFFFF, "15/31/207"},
  };
  for (const Case& c : cases) EXPECT_EQ(PackedDateText(c.packed), c.text) << c.packed;
}

TEST_F(SfxScanTest, FirstLocalHeaderFoundByChunks) {
  std::vector<Member> three = {Member("A.TXT", 0xABCD).Dated(testzip::Date(2001, 2, 2)),
                               Member("DIR/FILE.TXT", 2), Member("EMPTY", 0)};
  run_.Counters.Members = 10;
  Collect(Archive(three, std::string(2048, 'M')));  // first header at 2049
  // A member of CRC 0 gives no row, as in a ZIP archive.
  ASSERT_EQ(run_.Table.RowCursor, 1);
  EXPECT_EQ(run_.Table.Rows[0].Crc, "0000ABCD");
  EXPECT_EQ(run_.Table.Rows[0].Date, "020201");
  EXPECT_EQ(run_.Table.Rows[0].Path, run_.File.CurrentPath);
  EXPECT_EQ(run_.Table.Rows[1].Name, "FILE.TXT");
  EXPECT_EQ(run_.Counters.Members, 10);  // the run loop counts
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            (std::vector<std::string>{run_.File.CurrentPath + " stored with PATH information."}));
  EXPECT_EQ(run_.Host.MemberFilesShown, std::vector<std::int32_t>{2});
}

TEST_F(SfxScanTest, SignatureAcrossTwoChunksIsListedFromTheDirectory) {
  // The only local header starts at 1023: its signature straddles the
  // first two chunks, so the walk finds none; the central directory names
  // the member.
  std::string bytes = Archive({Member("A.TXT", 1)}, std::string(1022, 'M'));
  Collect(bytes);
  ASSERT_EQ(run_.Table.RowCursor, 0);
  EXPECT_EQ(run_.Table.Rows[0].Name, "A.TXT");
  EXPECT_EQ(run_.Table.Rows[0].Crc, "00000001");
  EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty());
  // Without the directory nothing is listed.
  CreateMemberTable(run_.Table);
  Collect(bytes.substr(0, bytes.find("PK\x01\x02")) + "PK\x05\x06");
  EXPECT_EQ(run_.Table.RowCursor, -1);
  EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty());
}

TEST_F(SfxScanTest, DamageAndZip64BehindTheProgram) {
  const std::string stub(3000, 'M');
  std::string damaged = Archive({Member("A.TXT", 1), Member("B.TXT", 2), Member("C.TXT", 3)}, stub);
  damaged.replace(stub.size() + testzip::LocalRecord(Member("A.TXT", 1)).size(), 4, "JUNK");
  Collect(damaged);
  ASSERT_EQ(run_.Table.RowCursor, 2);
  EXPECT_EQ(run_.Table.Rows[1].Name, "B.TXT");
  EXPECT_EQ(run_.Table.Rows[2].Crc, "00000003");
  std::string extra = std::string("\x01\x00\x10\x00", 4);
  for (std::uint32_t v : {5u, 0u, 5u, 0u}) testzip::Put32(extra, v);
  CreateMemberTable(run_.Table);
  Collect(stub +
          testzip::LocalRecord(Member("Z.TXT", 7).Data("12345").Extra(extra).Stated(0xFFFFFFFFu)) +
          testzip::LocalRecord(Member("NEXT.TXT", 8)));
  ASSERT_EQ(run_.Table.RowCursor, 1);
  EXPECT_EQ(run_.Table.Rows[1].Name, "NEXT.TXT");
}

// A full table is indexed and emptied and the scan goes on: every member
// gives its row, and no row-limit line is written.
TEST_F(SfxScanTest, EveryMemberGivesItsRow) {
  ASSERT_EQ(testrun::OpenCatalogue(run_.Catalogue, dir_), 0);
  for (int count : {699, 700, 701, 702, 703, 1500}) {
    CreateMemberTable(run_.Table);
    run_.Host.RunLogBuffer.clear();
    const std::uint64_t before = run_.Catalogue.RecordFile.Length / kRecordSize;
    std::vector<Member> members;
    for (int i = 0; i < count; ++i) members.push_back(Member("M" + std::to_string(i), i + 1));
    Collect(Archive(members, "MZ"));
    const int left = count - (count - 1) / kMemberRows * kMemberRows;
    EXPECT_EQ(run_.Table.RowCursor, left - 1) << count;
    EXPECT_EQ(run_.Host.MemberFilesShown.back(), count) << count;
    EXPECT_EQ(run_.Catalogue.RecordFile.Length / kRecordSize - before,
              static_cast<std::uint64_t>(count - left))
        << count;
    EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty()) << count;
  }
}

TEST_F(SfxScanTest, CutShortAndUnreadable) {
  std::string whole = Archive({Member("ONE", 1), Member("TWO", 2)}, "MZ");
  std::string one = "MZ" + testzip::LocalRecord(Member("ONE", 1));
  struct Case {
    const char* what;
    std::string bytes;
    int cursor;
  } cases[] = {
      {"header cut", one + "PK\x03\x04" + "short", 0},
      {"name cut", one + testzip::LocalRecord(Member("TWOLONGNAME", 2)).substr(0, 35), 0},
      {"size past the end",
       "MZ" + testzip::LocalRecord(Member("BIG", 1).Stated(0xFFFFFFF0u)) +
           testzip::LocalRecord(Member("NEVER", 2)),
       0},
      {"data descriptor",
       "MZ" + testzip::LocalRecord(Member("DD", 1).Flags(8).Stated(0)) +
           testzip::LocalRecord(Member("NEVER", 2)),
       0},
      // 30 + n + m + compressed size is 2^32 here: taken as a 32-bit sum,
      // the step would be 0 and the walk would read this header forever.
      {"step of 2^32",
       "MZ" + testzip::LocalRecord(Member("WW", 1).Data("").Stated(0xFFFFFFE0u)) +
           testzip::LocalRecord(Member("NEVER", 2)),
       0},
      {"whole", whole, 1},
  };
  for (const Case& c : cases) {
    CreateMemberTable(run_.Table);
    Collect(c.bytes);
    EXPECT_EQ(run_.Table.RowCursor, c.cursor) << c.what;
  }
  CreateMemberTable(run_.Table);
  run_.Host.RunLogBuffer.clear();
  run_.File.CurrentPath = testzip::Dos(dir_ + "/GONE.EXE");
  CollectCurrent();
  EXPECT_EQ(run_.Table.RowCursor, -1);
  EXPECT_EQ(
      LogLines(run_.Host.RunLogBuffer),
      (std::vector<std::string>{"*** Cannot read " + run_.File.CurrentPath + " - file not found"}));
}

// Inputs the fuzzer kept (fuzz/regressions/sfx/) run again, under the
// sanitizers of the test build.
TEST_F(SfxScanTest, ListingFindsAMemberExactlyWhenItWritesARow) {
  const std::string member = testzip::LocalRecord(Member("M.TXT"));
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"archive behind a program", Archive({Member("A.TXT")}, std::string(3000, 'M'))},
      {"only the end record", std::string(600, 'M') + testzip::EndRecord(0, 0, 0)},
      {"header across two chunks", Placed(4000, 1024, member)},
      {"header across two chunks, with a directory",
       Archive({Member("A.TXT")}, std::string(1022, 'M'))},
      {"header cut short", std::string(100, 'M') + member.substr(0, 20)},
      {"name cut short", std::string(100, 'M') + member.substr(0, 32)},
      {"header and name", std::string(100, 'M') + member.substr(0, 35)},
  };
  for (const Case& c : cases) {
    const std::string path = Write("F.EXE", c.bytes);
    run_.File.CurrentPath = path;
    CollectCurrent();
    EXPECT_EQ(SfxListingFindsMember(path, true), run_.Table.RowCursor >= 0) << c.what;
  }
  // A file that cannot be opened goes to the listing, which logs it.
  EXPECT_TRUE(SfxListingFindsMember(testzip::Dos(dir_ + "/MISSING.EXE"), true));
}

TEST(FuzzRegressions, SfxInputsRunClean) { EXPECT_GT(fuzz::ReplayKept("sfx", fuzz::SfxOnce), 0); }

}  // namespace
}  // namespace morv
