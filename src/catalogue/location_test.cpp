/*
 * Checks how catalogue paths are formed and how the configuration is found and read. The first
 * tests work on strings alone; those that need real files make a temporary directory, write into
 * it by host path and hand DOS forms of the same paths to the code. Within a test the steps build
 * on each other, since files and source fields set earlier stay in force for later checks.
 */
#include "catalogue/location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "catalogue/btree/test_support.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(LocationTest, PathsOfTheThreeFiles) {
  const CataloguePaths p = CataloguePaths::InDirectory("C:\\CAT");
  EXPECT_EQ(p.Directory, "C:\\CAT");
  EXPECT_EQ(p.IndexPath, "C:\\CAT\\MORV.NDX");
  EXPECT_EQ(p.RecordFilePath, "C:\\CAT\\MORV.DAT");
  EXPECT_EQ(p.PathStorePath, "C:\\CAT\\MORV.PTH");
  EXPECT_EQ(p.IndexName, HostPath(p.IndexPath));
  EXPECT_EQ(p.RecordFileName, HostPath(p.RecordFilePath));
  EXPECT_EQ(p.PathStoreName, HostPath(p.PathStorePath));
  // An empty directory adds nothing before the "\", so the path starts at the root.
  EXPECT_EQ(CataloguePaths::InDirectory("").IndexPath, "\\MORV.NDX");
}

// These results do not depend on the disk, because this function upper-cases without looking for
// the directory.
TEST(LocationTest, LineTwoBecomesTheDirectory) {
  EXPECT_EQ(CatalogueDirectoryFromLine("c:/cat/"), "C:\\CAT");
  EXPECT_EQ(CatalogueDirectoryFromLine("C:\\Cat\\\\"), "C:\\CAT\\");    // one "\" only
  EXPECT_EQ(CatalogueDirectoryFromLine("d:\\m\xE4rz"), "D:\\M\xE4RZ");  // a to z only
  EXPECT_EQ(CatalogueDirectoryFromLine(""), "");
  EXPECT_EQ(CatalogueDirectoryFromLine("c:\\cat\\"), "C:\\CAT");
  EXPECT_EQ(CatalogueDirectoryFromLine("C:\\CAT"), "C:\\CAT");
  EXPECT_EQ(CatalogueDirectoryFromLine("/srv/cat/"), "\\SRV\\CAT");
  EXPECT_EQ(CatalogueDirectoryFromLine(" c:\\cat "), " C:\\CAT ");  // blanks stay
}

TEST(LocationTest, ConfigLiesBesideTheProgram) {
  // The last "\" is character 9, so "C:\TOOLS\" is kept and needs no further "\".
  EXPECT_EQ(ConfigPathBeside("C:\\TOOLS\\MORVFIND.EXE"), "C:\\TOOLS\\MORV.CFG");
  EXPECT_EQ(ConfigPathBeside("\\opt\\morv\\morvfind"), "\\opt\\morv\\MORV.CFG");
  // With no "\" in the path the kept part is empty, and the added "\" is all that stands before
  // the file name.
  EXPECT_EQ(ConfigPathBeside("morvfind"), "\\MORV.CFG");
}

TEST(LocationTest, ReadsBothLinesAndNamesWhatFailed) {
  const std::string dir = MakeTempDir("location-test");
  ASSERT_FALSE(dir.empty());
  const std::string cfg = dir + "/MORV.CFG";
  WriteAll(cfg, "c:\\lists\\dirs.lst\r\nc:/cat/\r\n");
  CatalogueConfig config;
  ASSERT_TRUE(ReadCatalogueConfig(DosPathFromHost(cfg), kShareDenyNone, &config).ok());
  EXPECT_EQ(config.DirectoryListPath, "c:\\lists\\dirs.lst");
  // Upper case is expected because no directory "c:\cat" exists here; an existing one would keep
  // its spelling.
  EXPECT_EQ(config.CatalogueDirectory, "C:\\CAT");

  // The first read succeeds and the second meets the end of the file, so the error is a read error
  // and not an open error.
  WriteAll(cfg, "only-one-line\n");
  Status s = ReadCatalogueConfig(DosPathFromHost(cfg), kShareDenyNone, &config);
  EXPECT_TRUE(s.Is(Status::Code::kIoError));
  EXPECT_EQ(s.detail(), kErrNoMoreFiles);
  EXPECT_EQ(s.message(), kConfigCannotRead);
  EXPECT_EQ(s.file(), DosPathFromHost(cfg));

  // With the file gone the open itself fails, which gives the other message and code.
  fs::remove(cfg);
  s = ReadCatalogueConfig(DosPathFromHost(cfg), kShareDenyNone, &config);
  EXPECT_TRUE(s.Is(Status::Code::kIoError));
  EXPECT_EQ(s.detail(), kErrFileNotFound);
  EXPECT_EQ(s.message(), kConfigCannotOpen);
  fs::remove_all(dir);
}

TEST(LocationTest, ConfigPlacesInOrderWithoutRepeats) {
  ConfigSources s;
  s.InvokedPath = "\\usr\\local\\bin\\morvdbb";
  s.ProgramPath = "\\opt\\morv\\morvdbb";
  // The closing "/" meets the "/morv" added after it, so the result is right only if the doubled
  // "\" is reduced to one.
  s.XdgConfigHome = "/home/u/cfg/";
  s.Home = "/home/u";
  EXPECT_EQ(ConfigPlaces(s),
            (std::vector<std::string>{"\\usr\\local\\bin\\MORV.CFG", "\\opt\\morv\\MORV.CFG",
                                      "\\home\\u\\cfg\\morv\\MORV.CFG", "\\etc\\morv\\MORV.CFG"}));
  // Not a link: the two places beside the program are one.
  s.InvokedPath = s.ProgramPath;
  // An unset, empty or relative $XDG_CONFIG_HOME means ~/.config.
  for (const char* xdg : {"", "relative/cfg"}) {
    // Both values fail the test for a leading "/", so the place is made from Home instead.
    s.XdgConfigHome = xdg;
    EXPECT_EQ(ConfigPlaces(s), (std::vector<std::string>{"\\opt\\morv\\MORV.CFG",
                                                         "\\home\\u\\.config\\morv\\MORV.CFG",
                                                         "\\etc\\morv\\MORV.CFG"}))
        << xdg;
  }
  // XdgConfigHome still holds "relative/cfg" from the loop, so with Home empty too there is no
  // user place at all. The empty InvokedPath is skipped rather than turned into "\MORV.CFG".
  s.Home.clear();
  s.InvokedPath.clear();
  EXPECT_EQ(ConfigPlaces(s),
            (std::vector<std::string>{"\\opt\\morv\\MORV.CFG", "\\etc\\morv\\MORV.CFG"}));
}

TEST(LocationTest, FindConfigTakesTheFirstThatExistsOrNamesEveryPlace) {
  const std::string dir = MakeTempDir("location-find");
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir + "/bin");
  fs::create_directories(dir + "/xdg/morv");
  ConfigSources s;
  // ProgramPath stays empty, so the list has just three places: beside the program, the user's and
  // the one in /etc.
  s.InvokedPath = DosPathFromHost(dir + "/bin/morvdbb");
  s.XdgConfigHome = dir + "/xdg";
  std::string path;
  // Nothing has been written yet, so every place is tried and named. This holds only on a machine
  // without /etc/morv/MORV.CFG.
  Status st = FindConfig("", s, &path);
  EXPECT_TRUE(st.Is(Status::Code::kNotFound));
  const std::string beside = DosPathFromHost(dir + "/bin/MORV.CFG");
  const std::string user = DosPathFromHost(dir + "/xdg/morv/MORV.CFG");
  EXPECT_EQ(st.message(), beside + ", " + user + ", \\etc\\morv\\MORV.CFG");
  // Only existence counts for FindConfig; the two lines are not read here.
  WriteAll(dir + "/xdg/morv/MORV.CFG", "a\nb\n");
  ASSERT_TRUE(FindConfig("", s, &path).ok());
  EXPECT_EQ(path, user);
  // Now two places have the file, and the earlier one in the list must win.
  WriteAll(dir + "/bin/MORV.CFG", "a\nb\n");
  ASSERT_TRUE(FindConfig("", s, &path).ok());
  EXPECT_EQ(path, beside);
  // --config: that file only.
  ASSERT_TRUE(FindConfig(dir + "/xdg/morv/MORV.CFG", s, &path).ok());
  // The file beside the program still exists, so this shows that the option overrides the search
  // order.
  EXPECT_EQ(path, user);
  st = FindConfig(dir + "/none.cfg", s, &path);
  EXPECT_TRUE(st.Is(Status::Code::kNotFound));
  // The message is the one path asked for, not a list of places.
  EXPECT_EQ(st.message(), DosPathFromHost(dir + "/none.cfg"));
  fs::remove_all(dir);
}

TEST(LocationTest, TheCatalogueDirectoryAsWrittenWhenItExists) {
  const std::string dir = MakeTempDir("location-case");
  ASSERT_FALSE(dir.empty());
  const std::string d = DosPathFromHost(dir);
  // Only "CAT" exists at first; "cat" is added later, so the first check has a single directory to
  // match.
  fs::create_directories(dir + "/CAT");
  // "Cat" is there without regard to case (HostPath finds CAT): kept.
  EXPECT_EQ(CatalogueDirectoryOf(d + "\\Cat\\"), d + "\\Cat");
  // Two names that differ only in case need a file system that tells them apart.
  fs::create_directories(dir + "/cat");
  EXPECT_EQ(CatalogueDirectoryOf(d + "/cat/"), d + "\\cat");  // never "CAT" beside it
  EXPECT_EQ(CatalogueDirectoryOf(d + "\\CAT"), d + "\\CAT");
  // Nothing of that name: upper-cased as line 2 always was.
  EXPECT_EQ(CatalogueDirectoryOf("c:\\no-such-dir\\x\\"), "C:\\NO-SUCH-DIR\\X");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morv
