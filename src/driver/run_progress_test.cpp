#include "driver/run_progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "dos/console/char_width.h"
#include "dos/fileutil/errors.h"
#include "dos/fileutil/host_path.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

TEST(RunProgressText, Rows) {
  RunProgress p;
  p.Directories = 3;
  p.DirectoryNumber = 2;
  p.Directory = "C:\\FILES\\";
  p.FilesFound = 40;
  p.FilesDone = 10;
  p.Members = 123;
  p.Elapsed = 5;
  EXPECT_EQ(DirectoryRowText(p), "Directory 2 of 3: C:\\FILES\\");
  EXPECT_EQ(RateRowText(p), "Files/s: 2.0  Members/s: 24.6  Elapsed: 0:00:05");
  EXPECT_EQ(DoneRowText(p), "Files done: 10 of 40 (25%)  Time left: about 0:00:15");
  p.Finished = true;
  EXPECT_EQ(DoneRowText(p), "Files done: 10 of 40 (25%)");
  p.Finished = false;
  p.Elapsed = 0.5;  // too early for an estimate
  EXPECT_EQ(DoneRowText(p), "Files done: 10 of 40 (25%)");
  p.FilesDone = 41;  // the directories grew since the count
  EXPECT_EQ(DoneRowText(p), "Files done: 41 of 40 (100%)");
  p.FilesFound = 0;
  p.FilesDone = 0;
  EXPECT_EQ(DoneRowText(p), "Files done: 0 of 0 (100%)");
  p.FilesFound = -1;  // not counted
  EXPECT_EQ(DoneRowText(p), "Files done: 0");
  p.Directories = -1;
  EXPECT_EQ(DirectoryRowText(p), "Directory 2: C:\\FILES\\");
  p.Elapsed = 0;
  EXPECT_EQ(RateRowText(p), "Files/s: 0.0  Members/s: 0.0  Elapsed: 0:00:00");
}

TEST(RunProgressText, ClockText) {
  EXPECT_EQ(ClockText(0), "0:00:00");
  EXPECT_EQ(ClockText(59.9), "0:00:59");
  EXPECT_EQ(ClockText(3600 + 61), "1:01:01");
  EXPECT_EQ(ClockText(100 * 3600.0), "100:00:00");
  EXPECT_EQ(ClockText(-3), "0:00:00");
}

// A directory too long for the row keeps its end, cut between characters.
TEST(RunProgressText, LongDirectoryKeepsItsEnd) {
  RunProgress p;
  p.Directories = 1;
  p.DirectoryNumber = 1;
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\xE6\x97\xA5";  // 80 cells
  p.Directory = "\\" + wide + "\\";
  const std::string row = DirectoryRowText(p);
  EXPECT_LE(NameColumns(row), 80);
  EXPECT_GE(NameColumns(row), 79);
  EXPECT_EQ(row.substr(0, 21), "Directory 1 of 1: ...");
  EXPECT_EQ(row.substr(row.size() - 4), "\xE6\x97\xA5\\");
  p.Directory = std::string(100, 'x') + "\\";
  EXPECT_EQ(DirectoryRowText(p), "Directory 1 of 1: ..." + std::string(58, 'x') + "\\");
}

class CountListedTest : public testdir::TempDirTest {};

// The directory list read as the run loop reads it: each line a directory
// ("/" as "\", a missing one counting none, a blank one nothing), each
// directory once however often it is listed, the files counted in each;
// with recursive the subdirectories too (not a link to one, not a hidden
// one).
TEST_F(CountListedTest, TheDirectoriesSearchedAndTheirFiles) {
  ASSERT_EQ(mkdir(Host("ONE").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("TWO").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("TWO/SUB").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("TWO/.hid").c_str(), 0755), 0);
  Write("ONE/A.TXT", "a");
  Write("ONE/B.TXT", "b");
  Write("TWO/C.TXT", "c");
  Write("TWO/.hidden", "h");
  Write("TWO/SUB/D.TXT", "d");
  Write("TWO/.hid/E.TXT", "e");
  ASSERT_EQ(symlink(Host("ONE").c_str(), Host("TWO/LINK").c_str()), 0);
  const std::string list = Host("DIRS.LST");
  {
    std::ofstream f(list, std::ios::binary);
    f << DosPathFromHost(Host("ONE")) << "\r\n"
      << " \t \r\n"
      << Host("TWO") << "/\r\n"
      << "\r\n"
      << DosPathFromHost(Host("NOSUCH")) << "\r\n"
      << DosPathFromHost(Host("ONE")) << "\\\r\n";
  }
  struct Case {
    bool recursive;
    int directories;
    std::int64_t files;
  } cases[] = {{false, 3, 3}, {true, 4, 4}};
  for (const Case& c : cases) {
    ListedCount count;
    EXPECT_TRUE(CountListedFiles(DosPathFromHost(list), c.recursive, &count).ok());
    EXPECT_EQ(count.directories, c.directories) << c.recursive;
    EXPECT_EQ(count.files, c.files) << c.recursive;
  }
  ListedCount count{0, 0};
  const Status missing = CountListedFiles(DosPathFromHost(Host("MISSING.LST")), false, &count);
  EXPECT_TRUE(missing.Is(Status::Code::kIoError));
  EXPECT_EQ(missing.detail(), kErrFileNotFound);
  EXPECT_EQ(count.directories, -1);
  EXPECT_EQ(count.files, -1);
}

}  // namespace
}  // namespace morv
