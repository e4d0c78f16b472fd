#include "collect/nested_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/test_zip.h"
#include "collect/archive_check.h"
#include "collect/test_context.h"
#include "collect/zip_listing.h"

namespace morv {
namespace {

// A row of the four cells, its extended fields empty.
MemberRow FourCells(std::string name, std::string crc, std::string date, std::string path) {
  MemberRow row;
  row.Name = std::move(name);
  row.Crc = std::move(crc);
  row.Date = std::move(date);
  row.Path = std::move(path);
  return row;
}

using testzip::Archive;
using testzip::Member;
using testzip::LogLines;
using testzip::Real;
namespace fs = std::filesystem;

// Runs each test in a directory of its own: the scratch directory is made
// in the current directory.
class NestedArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv-nested-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_ = fs::current_path();
    fs::current_path(dir_);
    CreateMemberTable(run_.Table);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // Lists the outer archive and runs the pass, as the ZIP branch does.
  void ListAndPass(const std::string& bytes) {
    testzip::WriteFile(dir_ + "/OUTER.ZIP", bytes);
    run_.File.CurrentPath = testzip::Dos(dir_ + "/OUTER.ZIP");
    List();
    Pass();
  }
  void List() {
    CollectContext c = run_.Context();
    ASSERT_TRUE(ListZipMembers(c).ok());
  }
  // The pass alone; only the counts it shows are kept.
  void Pass() {
    run_.Host.MemberFilesShown.clear();
    CollectContext c = run_.Context();
    ASSERT_TRUE(NestedArchivePass(c).ok());
  }
  std::string dir_;
  fs::path old_;
  testrun::TestRun run_;
};

TEST_F(NestedArchiveTest, NestedMembersAreAppendedWithTheDecoratedPath) {
  std::string inner = Archive({Member("I1.TXT", 0x11), Member("EMPTY.TXT", 0),
                               Member("SUB/I2.TXT", 0x22), Member("I3.TXT", 0x33)});
  ListAndPass(Archive({Member("A.TXT", 1), Real("INNER.ZIP", inner),
                       Real("LOWER.zip", inner)}));
  ASSERT_EQ(run_.Table.RowCursor, 5);
  std::string decorated = "(INNER.ZIP) " + run_.File.CurrentPath;
  std::vector<std::string> names, paths;
  for (int i = 0; i <= run_.Table.RowCursor; ++i) {
    names.push_back(run_.Table.Rows[i].Name);
    paths.push_back(run_.Table.Rows[i].Path);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "INNER.ZIP", "LOWER.zip", "I1.TXT",
                                             "I2.TXT", "I3.TXT"}));
  EXPECT_EQ(paths, (std::vector<std::string>{run_.File.CurrentPath, run_.File.CurrentPath,
                                             run_.File.CurrentPath, decorated, decorated,
                                             decorated}));
  EXPECT_EQ(run_.Counters.Files, 1);
  EXPECT_EQ(run_.Counters.Members, 6);
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            (std::vector<std::string>{run_.File.CurrentPath + " stored with PATH information."}));
  EXPECT_FALSE(fs::exists(dir_ + "/MORV.TMP"));
  EXPECT_EQ(run_.Unzip.LastExtractCommandLine, ExtractCommandLine(run_.File.CurrentPath, "INNER.ZIP"));
  EXPECT_EQ(run_.LastMemberFiles(), 6);
  EXPECT_EQ(run_.Host.CursorPlacements, 1);  // before the one extraction
}

TEST_F(NestedArchiveTest, NoNestedArchivesOrAFailedListing) {
  // The pass itself shows the count after each row it visits: a listing
  // of rows gets it again, an empty one (RowCursor -1) never.
  run_.Unzip.LastExtractCommandLine = "before";
  ListAndPass(Archive({Member("A.TXT", 1), Member("B.TXT", 2)}));
  EXPECT_EQ(run_.Unzip.LastExtractCommandLine, "before");  // nothing extracted
  EXPECT_EQ(run_.Host.CursorPlacements, 0);
  EXPECT_EQ(run_.Counters.Files, 1);
  EXPECT_EQ(run_.Counters.Members, 2);
  CreateMemberTable(run_.Table);
  testzip::WriteFile(dir_ + "/OUTER.ZIP", Archive({Member("A.TXT", 1)}));
  List();
  Pass();
  EXPECT_EQ(run_.Host.MemberFilesShown, std::vector<std::int32_t>{1});
  EXPECT_EQ(run_.Counters.Files, 2);
  EXPECT_EQ(run_.Counters.Members, 3);
  CreateMemberTable(run_.Table);
  testzip::WriteFile(dir_ + "/OUTER.ZIP", "not an archive");
  List();
  Pass();
  EXPECT_EQ(run_.Table.RowCursor, -1);
  EXPECT_TRUE(run_.Host.MemberFilesShown.empty());
  EXPECT_EQ(run_.Counters.Files, 3);
  EXPECT_EQ(run_.Counters.Members, 3);
}

TEST_F(NestedArchiveTest, ScratchDirectoryLeftByAnEarlierRun) {
  fs::create_directory(dir_ + "/MORV.TMP");
  testzip::WriteFile(dir_ + "/MORV.TMP/OLD.TXT", "left behind");
  ListAndPass(Archive({Real("INNER.ZIP", Archive({Member("I1.TXT", 0x11)}))}));
  EXPECT_EQ(run_.Table.RowCursor, 1);
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            (std::vector<std::string>{"Could not create MORV.TMP",
                                      "ZIP INNER.ZIP within " + run_.File.CurrentPath +
                                          " NOT Processed!"}));
  EXPECT_FALSE(fs::exists(dir_ + "/MORV.TMP"));
}

// The run log of a pass whose scratch directory cannot be made or used:
// the member is neither extracted nor listed, nothing is removed.
std::vector<std::string> ScratchRefusedLines(const std::string& outer) {
  return {"Could not create MORV.TMP",
          "ZIP INNER.ZIP within " + outer + " NOT Processed!",
          "*** ERROR in " + outer + "(INNER.ZIP) - was NOT a .ZIP file or was damaged!",
          "Could not delete MORV.TMP", "Check config & subdir"};
}

// A plain file of the scratch directory's name is the user's: the pass
// cannot make the directory, the member cannot arrive in it, and the file
// is neither emptied nor removed.
TEST_F(NestedArchiveTest, PlainFileNamedLikeTheScratchDirectoryIsKept) {
  testzip::WriteFile(dir_ + "/MORV.TMP", "the user's own file");
  ListAndPass(Archive({Member("A.TXT", 1),
                       Real("INNER.ZIP", Archive({Member("I1.TXT", 0x11)}))}));
  const std::string& outer = run_.File.CurrentPath;
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer), ScratchRefusedLines(outer));
  EXPECT_EQ(run_.Table.RowCursor, 1);  // A.TXT and INNER.ZIP, nothing appended
  EXPECT_EQ(run_.Counters.Members, 2);
  EXPECT_EQ(run_.Counters.Files, 1);
  ASSERT_TRUE(fs::is_regular_file(dir_ + "/MORV.TMP"));
  std::ifstream f(dir_ + "/MORV.TMP", std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "the user's own file");
}

// A symbolic link of the scratch directory's name leads elsewhere: nothing
// is written through it, nothing read through it, and the link stays.
TEST_F(NestedArchiveTest, LinkNamedLikeTheScratchDirectoryIsNeitherWrittenNorRead) {
  const std::string elsewhere = dir_ + "/ELSEWHERE";
  fs::create_directory(elsewhere);
  const std::string theirs = Archive({Member("THEIRS.TXT", 0x77)});
  testzip::WriteFile(elsewhere + "/INNER.ZIP", theirs);
  fs::create_directory_symlink(elsewhere, dir_ + "/MORV.TMP");
  ListAndPass(Archive({Real("INNER.ZIP", Archive({Member("I1.TXT", 0x11)}))}));
  const std::string& outer = run_.File.CurrentPath;
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer), ScratchRefusedLines(outer));
  EXPECT_EQ(run_.Table.RowCursor, 0);  // only INNER.ZIP; THEIRS.TXT not listed
  std::ifstream f(elsewhere + "/INNER.ZIP", std::ios::binary);
  std::string kept((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, theirs);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(elsewhere), fs::directory_iterator()),
            std::vector<fs::path>{fs::path(elsewhere + "/INNER.ZIP")});
  EXPECT_TRUE(fs::is_symlink(dir_ + "/MORV.TMP"));
}

TEST_F(NestedArchiveTest, ZipInsideANestedArchiveNamesTheOuterArchive) {
  std::string innermost = Archive({Member("DEEP.TXT", 0x44)});
  std::string inner = Archive({Member("I1.TXT", 0x11), Real("DEEPER.ZIP", innermost)});
  ListAndPass(Archive({Real("INNER.ZIP", inner)}));
  EXPECT_EQ(run_.Table.RowCursor, 2);  // INNER.ZIP, I1.TXT, DEEPER.ZIP
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            (std::vector<std::string>{"*** ERROR in " + run_.File.CurrentPath +
                                      "(DEEPER.ZIP) - was NOT a .ZIP file or was damaged!"}));
  EXPECT_FALSE(fs::exists(dir_ + "/MORV.TMP"));
}

TEST_F(NestedArchiveTest, DamagedNestedArchiveAndHostileNames) {
  ListAndPass(Archive({Real("BAD.ZIP", "not a zip at all"),
                       Real("..\\..\\ESCAPE.ZIP", Archive({Member("X", 1)}))}));
  std::string prefix = "*** ERROR in " + run_.File.CurrentPath;
  std::string suffix = " - was NOT a .ZIP file or was damaged!";
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer), (std::vector<std::string>{prefix + "(BAD.ZIP)" + suffix,
                                                      prefix + "(..\\..\\ESCAPE.ZIP)" + suffix}));
  EXPECT_EQ(run_.Table.RowCursor, 1);
  EXPECT_EQ(run_.Counters.Members, 2);
}

TEST_F(NestedArchiveTest, RowLimitWhileAppending) {
  std::string outer = Archive({Real("INNER.ZIP", Archive({Member("I1", 1), Member("I2", 2),
                                                         Member("I3", 3)}))});
  testzip::WriteFile(dir_ + "/OUTER.ZIP", outer);
  run_.File.CurrentPath = testzip::Dos(dir_ + "/OUTER.ZIP");
  std::string limit_line = "More than  700  Zipfile members found in " + run_.File.CurrentPath +
                           " - excess not processed.";
  struct Case {
    int last_row;   // RowCursor after the listing; the last row is INNER.ZIP
    int appended;
  } cases[] = {{696, 3}, {697, 2}, {698, 1}, {699, 0}, {700, 0}};
  for (const Case& c : cases) {
    CreateMemberTable(run_.Table);
    run_.Host.RunLogBuffer.clear();
    run_.Counters.Members = 0;
    for (int i = 0; i < c.last_row; ++i) run_.Table.Rows[i] = FourCells("F", "00000001", "010180", "P");
    run_.Table.Rows[c.last_row] =
        FourCells("INNER.ZIP", "12345678", "010180", run_.File.CurrentPath);
    run_.Table.RowCursor = static_cast<std::int16_t>(c.last_row);
    Pass();
    EXPECT_EQ(run_.Table.RowCursor, c.last_row + c.appended) << c.last_row;
    EXPECT_EQ(run_.Counters.Members, c.appended) << c.last_row;
    std::vector<std::string> expected;
    if (c.last_row >= 697) expected.push_back(limit_line);
    EXPECT_EQ(LogLines(run_.Host.RunLogBuffer), expected) << c.last_row;
    EXPECT_TRUE(run_.Table.Rows[701].Name.empty());
  }
}

TEST_F(NestedArchiveTest, UnzipThatCannotBeStartedIsReportedOnce) {
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
  std::string inner = Archive({Member("I1.TXT", 0x11)});
  ListAndPass(Archive({Real("ONE.ZIP", inner), Real("TWO.ZIP", inner)}));
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer), (std::vector<std::string>{kUnzipMissingLine}));
  EXPECT_EQ(run_.Table.RowCursor, 1);
  EXPECT_TRUE(run_.Unzip.MissingReported);
}

}  // namespace
}  // namespace morv
