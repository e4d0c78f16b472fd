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

TEST_F(FileUtilTest, PatternMatching) {
  struct Case { const char* pattern; const char* name; bool want; };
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
      {"AB??.*", "AB.TXT", true},     // "?" matches none at the end of a part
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
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.want)
        << c.pattern << " vs " << c.name;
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
  struct Case { std::string name; int exists; std::int32_t size; };
  const Case cases[] = {
      {"PLAIN.TXT", -1, 5},
      {"plain.txt", -1, 5},
      {".hidden", -1, 3},
      {"RO.TXT", -1, 1},
      {"P*.TXT", -1, 5},
      {"*.TXT", -1, -2},     // some file; size depends on directory order
      {"ONLYDIR", 0, 0},
      {"ONLY*", 0, 0},
      {".hdir", 0, 0},       // a hidden directory is still a directory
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

// Names that do not fit 8.3 get the aliases of long-name file systems: up
// to 6 characters before the last ".", "~", a number, up to 3 characters
// of extension, upper case; blanks and dots dropped, other characters DOS
// names cannot hold become "_".
TEST_F(FileUtilTest, ShortAliasRules) {
  struct Case { std::string name; std::string alias; };
  const Case cases[] = {
      {"my archive collection.zip", "MYARCH~1.ZIP"},
      {"no_extension_at_all", "NO_EXT~1"},
      {"x.y.z.verylongextension", "XYZ~1.VER"},
      {"a*b?.c", "A_B_~1.C"},
      {"back\\slash", "BACK_S~1"},
      {"with:colon", "WITH_C~1"},
      {".a_long_hidden_name.dat", "A_LONG~1.DAT"},
      {"caf\xc3\xa9 au lait.txt", "CAF__A~1.TXT"},
      {"a+b,c;d=e[f].long", "A_B_C_~1.LON"},
      {std::string(250, 'L'), "LLLLLL~1"},
      {"short.txt", "short.txt"},           // fits: reported as stored
      {"exactly12.chr", "EXACTL~1.CHR"},    // 13 bytes
      {"exactly1.chr", "exactly1.chr"},     // 12 bytes
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},  // 9 bytes, kept
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string sub = "D" + std::to_string(i++);
    ASSERT_EQ(mkdir(Host(sub).c_str(), 0755), 0);
    Write(sub + "/" + c.name);
    std::vector<HostDirEntry> entries;
    ASSERT_EQ(ListHostDirectory(Dos(sub), entries), 0);
    std::vector<std::string> reported;
    for (const HostDirEntry& e : entries)
      if (e.name == c.name) reported.push_back(e.reported);
    EXPECT_EQ(reported, std::vector<std::string>{c.alias}) << c.name;
  }
  // One stem many times: the number grows and the stem gives way to it, so
  // that the alias stays within 8.3; a stored name that looks like an alias
  // is never reported twice.
  ASSERT_EQ(mkdir(Host("MANY").c_str(), 0755), 0);
  Write("MANY/PHOTOG~3.JPE");
  for (int k = 0; k < 11; ++k)
    Write("MANY/photograph_" + std::to_string(k) + ".jpeg");
  std::vector<HostDirEntry> entries;
  ASSERT_EQ(ListHostDirectory(Dos("MANY"), entries), 0);
  std::set<std::string> aliases;
  for (const HostDirEntry& e : entries)
    if (e.kind == kEntryOrdinary) aliases.insert(e.reported);
  const std::set<std::string> want = {
      "PHOTOG~3.JPE", "PHOTOG~1.JPE", "PHOTOG~2.JPE", "PHOTOG~4.JPE",
      "PHOTOG~5.JPE", "PHOTOG~6.JPE", "PHOTOG~7.JPE", "PHOTOG~8.JPE",
      "PHOTOG~9.JPE", "PHOTO~10.JPE", "PHOTO~11.JPE", "PHOTO~12.JPE"};
  EXPECT_EQ(aliases, want);
}

}  // namespace
}  // namespace morv
