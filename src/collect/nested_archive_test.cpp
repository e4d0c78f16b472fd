#include "collect/nested_archive.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/zip/reader.h"
#include "archive/zip/test_zip.h"
#include "collect/archive_check.h"
#include "collect/test_context.h"
#include "collect/zip_listing.h"
#include "dos/base/coding.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testzip::Archive;
using testzip::LogLines;
using testzip::Member;
using testzip::Real;
namespace fs = std::filesystem;

// Runs each test in a directory of its own: the scratch directory is made
// in the current directory. The listing and the pass share one context,
// as in the ZIP branch of the run loop.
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
    ASSERT_TRUE(ListZipMembers(c_).ok());
    run_.Host.MemberFilesShown.clear();
    ASSERT_TRUE(NestedArchivePass(c_).ok());
  }
  std::vector<std::pair<std::string, std::string>> Rows() const {
    std::vector<std::pair<std::string, std::string>> rows;
    for (int i = 0; i <= run_.Table.RowCursor; ++i)
      rows.emplace_back(run_.Table.Rows[i].Name, run_.Table.Rows[i].Path);
    return rows;
  }
  // Entries of the test directory but OUTER.ZIP and what the test made.
  std::vector<std::string> Left(const std::vector<std::string>& made = {}) const {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "OUTER.ZIP" && std::find(made.begin(), made.end(), n) == made.end())
        left.push_back(n);
    }
    return left;
  }
  std::string dir_;
  fs::path old_;
  testrun::TestRun run_;
  CollectContext c_ = run_.Context();
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sets the compression method of every member of an archive of testzip's.
// The archive with every member marked encrypted (general flag bit 0).
std::string WithEncryption(std::string zip) {
  for (std::size_t at = 0; (at = zip.find("PK", at)) != std::string::npos; at += 2) {
    const std::size_t field = zip.compare(at, 4, "PK\x03\x04") == 0   ? 6
                              : zip.compare(at, 4, "PK\x01\x02") == 0 ? 8
                                                                      : 0;
    if (field != 0) zip[at + field] = static_cast<char>(zip[at + field] | 1);
  }
  return zip;
}

std::string WithMethod(std::string zip, std::uint16_t method) {
  for (std::size_t at = 0; (at = zip.find("PK", at)) != std::string::npos; at += 2) {
    const std::size_t field = zip.compare(at, 4, "PK\x03\x04") == 0   ? 8
                              : zip.compare(at, 4, "PK\x01\x02") == 0 ? 10
                                                                      : 0;
    if (field != 0) EncodeFixed16(&zip[at + field], method);
  }
  return zip;
}

TEST_F(NestedArchiveTest, NestedMembersInAnyCaseAreReplacedByTheirRows) {
  std::string inner = Archive({Member("I1.TXT", 0x11), Member("EMPTY.TXT", 0),
                               Member("SUB/I2.TXT", 0x22), Member("I3.TXT", 0x33)});
  ListAndPass(Archive({Member("A.TXT", 1), Real("INNER.ZIP", inner), Real("lower.zip", inner)}));
  const std::string& outer = run_.File.CurrentPath;
  const std::string upper = "(INNER.ZIP) " + outer, lower = "(lower.zip) " + outer;
  EXPECT_EQ(Rows(), (std::vector<std::pair<std::string, std::string>>{{"A.TXT", outer},
                                                                      {"I1.TXT", upper},
                                                                      {"I2.TXT", upper},
                                                                      {"I3.TXT", upper},
                                                                      {"I1.TXT", lower},
                                                                      {"I2.TXT", lower},
                                                                      {"I3.TXT", lower}}));
  // The three rows listed (the nested archives count as rows) and the six
  // appended.
  EXPECT_EQ(run_.LastMemberFiles(), 9);
  // Once for the file, though members of both nested archives have folders.
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            (std::vector<std::string>{outer + " stored with PATH information."}));
  EXPECT_TRUE(Left().empty());
}

TEST_F(NestedArchiveTest, NoNestedArchivesOrAFailedListing) {
  ListAndPass(Archive({Member("A.TXT", 1), Member("B.TXT", 2)}));
  EXPECT_TRUE(run_.Host.MemberFilesShown.empty());  // the listing's count stands
  ListAndPass("not an archive");
  EXPECT_EQ(run_.Table.RowCursor, -1);
  // The run's counters are the run loop's to keep.
  EXPECT_EQ(run_.Counters.Files, 0);
  EXPECT_EQ(run_.Counters.Members, 0);
}

// Three archives of one name in three folders each give their own rows.
TEST_F(NestedArchiveTest, SameNamedArchivesInFoldersGiveTheirOwnRows) {
  std::vector<Member> members;
  for (const char* folder : {"A", "B", "C"})
    members.push_back(Real(std::string(folder) + "/V0100.ZIP",
                           Archive({Member(std::string(folder) + ".TXT", folder[0])})));
  ListAndPass(Archive(members));
  // Each nested archive is named by its stored name with its folders, in
  // the path and in the nesting chain: no two share a path.
  const std::string& outer = run_.File.CurrentPath;
  EXPECT_EQ(Rows(), (std::vector<std::pair<std::string, std::string>>{
                        {"A.TXT", "(A/V0100.ZIP) " + outer},
                        {"B.TXT", "(B/V0100.ZIP) " + outer},
                        {"C.TXT", "(C/V0100.ZIP) " + outer}}));
  EXPECT_EQ(run_.Table.Rows[1].Nesting, std::vector<std::string>{"B/V0100.ZIP"});
}

// A scratch directory found in place (left by another run, or the user's)
// is never used or removed: the run makes one of its own.
TEST_F(NestedArchiveTest, AnEntryOfTheScratchDirectorysNameIsLeftAlone) {
  fs::create_directory(dir_ + "/MORV.TMP");
  testzip::WriteFile(dir_ + "/MORV.TMP/OLD.TXT", "left behind");
  testzip::WriteFile(dir_ + "/MORV-" + std::to_string(getpid()) + ".TMP", "a file");
  ListAndPass(Archive({Real("INNER.ZIP", Archive({Member("I1.TXT", 0x11)}))}));
  EXPECT_EQ(Rows(), (std::vector<std::pair<std::string, std::string>>{
                        {"I1.TXT", "(INNER.ZIP) " + run_.File.CurrentPath}}));
  EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty());
  EXPECT_EQ(ReadAll(dir_ + "/MORV.TMP/OLD.TXT"), "left behind");
  EXPECT_EQ(Left({"MORV.TMP", "MORV-" + std::to_string(getpid()) + ".TMP"}),
            std::vector<std::string>{});
}

// A symbolic link of the scratch directory's name leads elsewhere: nothing
// is written through it, nothing read through it, and the link stays.
TEST_F(NestedArchiveTest, LinkNamedLikeTheScratchDirectoryIsNeitherWrittenNorRead) {
  const std::string elsewhere = dir_ + "/ELSEWHERE";
  fs::create_directory(elsewhere);
  const std::string theirs = Archive({Member("THEIRS.TXT", 0x77)});
  testzip::WriteFile(elsewhere + "/N1.ZIP", theirs);
  fs::create_directory_symlink(elsewhere, dir_ + "/MORV.TMP");
  ListAndPass(Archive({Real("INNER.ZIP", Archive({Member("I1.TXT", 0x11)}))}));
  EXPECT_EQ(Rows(), (std::vector<std::pair<std::string, std::string>>{
                        {"I1.TXT", "(INNER.ZIP) " + run_.File.CurrentPath}}));
  EXPECT_EQ(ReadAll(elsewhere + "/N1.ZIP"), theirs);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(elsewhere), fs::directory_iterator()),
            std::vector<fs::path>{fs::path(elsewhere + "/N1.ZIP")});
  EXPECT_TRUE(fs::is_symlink(dir_ + "/MORV.TMP"));
}

// A current directory where nothing can be made: the member is not
// processed, and the two lines say so.
TEST_F(NestedArchiveTest, NoScratchDirectoryCanBeMade) {
  testzip::WriteFile(dir_ + "/OUTER.ZIP",
                     Archive({Member("A.TXT", 1), Real("INNER.ZIP", Archive({Member("I1", 2)}))}));
  run_.File.CurrentPath = testzip::Dos(dir_ + "/OUTER.ZIP");
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const std::vector<std::string> expected = {
      "Could not create MORV.TMP",
      "ZIP INNER.ZIP within " + run_.File.CurrentPath + " NOT Processed!"};
  const bool as_expected = testdir::AsOrdinaryUser([&] {
    return ListZipMembers(c_).ok() && NestedArchivePass(c_).ok() &&
           LogLines(run_.Host.RunLogBuffer) == expected && run_.Table.RowCursor == 0;
  });
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_TRUE(as_expected);
  EXPECT_TRUE(Left().empty());
}

// Three levels: each level's rows carry the path decorated once per level,
// innermost first.
TEST_F(NestedArchiveTest, NestedArchivesInsideNestedArchivesAreOpened) {
  std::string deeper = Archive({Member("DEEP.TXT", 0x44)});
  std::string inner = Archive({Member("I1.TXT", 0x11), Real("DIR/DEEPER.ZIP", deeper)});
  ListAndPass(Archive({Member("O.TXT", 0x55), Real("INNER.ZIP", inner)}));
  const std::string& outer = run_.File.CurrentPath;
  EXPECT_EQ(Rows(), (std::vector<std::pair<std::string, std::string>>{
                        {"O.TXT", outer},
                        {"I1.TXT", "(INNER.ZIP) " + outer},
                        {"DEEP.TXT", "(DIR/DEEPER.ZIP) (INNER.ZIP) " + outer}}));
  EXPECT_EQ(run_.Table.Rows[2].Nesting, (std::vector<std::string>{"INNER.ZIP", "DIR/DEEPER.ZIP"}));
  EXPECT_EQ(run_.LastMemberFiles(), 2 + 2 + 1);
  EXPECT_TRUE(Left().empty());
}

// A nesting deeper than the limit ends with one line naming the archive
// not opened.
TEST_F(NestedArchiveTest, NestingDeeperThanTheLimitEndsWithOneLine) {
  std::string zip = Archive({Member("BOTTOM.TXT", 0x99)});
  for (int level = 20; level >= 1; --level)
    zip = Archive({Member("T" + std::to_string(level), level),
                   Real("L" + std::to_string(level) + ".ZIP", zip)});
  ListAndPass(zip);
  std::string where = run_.File.CurrentPath;
  for (int level = 1; level <= kMaxNestingDepth; ++level)
    where.insert(0, "(L" + std::to_string(level) + ".ZIP) ");
  const std::string last = "L" + std::to_string(kMaxNestingDepth + 1) + ".ZIP";
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            std::vector<std::string>{NestedTooDeepLine(where, last)});
  EXPECT_EQ(run_.Table.RowCursor, kMaxNestingDepth);  // T1 .. T17
  EXPECT_TRUE(Left().empty());
}

TEST_F(NestedArchiveTest, DamagedNestedArchiveAndHostileNames) {
  ListAndPass(Archive({Real("BAD.ZIP", "not a zip at all"),
                       Real("..\\..\\ESCAPE.ZIP", Archive({Member("X", 1)})),
                       Member("WRONGCRC.ZIP", 0x1234).Data(Archive({Member("Y", 2)}))}));
  const std::string& outer = run_.File.CurrentPath;
  std::string suffix = " - was NOT a .ZIP file or was damaged!";
  EXPECT_EQ(LogLines(run_.Host.RunLogBuffer),
            (std::vector<std::string>{outer + " stored with PATH information.",
                                      "*** ERROR in " + outer + "(BAD.ZIP)" + suffix,
                                      "*** ERROR in " + outer + "(WRONGCRC.ZIP)" + suffix}));
  EXPECT_EQ(
      Rows(),
      (std::vector<std::pair<std::string, std::string>>{{"X", "(..\\..\\ESCAPE.ZIP) " + outer}}));
  EXPECT_EQ(run_.LastMemberFiles(), 4);
  EXPECT_TRUE(Left().empty());
}

// The table is indexed and emptied whenever it is full, in the listing
// and in the pass alike: every row reaches the catalogue once.
TEST_F(NestedArchiveTest, AFullTableIsIndexedAndTheListingGoesOn) {
  ASSERT_EQ(testrun::OpenCatalogue(run_.Catalogue, dir_), 0);
  std::vector<Member> inner_members, outer_members;
  for (int i = 0; i < 800; ++i) inner_members.push_back(Member("I" + std::to_string(i), i + 1));
  for (int i = 0; i < 1500; ++i) outer_members.push_back(Member("O" + std::to_string(i), i + 1));
  outer_members.push_back(Real("INNER.ZIP", Archive(inner_members)));
  ListAndPass(Archive(outer_members));
  ASSERT_TRUE(IndexMembers(c_).ok());
  EXPECT_EQ(run_.Catalogue.RecordFile.Length, (1500u + 800u) * kRecordSize);
  EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty());
  EXPECT_EQ(run_.LastMemberFiles(), 2301);
  EXPECT_TRUE(run_.Table.Rows[kMemberRows - 1].Name.empty());
}

TEST_F(NestedArchiveTest, NestedArchivesNoDecoderReadsAreNotOpenedAndNoted) {
  // Members of an unknown method inside a nested archive are its rows all
  // the same: only the nested archive itself need be decoded.
  const std::string inner = WithMethod(Archive({Member("I1.TXT", 0x11)}), 98);
  ListAndPass(Archive({Real("ONE.ZIP", inner), Member("T", 1)}));
  EXPECT_TRUE(LogLines(run_.Host.RunLogBuffer).empty());
  const std::string outer = run_.File.CurrentPath;
  EXPECT_EQ(Rows(), (std::vector<std::pair<std::string, std::string>>{
                        {"T", outer}, {"I1.TXT", "(ONE.ZIP) " + outer}}));
  // The nested archive itself of PPMd, or encrypted: one note each, no rows.
  const std::string plain = Archive({Member("I", 1)});
  ListAndPass(WithMethod(Archive({Real("TWO.ZIP", plain)}), 98));
  const std::string ppmd = run_.File.CurrentPath;
  ListAndPass(WithEncryption(Archive({Real("THREE.ZIP", plain)})));
  EXPECT_EQ(
      LogLines(run_.Host.RunLogBuffer),
      (std::vector<std::string>{ppmd + "(TWO.ZIP) not opened: method 98",
                                run_.File.CurrentPath + "(THREE.ZIP) not opened: encrypted"}));
  EXPECT_TRUE(Left().empty());
}

}  // namespace
}  // namespace morv
