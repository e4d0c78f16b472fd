/*
 * Checks HostPath against entries made in a real temporary directory. Mixed-case names are created
 * first, then asked for in DOS form, and the expected strings carry the stored spelling.
 */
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
