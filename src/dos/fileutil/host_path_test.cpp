#include "dos/fileutil/host_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testdir::AsOrdinaryUser;

// A fresh directory per test, removed afterwards.
class FileUtilTest : public testdir::TempDirTest {};

TEST_F(FileUtilTest, HostPathMapping) {
  Write("Mixed.Txt", "x");
  ASSERT_EQ(mkdir(Host("SubDir").c_str(), 0755), 0);
  Write("SubDir/inner.dat", "y");
  EXPECT_EQ(HostPath("NUL"), "/dev/null");
  EXPECT_EQ(HostPath("nul:"), "/dev/null");
  // Holds on a host whose root has no entry "a" in either case: the first lookup misses and the
  // rest stays as written.
  EXPECT_EQ(HostPath("C:\\a\\b"), "/a/b");
  EXPECT_EQ(HostPath(Dos("Mixed.Txt")), Host("Mixed.Txt"));
  // Needs a case-sensitive host file system; otherwise the first lstat succeeds and the upper-case
  // spelling comes back.
  EXPECT_EQ(HostPath(Dos("MIXED.TXT")), Host("Mixed.Txt"));
  EXPECT_EQ(HostPath(Dos("SUBDIR\\INNER.DAT")), Host("SubDir/inner.dat"));
  // To be created: the parent resolves, the last component stays.
  EXPECT_EQ(HostPath(Dos("SUBDIR\\New.Log")), Host("SubDir/New.Log"));
  // NOPE is missing, so X.LOG is not looked up at all.
  EXPECT_EQ(HostPath(Dos("NOPE\\X.LOG")), Host("NOPE/X.LOG"));
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// The cache answers as HostPath does, for paths that exist as written, in
// another case, under a directory of another case, and not at all.
TEST_F(FileUtilTest, HostPathCacheAnswersAsHostPath) {
  ASSERT_EQ(mkdir(Host("Coll").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("Coll/Sub").c_str(), 0755), 0);
  Write("Coll/Sub/Long Name.zip", "x");
  Write("Coll/A.ZIP", "x");
  HostPathCache cache;
  for (const char* rel :
       {"Coll\\Sub\\Long Name.zip", "COLL\\SUB\\LONG NAME.ZIP", "coll\\sub\\long name.zip",
        "Coll\\A.ZIP", "COLL\\a.zip", "COLL\\SUB\\GONE.ZIP", "NONE\\SUB\\X.ZIP", "COLL\\SUB\\",
        "coll\\.", "COLL\\SUB\\..\\A.ZIP"})
    for (int twice = 0; twice < 2; ++twice)
      EXPECT_EQ(cache.Of(Dos(rel)), HostPath(Dos(rel))) << rel;
  EXPECT_EQ(cache.Of("NUL"), "/dev/null");
}

// MayExist is false only for a name the current directory has in no case.
TEST_F(FileUtilTest, MayExistListsTheCurrentDirectoryOnce) {
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  Write("1A2B3C4D", "x");
  HostPathCache cache;
  EXPECT_TRUE(cache.MayExist("1A2B3C4D"));
  EXPECT_TRUE(cache.MayExist("1a2b3c4d"));
  EXPECT_TRUE(cache.MayExist("C:1A2B3C4D"));
  EXPECT_FALSE(cache.MayExist("DEADBEEF"));
  // Other forms are left to the open.
  EXPECT_TRUE(cache.MayExist("SUB\\DEADBEEF"));
  EXPECT_TRUE(cache.MayExist("NUL"));
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace
}  // namespace morv
