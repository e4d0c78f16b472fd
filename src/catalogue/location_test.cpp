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
  EXPECT_EQ(CataloguePaths::InDirectory("").IndexPath, "\\MORV.NDX");
}

TEST(LocationTest, LineTwoBecomesTheDirectory) {
  EXPECT_EQ(CatalogueDirectoryFromLine("c:/cat/"), "C:\\CAT");
  EXPECT_EQ(CatalogueDirectoryFromLine("C:\\Cat\\\\"), "C:\\CAT\\");  // one "\" only
  EXPECT_EQ(CatalogueDirectoryFromLine("d:\\m\xE4rz"), "D:\\M\xE4RZ");  // a to z only
  EXPECT_EQ(CatalogueDirectoryFromLine(""), "");
}

TEST(LocationTest, ConfigLiesBesideTheProgram) {
  EXPECT_EQ(ConfigPathBeside("C:\\TOOLS\\MORVFIND.EXE"), "C:\\TOOLS\\MORV.CFG");
  EXPECT_EQ(ConfigPathBeside("\\opt\\morv\\morvfind"), "\\opt\\morv\\MORV.CFG");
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
  EXPECT_EQ(config.CatalogueDirectory, "C:\\CAT");

  WriteAll(cfg, "only-one-line\n");
  Status s = ReadCatalogueConfig(DosPathFromHost(cfg), kShareDenyNone, &config);
  EXPECT_TRUE(s.Is(Status::Code::kIoError));
  EXPECT_EQ(s.detail(), kErrNoMoreFiles);
  EXPECT_EQ(s.message(), kConfigCannotRead);
  EXPECT_EQ(s.file(), DosPathFromHost(cfg));

  fs::remove(cfg);
  s = ReadCatalogueConfig(DosPathFromHost(cfg), kShareDenyNone, &config);
  EXPECT_TRUE(s.Is(Status::Code::kIoError));
  EXPECT_EQ(s.detail(), kErrFileNotFound);
  EXPECT_EQ(s.message(), kConfigCannotOpen);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morv
