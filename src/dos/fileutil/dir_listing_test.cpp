#include "dos/fileutil/dir_listing.h"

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

TEST_F(FileUtilTest, PatternMatching) {
  struct Case {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Case cases[] = {
      {"*.*", "README", true},
      {"*.*", "A.ZIP", true},
      {"*.*", ".hidden", true},
      {"*.ZIP", "game.zip", true},
      {"*.ZIP", "GAME.ZIX", false},
      {"*.ZIP", "GAME", false},
      {"*", "README", true},
      {"*", "A.ZIP", false},
      {"A?C.*", "ABC.TXT", true},
      {"A?C.*", "AC.TXT", false},
      {"AB??.*", "AB.TXT", true},  // "?" matches none at the end of a part
      {"AB??.*", "ABCDE.TXT", false},
      {"*.Z??", "X.Z", true},
      {"*.Z??", "X.ZIPS", false},
      {"MORV.NDX", "morv.ndx", true},
      {"MORV.NDX", "MORV.NDXX", false},
      {"LONGNAMEXX.TXT", "LONGNAME.TXT", true},  // the pattern is cut to 8.3
      {"??????.???", "ABCDEFG.TXT", false},
      {"*.*", "a b;c.zip", true},
      {"[A].*", "[a].txt", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
}

TEST_F(FileUtilTest, ExistsAndSize) {
  Write("PLAIN.TXT", "12345");
  Write(".hidden", "abc");
  Write("RO.TXT", "1");
  chmod(Host("RO.TXT").c_str(), 0444);
  ASSERT_EQ(mkdir(Host("ONLYDIR").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host(".hdir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Host("PIPE.X").c_str(), 0644), 0);
  ASSERT_EQ(symlink("PLAIN.TXT", Host("LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE", Host("DANGLE.TXT").c_str()), 0);
  ASSERT_EQ(symlink("ONLYDIR", Host("DIRLINK").c_str()), 0);
  struct Case {
    std::string name;
    int exists;
    std::int32_t size;
  };
  const Case cases[] = {
      {"PLAIN.TXT", -1, 5},
      {"plain.txt", -1, 5},
      {".hidden", -1, 3},
      {"RO.TXT", -1, 1},
      {"P*.TXT", -1, 5},
      {"*.TXT", -1, -2},  // some file; size depends on directory order
      {"ONLYDIR", 0, 0},
      {"ONLY*", 0, 0},
      {".hdir", 0, 0},  // a hidden directory is still a directory
      {".hd*", 0, 0},
      {"PIPE.X", 0, -1},
      {"LINK.TXT", -1, 5},
      {"DANGLE.TXT", 0, -1},
      {"DIRLINK", 0, -1},
      {"NONE.TXT", 0, -1},
      {"Q*.*", 0, -1},
      {"NODIR\\X.TXT", 0, -1},
      {std::string(300, 'L'), 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(Dos(c.name)), c.exists) << c.name;
    if (c.size != -2) {
      EXPECT_EQ(FileSize(Dos(c.name)), c.size) << c.name;
    }
  }
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(FileSize(""), -1);
}

TEST_F(FileUtilTest, StampGivesSizeAndNanosecondTime) {
  Write("STAMP.TXT", "1234567");
  const timespec times[2] = {{1000, 123456789}, {1700000000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("STAMP.TXT").c_str(), times, 0), 0);
  ASSERT_EQ(mkdir(Host("SUBDIR").c_str(), 0755), 0);
  FileStamp stamp;
  ASSERT_EQ(FileStampOf(Dos("stamp.txt"), stamp), 0);
  EXPECT_EQ(stamp.size, 7);
  EXPECT_EQ(stamp.mtime_ns, 1700000000LL * 1000000000 + 987654321);
  EXPECT_EQ(stamp.host_path, Host("STAMP.TXT"));
  EXPECT_EQ(FileStampOf(Dos("SUBDIR"), stamp), kErrFileNotFound);
  EXPECT_NE(FileStampOf(Dos("NONE.TXT"), stamp), 0);
  EXPECT_EQ(FileStampOf("", stamp), kErrFileNotFound);
}

// Every name is listed as stored, whatever its length, case and bytes: no
// short alias is made, so a listing does not depend on what else the
// directory holds.
TEST_F(FileUtilTest, ListingKeepsStoredNames) {
  const std::set<std::string> names = {
      "my archive collection.zip",
      "MYARCH~1.ZIP",
      "caf\xc3\xa9 au lait.txt",
      "a*b?.c",
      "back\\slash",
      "with:colon",
      "x.y.z.verylongextension",
      "trailing  ",
      " leading",
      "\x80\x81\xe9.TXT",
      "Same.Txt",
      "SAME.TXT",
      std::string(250, 'L'),
  };
  for (const std::string& n : names) Write(n, n);
  std::vector<HostDirEntry> entries;
  ASSERT_EQ(ListHostDirectory(Dos(""), entries), 0);
  std::set<std::string> listed;
  for (const HostDirEntry& e : entries)
    if (e.kind == kEntryOrdinary) {
      listed.insert(e.name);
      EXPECT_EQ(e.size, e.name.size()) << e.name;
    }
  EXPECT_EQ(listed, names);
  // The names alone: the same, and a folder's, without "." and "..".
  ASSERT_EQ(mkdir(Host("SUB").c_str(), 0755), 0);
  std::vector<std::string> only;
  ASSERT_EQ(ListHostNames(Dos(""), only), 0);
  std::set<std::string> want = names;
  want.insert("SUB");
  EXPECT_EQ(std::set<std::string>(only.begin(), only.end()), want);
  EXPECT_EQ(only.size(), want.size());
  EXPECT_EQ(ListHostNames(Dos("GONE"), only), 3);
}

// NamedFileSize takes the last component as written: "*" and "?" there
// name the file that holds them, never another one they would match; an
// entry of the exact name wins over one that differs only in case.
TEST_F(FileUtilTest, NamedFileSizeTakesTheNameAsWritten) {
  Write("x.txt", "12345");  // a wildcard "x?.txt" would match it
  Write("x?.txt", std::string(40, 'q'));
  Write("a*b", std::string(30, 'a'));
  Write("aXb", "1");
  Write("Case.Txt", "12");
  Write("CASE.TXT", "1234");
  Write("end  ", "123");
  Write("end", "1");
  ASSERT_EQ(mkdir(Host("SUB").c_str(), 0755), 0);
  struct Case {
    std::string name;
    std::int32_t size;
  };
  const Case cases[] = {
      {"x?.txt", 40}, {"a*b", 30}, {"aXb", 1}, {"Case.Txt", 2}, {"CASE.TXT", 4},
      {"end  ", 3},   {"end", 1},  {"SUB", 0}, {"NONE", -1},    {"*", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(NamedFileSize(Dos(c.name)), c.size) << c.name;
  // No exact entry: one of those that differ only in case (the first in
  // the directory's own order).
  const std::int32_t blind = NamedFileSize(Dos("case.txt"));
  EXPECT_TRUE(blind == 2 || blind == 4) << blind;
  EXPECT_EQ(NamedFileSize(Dos("SUB") + "\\"), -1);  // no last component
  EXPECT_EQ(NamedFileSize(""), -1);
}

// The comparison without a string gives what comparing with the built
// string gives, for every form a stored path takes.
TEST(HostPathAsWrittenTest, ComparesAsTheBuiltPath) {
  const std::string_view names[] = {"C:\\COLL\\A.ZIP",
                                    "\\COLL\\A.ZIP",
                                    "/coll/a.zip",
                                    "coll\\sub/x",
                                    "NUL",
                                    "c:nul",
                                    "NUL:",
                                    "A:",
                                    "",
                                    "\\"};
  const std::string_view hosts[] = {"/COLL/A.ZIP", "/coll/a.zip",  "coll/sub/x", "",
                                    "/",           "/COLL/A.ZIP/", "COLL/A.ZIP"};
  for (const std::string_view name : names) {
    for (const std::string_view host : hosts) {
      EXPECT_EQ(IsHostPathAsWritten(name, host), HostPathAsWritten(name) == host)
          << name << " against " << host;
    }
  }
}

}  // namespace
}  // namespace morv
