#include "dos/fileutil/dir_count.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

class DirCountTest : public testdir::TempDirTest {};

// The files the directory search reports (ordinary, not hidden, links to
// files included) and nothing else.
TEST_F(DirCountTest, CountsOrdinaryFilesOnly) {
  Write("A.TXT", "a");
  Write("EMPTY", "");
  Write(".hidden", "h");
  ASSERT_EQ(mkdir(Host("SUB").c_str(), 0755), 0);
  Write("SUB/INNER.TXT", "not in this directory");
  ASSERT_EQ(symlink("A.TXT", Host("LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE", Host("DANGLE").c_str()), 0);
  ASSERT_EQ(symlink("SUB", Host("DIRLINK").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("FIFO").c_str(), 0644), 0);
  std::int64_t n = -1;
  ASSERT_EQ(CountOrdinaryFiles(Dos(""), n), 0);
  EXPECT_EQ(n, 3);  // A.TXT, EMPTY, LINK.TXT
  ASSERT_EQ(CountOrdinaryFiles(Dos("SUB\\"), n), 0);
  EXPECT_EQ(n, 1);
  ASSERT_EQ(CountOrdinaryFiles(Dos("sub"), n), 0);  // case ignored, as opened
  EXPECT_EQ(n, 1);
  EXPECT_EQ(CountOrdinaryFiles(Dos("NOSUCH\\"), n), kErrPathNotFound);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(CountOrdinaryFiles(Dos("A.TXT\\"), n), kErrPathNotFound);
}

}  // namespace
}  // namespace morv
