#include "dos/fileutil/system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <fstream>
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

TEST_F(FileUtilTest, LastCharPosCases) {
  struct Case { int start; int ch; std::string text; int want; };
  const Case cases[] = {
      {1, '\\', "ab\\d\\", 5},       // backslashes at 3 and 5
      {1, '/', "C:\\DIR\\X", 0},     // character absent
      {1, '\\', "", 0},              // empty text
      {2, '\\', "a\\b\\", 2},        // start 2 skips the last character
      {0, '\\', "a\\b\\", 4},        // start 0 searches everything
      {4, '\\', "\\bcd", 1},
      {5, '\\', "\\bcd", 0},         // skip equals the length
      {9, '\\', "\\bcd", 0},
      {1, 0x15C, "a\\b", 2},         // only the low 8 bits count
      {1, 'a', "a", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LastCharPos(c.start, c.ch, c.text), c.want)
        << c.start << " '" << c.text << "'";
}

TEST_F(FileUtilTest, SystemQueries) {
  EXPECT_EQ(DosVersion(), 500);
  EXPECT_EQ(ShareInstalled(), -1);
  std::string p = ProgramPath();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], '\\');
  EXPECT_EQ(p.find('/'), std::string::npos);
  // Its host form is this very program.
  struct stat a, b;
  ASSERT_EQ(stat(HostPath(p).c_str(), &a), 0);
  ASSERT_EQ(stat("/proc/self/exe", &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

}  // namespace
}  // namespace morv
