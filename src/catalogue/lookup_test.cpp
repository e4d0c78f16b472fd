#include "catalogue/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/btree/test_support.h"
#include "catalogue/check.h"
#include "catalogue/index_cursor.h"

namespace morv {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// A catalogue of the given keys (CRC + suffix), record i + 1 for key i, the
// path of record i "C:\A<i>.ZIP".
class ReadSideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("lookup-test");
    ASSERT_FALSE(dir_.empty());
    paths_ = CataloguePaths::InDirectory(DosPathFromHost(dir_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Build(const std::vector<std::string>& keys) {
    BtreeIndex index;
    ASSERT_EQ(index.Open(paths_.IndexPath, kKeyLength, kOrder, kHeightFactor, false), 0);
    std::string dat, pth;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string path = "C:\\A" + std::to_string(i) + ".ZIP";
      CatalogueRecord r{keys[i].substr(0, 8),
                        "F.TXT",
                        "010295",
                        "122226",
                        static_cast<std::int32_t>(pth.size() + 1),
                        static_cast<std::int16_t>(path.size())};
      pth += path;
      dat += EncodeRecord(r);
      std::int32_t value = static_cast<std::int32_t>(i + 1);
      ASSERT_EQ(BtreeInsert(keys[i], index.work_area(), value), 0);
    }
    ASSERT_EQ(index.Close(), 0);
    WriteAll(dir_ + "/MORV.DAT", dat);
    WriteAll(dir_ + "/MORV.PTH", pth);
  }

  std::string dir_;
  CataloguePaths paths_;
};

TEST_F(ReadSideTest, FindsEveryCopyInKeyOrder) {
  Build({"ABCDEF010500", "123456780000", "ABCDEF010007", "ABCDEF011000", "ABCDEF020001"});
  CatalogueReader reader;
  ASSERT_TRUE(reader.Open(paths_).ok());
  std::vector<FoundCopy> copies;
  ASSERT_TRUE(reader.FindCopies("ABCDEF01", &copies).ok());
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0].Key, "ABCDEF010007");
  EXPECT_EQ(copies[0].RecordNumber, 3);
  EXPECT_EQ(copies[0].Path, "C:\\A2.ZIP");
  EXPECT_EQ(copies[1].Key, "ABCDEF010500");
  EXPECT_EQ(copies[2].Key, "ABCDEF011000");
  EXPECT_EQ(copies[2].Record.Name, "F.TXT       ");
  ASSERT_TRUE(reader.FindCopies("0BADF00D", &copies).ok());
  EXPECT_TRUE(copies.empty());
}

TEST_F(ReadSideTest, ARecordNotYetWrittenIsNotFoundAndADamagedOneSaysWhy) {
  Build({"ABCDEF010500"});
  CatalogueReader reader;
  ASSERT_TRUE(reader.Open(paths_).ok());
  FoundCopy copy;
  EXPECT_TRUE(reader.ReadCopy("ABCDEF010500", 2, &copy).Is(Status::Code::kNotFound));
  EXPECT_FALSE(reader.HasRecord(2));
  EXPECT_TRUE(reader.HasRecord(1));
  const Status s = reader.ReadCopy("123456780000", 1, &copy);
  EXPECT_TRUE(s.Is(Status::Code::kCorruption));
  EXPECT_EQ(s.ToString(),
            paths_.RecordFileName + ": record 1 of key 123456780000 holds the CRC ABCDEF01");
  EXPECT_TRUE(reader.ReadCopy("ABCDEF010500", 0, &copy).Is(Status::Code::kCorruption));
}

TEST_F(ReadSideTest, WalksAllKeysInOrderAndStopsWhereTheVisitorSays) {
  std::vector<std::string> keys;
  for (int i = 0; i < 500; ++i) keys.push_back(CrcText(0x9E3779B9u * (i + 1)) + "0042");
  Build(keys);
  CatalogueReader reader;
  ASSERT_TRUE(reader.Open(paths_).ok());
  std::vector<std::string> seen;
  ASSERT_TRUE(reader
                  .WalkKeys([&](const std::string& key, std::int32_t) {
                    seen.push_back(key);
                    return Status::OK();
                  })
                  .ok());
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted);
  EXPECT_EQ(reader.TreeHeight(), 2);
  EXPECT_EQ(reader.Lengths().RecordFile, 500u * kRecordSize);
  int calls = 0;
  const Status stop = reader.WalkKeys([&](const std::string&, std::int32_t) {
    return ++calls == 3 ? Status::Aborted() : Status::OK();
  });
  EXPECT_TRUE(stop.Is(Status::Code::kAborted));
  EXPECT_EQ(calls, 3);
}

TEST_F(ReadSideTest, AMissingFileIsNamed) {
  CatalogueReader reader;
  const Status s = reader.Open(paths_);
  EXPECT_TRUE(s.Is(Status::Code::kIoError));
  EXPECT_EQ(s.file(), paths_.IndexName);
  EXPECT_FALSE(reader.is_open());
  long problems = -1;
  const Status checked = CheckCatalogue(
      paths_, [](const std::string&) {}, &problems);
  EXPECT_TRUE(checked.Is(Status::Code::kIoError));
  EXPECT_EQ(checked.file(), paths_.IndexName);
}

TEST_F(ReadSideTest, CheckFindsASoundCatalogueSoundAndNamesADamagedRecord) {
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back(CrcText(0x01000193u * (i + 7)) + "0001");
  Build(keys);
  std::vector<std::string> lines;
  long problems = -1;
  ASSERT_TRUE(CheckCatalogue(
                  paths_, [&](const std::string& l) { lines.push_back(l); }, &problems)
                  .ok());
  EXPECT_EQ(problems, 0);
  EXPECT_TRUE(lines.empty());
  std::string dat = ReadAll(dir_ + "/MORV.DAT");
  dat[kRecordSize * 4] = 'X';  // record 5's CRC field
  WriteAll(dir_ + "/MORV.DAT", dat);
  ASSERT_TRUE(CheckCatalogue(
                  paths_, [&](const std::string& l) { lines.push_back(l); }, &problems)
                  .ok());
  EXPECT_EQ(problems, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "MORV.DAT: key " + keys[4] + ", record 5: its CRC field reads X" +
                          keys[4].substr(1, 7));
}

}  // namespace
}  // namespace morv

namespace morv {
namespace {

// The cursor gives the keys the index routines give, in order, from any
// place; a damaged node ends it with the index code.
TEST_F(ReadSideTest, CursorWalksAndSeeksAsTheIndexRoutines) {
  std::vector<std::string> keys;
  char key[13];
  for (unsigned i = 0; i < 5000; ++i) {
    std::snprintf(key, sizeof key, "%08X%04u", (i * 2654435761u) % 40000u, i % 1001);
    keys.emplace_back(key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<std::string> shuffled = keys;
  std::reverse(shuffled.begin(), shuffled.end());
  Build(shuffled);
  DosFile index;
  ASSERT_EQ(DosOpen(paths_.IndexPath, kAccessRead, kShareDenyNone, index), 0);
  IndexCursor cursor(index);
  std::vector<std::string> walked;
  int code = cursor.SeekFirst();
  for (; code == kBtreeOk; code = cursor.Next()) walked.emplace_back(cursor.key());
  EXPECT_EQ(code, kBtreeNotFound);
  EXPECT_EQ(walked, keys);
  // At a key, after it, at a prefix; past the last.
  for (std::size_t i = 0; i < keys.size(); i += 37) {
    ASSERT_EQ(cursor.Seek(keys[i], false), kBtreeOk);
    EXPECT_EQ(cursor.key(), keys[i]);
    const int after = cursor.Seek(keys[i], true);
    if (i + 1 < keys.size()) {
      ASSERT_EQ(after, kBtreeOk);
      EXPECT_EQ(cursor.key(), keys[i + 1]);
    } else {
      EXPECT_EQ(after, kBtreeNotFound);
    }
    const std::string prefix = keys[i].substr(0, 8);
    ASSERT_EQ(cursor.Seek(prefix, false), kBtreeOk);
    EXPECT_EQ(*std::lower_bound(keys.begin(), keys.end(), prefix), cursor.key());
  }
  EXPECT_EQ(cursor.Seek("FFFFFFFF", false), kBtreeNotFound);
  // A node's key count beyond what a node holds: every seek that reads it
  // fails; the walk ends with the code.
  DosClose(index);
  std::string bytes = ReadAll(dir_ + "/MORV.NDX");
  bytes[16 + 8] = '\x7F';  // the first node's count
  WriteAll(dir_ + "/MORV.NDX", bytes);
  ASSERT_EQ(DosOpen(paths_.IndexPath, kAccessRead, kShareDenyNone, index), 0);
  IndexCursor damaged(index);
  code = damaged.SeekFirst();
  while (code == kBtreeOk) code = damaged.Next();
  EXPECT_EQ(code, kBtreeBadIndex);
  DosClose(index);
}

}  // namespace
}  // namespace morv
