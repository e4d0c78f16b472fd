#include "collect/zip_listing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../../fuzz/harness.h"
#include "archive/zip/reader.h"
#include "archive/zip/test_zip.h"
#include "collect/test_context.h"

namespace morv {
namespace {

using testzip::Archive;
using testzip::LogLines;
using testzip::Member;

class ZipListingTest : public testzip::ArchiveDirTest {
 protected:
  void SetUp() override {
    ArchiveDirTest::SetUp();
    CreateMemberTable(run_.Table);
  }
  // Writes the archive and lists it as the run loop would.
  void List(const std::string& bytes, const std::string& name = "A.ZIP") {
    run_.File.CurrentPath = Write(name, bytes);
    ListCurrent();
  }
  // Lists the archive at CurrentPath; only the counts it shows are kept.
  void ListCurrent() {
    run_.Host.MemberFilesShown.clear();
    CollectContext c = run_.Context();
    ASSERT_TRUE(ListZipMembers(c).ok());
  }
  testrun::TestRun run_;
};

TEST_F(ZipListingTest, DirectoryEntriesAndPathsAreLoggedAndDropped) {
  run_.Counters.Members = 5;
  List(Archive({Member("A.TXT", 0x1A2B3C), Member("DOCS/", 0), Member("DOCS/B.TXT", 0xFEDCBA98)}));
  ASSERT_EQ(run_.Table.RowCursor, 1);
  const MemberRow& a = run_.Table.Rows[0];
  const MemberRow& b = run_.Table.Rows[1];
  EXPECT_EQ(a.Name, "A.TXT");
  EXPECT_EQ(a.Crc, "001A2B3C");
  EXPECT_EQ(a.Date, "050395");
  EXPECT_EQ(a.Path, run_.File.CurrentPath);
  EXPECT_EQ(b.Name, "B.TXT");
  EXPECT_EQ(b.Crc, "FEDCBA98");
  // Once for the archive, however many of its members have folders.
  std::string path_line = run_.File.CurrentPath + " stored with PATH information.";
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer), (std::vector<std::string>{path_line}));
  EXPECT_EQ(run_.Counters.Members, 5);  // the run loop counts
  EXPECT_EQ(run_.Host.MemberFilesShown, std::vector<std::int32_t>{2});
}

TEST_F(ZipListingTest, NamesAfterTheLastSlashAndDateTexts) {
  struct Case {
    std::string stored;
    std::uint16_t date;
    std::string name, date_text;
  } cases[] = {
      {"A/B/C.TXT", testzip::Date(1999, 12, 31), "C.TXT", "123199"},
      {"X.TXT", testzip::Date(2000, 1, 1), "X.TXT", "010100"},
      {"back\\slash.txt", testzip::Date(2010, 1, 1), "slash.txt", "010110"},
      {"ZERO", 0, "ZERO", "000080"},
      {std::string(300, 'd') + "/LONG.NAME", testzip::Date(2107, 15, 31), "LONG.NAME", "153107"},
      // Stored names that just fill, and just overflow, the 65-character buffer.
      {"D/" + std::string(63, 'e'), testzip::Date(1995, 5, 3), std::string(63, 'e'), "050395"},
      {"D/" + std::string(64, 'f'), testzip::Date(1995, 5, 3), std::string(64, 'f'), "050395"},
  };
  for (const Case& c : cases) {
    CreateMemberTable(run_.Table);
    run_.Host.RunLogBuffer.clear();
    List(Archive({Member(c.stored).Dated(c.date)}));
    ASSERT_EQ(run_.Table.RowCursor, 0) << c.stored;
    EXPECT_EQ(run_.Table.Rows[0].Name, c.name);
    EXPECT_EQ(run_.Table.Rows[0].Date, c.date_text) << c.stored;
    // One log line per member that has a path, however many "/" or "\\" it holds.
    EXPECT_EQ(LogLines(run_.Host.RunLogBuffer).size(),
              c.stored.find_first_of("/\\") == std::string::npos ? 0u : 1u);
  }
}

// The table holds 702 rows; a full table is indexed and emptied and the
// listing goes on, so every retained row reaches the catalogue once and
// the count shown is of all of them. No row-limit line is written.
TEST_F(ZipListingTest, AFullTableIsIndexedAndTheListingGoesOn) {
  ASSERT_EQ(testrun::OpenCatalogue(run_.Catalogue, dir_), 0);
  auto members = [](int nonzero) {
    std::vector<Member> v;
    for (int i = 0; i < nonzero; ++i)
      v.push_back(Member("F" + std::to_string(i), static_cast<std::uint32_t>(i + 1)));
    return v;
  };
  std::vector<Member> plus_zero = members(700);
  plus_zero.push_back(Member("LAST", 0));
  plus_zero.push_back(Member("AFTER", 7));
  std::vector<Member> mixed;
  for (int i = 0; i < 1000; ++i)
    mixed.push_back(i % 10 == 0 ? Member("F" + std::to_string(i), 5) : Member("D/", 0));
  struct Case {
    const char* what;
    std::vector<Member> members;
    int rows;    // retained in all
    int cursor;  // the last row left in the table
  } cases[] = {
      {"exactly 700", members(700), 700, 699},
      {"700, a CRC-0 entry, one more", plus_zero, 701, 700},
      {"a full table", members(702), 702, 701},
      {"one more than the table", members(703), 703, 0},
      {"5000", members(5000), 5000, 5000 - 7 * 702 - 1},
      {"1000 with 900 directories", mixed, 100, 99},
      {"only a CRC-0 member", {Member("EMPTY", 0)}, 0, -1},
  };
  for (const Case& c : cases) {
    CreateMemberTable(run_.Table);
    run_.Host.RunLogBuffer.clear();
    const std::uint64_t records_before = run_.Catalogue.RecordFile.Length / kRecordSize;
    List(Archive(c.members));
    EXPECT_EQ(run_.Table.RowCursor, c.cursor) << c.what;
    EXPECT_EQ(run_.Host.MemberFilesShown, std::vector<std::int32_t>{c.rows}) << c.what;
    EXPECT_EQ(run_.Catalogue.RecordFile.Length / kRecordSize - records_before,
              static_cast<std::uint64_t>(c.rows - c.cursor - 1))
        << c.what << ": the rows of the full tables are catalogued";
    std::vector<std::string> lines = LogLines(run_.Host.RunLogBuffer);
    std::erase_if(
        lines, [](const std::string& l) { return l.ends_with(" stored with PATH information."); });
    EXPECT_TRUE(lines.empty()) << c.what;
  }
  // The last rows of "one more than the table" are its last member.
  CreateMemberTable(run_.Table);
  List(Archive(members(703)));
  EXPECT_EQ(run_.Table.Rows[0].Name, "F702");
}

TEST_F(ZipListingTest, NotAnArchiveOrUnreadable) {
  struct Case {
    const char* what;
    std::string bytes;
    bool create;
    std::string line_start;
    std::string reason;  // the line after the error line
  } cases[] = {
      {"text", "this is not an archive at all", true, "*** ERROR in ",
       "no local header at byte 0; start of central directory not found"},
      {"end record only", testzip::EndRecord(0, 0, 0), true, "*** ERROR in ",
       "no member before the central directory at byte 0"},
      {"empty", "", true, "*** ERROR in ",
       "the file is empty; start of central directory not found"},
      {"vanished", "", false, "*** Cannot read ", ""},
  };
  for (const Case& c : cases) {
    CreateMemberTable(run_.Table);
    run_.Host.RunLogBuffer.clear();
    run_.Counters.Members = 3;
    std::string name = std::string(c.what).substr(0, 3) + ".ZIP";
    if (c.create) {
      List(c.bytes, name);
    } else {
      run_.File.CurrentPath = testzip::Dos(dir_ + "/" + name);
      ListCurrent();
    }
    EXPECT_EQ(run_.Table.RowCursor, -1) << c.what;
    EXPECT_EQ(run_.Counters.Members, 3) << c.what;
    std::vector<std::string> lines = LogLines(run_.Host.RunLogBuffer);
    ASSERT_EQ(lines.size(), c.reason.empty() ? 1u : 2u) << c.what;
    if (!c.reason.empty()) {
      EXPECT_EQ(lines[1], "    " + c.reason);
    }
    EXPECT_EQ(lines[0].rfind(c.line_start + run_.File.CurrentPath, 0), 0u) << lines[0];
    if (c.create)
      EXPECT_TRUE(lines[0].ends_with(" - was NOT a .ZIP file or was damaged!"));
    else
      EXPECT_EQ(lines[0], CannotReadLine(run_.File.CurrentPath, kErrFileNotFound));
    // The reader was closed: a sound archive lists next.
    CreateMemberTable(run_.Table);
    List(Archive({Member("OK", 1)}));
    EXPECT_EQ(run_.Table.RowCursor, 0) << "after " << c.what;
  }
}

TEST_F(ZipListingTest, DamageAfterTheFirstEntryIsLoggedWithItsReason) {
  const std::string one = testzip::LocalRecord(Member("ONE", 1));
  const std::string two = testzip::LocalRecord(Member("TWO", 2));
  const std::string bytes = Archive({Member("ONE", 1), Member("TWO", 2), Member("THREE", 3)});
  const std::string damaged = "*** ERROR in ";
  struct Case {
    std::string bytes;
    int last_row;
    std::string reason;
  } cases[] = {
      // Cut inside the second member's data: the step leads past the end.
      {bytes.substr(0, one.size() + two.size() - 1), 1,
       "the file ends before byte " + std::to_string(one.size() + two.size()) +
           "; start of central directory not found"},
      // Cut inside the second member's header.
      {bytes.substr(0, one.size() + 12), 0,
       "local header cut short at byte " + std::to_string(one.size()) +
           "; start of central directory not found"},
      // Bytes that are no header after the first member.
      {one + "JUNKJUNKJUNKJUNKJUNKJUNKJUNKJUNKJUNK", 0,
       "no local header at byte " + std::to_string(one.size()) +
           "; start of central directory not found"},
  };
  for (const Case& c : cases) {
    CreateMemberTable(run_.Table);
    run_.Host.RunLogBuffer.clear();
    List(c.bytes);
    EXPECT_EQ(run_.Table.RowCursor, c.last_row) << c.reason;
    const std::vector<std::string> lines = LogLines(run_.Host.RunLogBuffer);
    ASSERT_EQ(lines.size(), 2u) << c.reason;
    EXPECT_EQ(lines[0], damaged + run_.File.CurrentPath + " - was NOT a .ZIP file or was damaged!");
    EXPECT_EQ(lines[1], "    " + c.reason);
  }
  // The whole archive, and the same walk with its directory behind junk
  // between members, list quietly.
  CreateMemberTable(run_.Table);
  run_.Host.RunLogBuffer.clear();
  List(bytes);
  EXPECT_EQ(run_.Table.RowCursor, 2);
  EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty());
}

TEST_F(ZipListingTest, StreamedMemberWithoutCentralDirectoryIsLogged) {
  // Flag bit 3, CRC and size 0 in the local header, and no central
  // directory: the walk cannot step over the data.
  Member streamed = Member("S\r\nX.TXT", 0).Data("streamed data").Flags(8).Stated(0);
  List(testzip::LocalRecord(Member("FIRST", 1)) + testzip::LocalRecord(streamed) +
       testzip::LocalRecord(Member("LOST", 3)));
  EXPECT_EQ(run_.Table.RowCursor, 0);
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            std::vector<std::string>{"*** Nothing listed in " + run_.File.CurrentPath +
                                     " after streamed member S??X.TXT"
                                     " - no readable central directory."});
  // With its central directory the member and the one after it are listed.
  run_.Host.RunLogBuffer.clear();
  CreateMemberTable(run_.Table);
  Member described = Member("S.TXT", 2).Data("streamed data");
  std::string bytes =
      testzip::LocalRecord(Member("FIRST", 1)) +
      testzip::LocalRecord(Member("S.TXT", 0).Data("streamed data").Flags(8).Stated(0)) +
      testzip::LocalRecord(Member("AFTER", 3));
  const std::uint32_t cd = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t second =
      static_cast<std::uint32_t>(testzip::LocalRecord(Member("FIRST", 1)).size());
  std::string dir =
      testzip::CentralRecord(Member("FIRST", 1), 0) + testzip::CentralRecord(described, second) +
      testzip::CentralRecord(
          Member("AFTER", 3),
          second + static_cast<std::uint32_t>(testzip::LocalRecord(described).size()));
  List(bytes + dir + testzip::EndRecord(3, static_cast<std::uint32_t>(dir.size()), cd));
  EXPECT_EQ(run_.Table.RowCursor, 2);
  EXPECT_EQ(run_.Table.Rows[1].Crc, "00000002");
  EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty());
}

// A step check that stops the run ends the listing with its status: the
// reader is closed all the same, and the table and counters are left as
// they were when it stopped.
TEST_F(ZipListingTest, AStopEndsTheListingWithItsStatusAndClosesTheReader) {
  testzip::WriteFile(dir_ + "/A.ZIP", Archive({Member("ONE", 1), Member("TWO", 2)}));
  run_.File.CurrentPath = testzip::Dos(dir_ + "/A.ZIP");
  run_.Host.Stop = Status::Interrupted(15);
  CollectContext c = run_.Context();
  const Status stop = ListZipMembers(c);
  EXPECT_TRUE(stop.Is(Status::Code::kInterrupted));
  EXPECT_EQ(stop.detail(), 15);
  EXPECT_EQ(run_.Table.RowCursor, 1);  // ONE taken, not yet lowered
  EXPECT_EQ(run_.Counters.Members, 0);
  EXPECT_TRUE(run_.Host.MemberFilesShown.empty());
  run_.Host.Stop = Status::OK();
  CreateMemberTable(run_.Table);
  List(Archive({Member("OK", 1)}));
  EXPECT_EQ(run_.Table.RowCursor, 0);
}

// Inputs the fuzzer kept (fuzz/regressions/reader/) run again, under the
// sanitizers of the test build.
TEST(FuzzRegressions, ReaderInputsRunClean) {
  EXPECT_GT(fuzz::ReplayKept("reader", fuzz::ReaderOnce), 0);
}

}  // namespace
}  // namespace morv
