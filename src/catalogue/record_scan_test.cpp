/*
 * Runs ScanRecords over a record file and path store written into a temporary directory and
 * compares what the visitor was given. One test uses a few records with a bad path and a cut end,
 * the other enough records to need several reads of both files.
 */
#include "catalogue/record_scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/btree/test_support.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// pos is the 1-based place of the path in the path store and len its length in bytes. The dates
// are filler that no test looks at.
CatalogueRecord Record(const char* crc, const char* name, std::int32_t pos, std::int16_t len) {
  CatalogueRecord r;
  r.Crc = crc;
  r.Name = name;
  r.MemberDate = "010295";
  r.RunDate = "122226";
  r.PathPosition = pos;
  r.PathLength = len;
  return r;
}

struct Seen {
  std::int32_t number;
  std::string name, path;
  bool operator==(const Seen&) const = default;
};

class RecordScanTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir("record-scan-test"); }
  void TearDown() override { fs::remove_all(dir_); }

  Status Scan(std::vector<Seen>* seen, std::uint64_t* damaged) {
    const CataloguePaths paths = CataloguePaths::InDirectory(DosPathFromHost(dir_.string()));
    return ScanRecords(
        paths,
        [&](std::int32_t n, const CatalogueRecord& r, std::string_view path) {
          // The path is copied because ScanRecords reuses one string for all records, so the view
          // does not outlast the call.
          seen->push_back({n, r.Name, std::string(path)});
          return Status::OK();
        },
        damaged);
  }

  fs::path dir_;
};

TEST_F(RecordScanTest, EveryWholeRecordWithItsPathInRecordOrder) {
  // The store has 28 bytes: the first path takes 1 to 8, the second 9 to 28 (12 for "(INNER.ZIP) "
  // and 8 for the file).
  const std::string pth = "C:\\A.ZIP(INNER.ZIP) C:\\B.ZIP";
  std::string dat = EncodeRecord(Record("11111111", "ONE.TXT", 1, 8)) +
                    EncodeRecord(Record("22222222", "TWO.TXT", 9, 20)) +
                    EncodeRecord(Record("33333333", "FAR.TXT", 20, 50)) +  // beyond the end
                    EncodeRecord(Record("44444444", "NONE.TXT", 0, 0));
  dat += EncodeRecord(Record("55555555", "CUT.TXT", 1, 8)).substr(0, 20);  // not yet whole
  WriteAll(dir_ / "MORV.DAT", dat);
  WriteAll(dir_ / "MORV.PTH", pth);
  std::vector<Seen> seen;
  std::uint64_t damaged = 0;
  ASSERT_TRUE(Scan(&seen, &damaged).ok());
  // The record passed over still uses up its number, so 4 follows 2. Names come back padded with
  // blanks to 12 characters.
  EXPECT_EQ(seen, (std::vector<Seen>{{1, "ONE.TXT     ", "C:\\A.ZIP"},
                                     {2, "TWO.TXT     ", "(INNER.ZIP) C:\\B.ZIP"},
                                     {4, "NONE.TXT    ", ""}}));
  // Only record 3 counts; the cut record at the end is no damage.
  EXPECT_EQ(damaged, 1u);
}

TEST_F(RecordScanTest, ManyRecordsAcrossReadsAndAMissingFile) {
  std::string dat, pth;
  // 10000 records take three reads (4096, 4096 and 1808), and their paths fill more than two 64 KB
  // blocks.
  for (int i = 0; i < 10000; ++i) {
    const std::string path = "C:\\D\\ARC" + std::to_string(i / 7) + ".ZIP";
    dat += EncodeRecord(Record("0000ABCD", "M.DAT", static_cast<std::int32_t>(pth.size() + 1),
                               static_cast<std::int16_t>(path.size())));
    pth += path;
  }
  WriteAll(dir_ / "MORV.DAT", dat);
  std::vector<Seen> seen;
  // The scan fails before any visit, so seen is still empty for the count below.
  EXPECT_FALSE(Scan(&seen, nullptr).ok());  // no path store
  WriteAll(dir_ / "MORV.PTH", pth);
  ASSERT_TRUE(Scan(&seen, nullptr).ok());
  ASSERT_EQ(seen.size(), 10000u);
  EXPECT_EQ(seen[9999], (Seen{10000, "M.DAT       ", "C:\\D\\ARC1428.ZIP"}));
  // Index 4096 is record 4097, the first of the second read; 4096 / 7 gives 585.
  EXPECT_EQ(seen[4096].path, "C:\\D\\ARC585.ZIP");
}

}  // namespace
}  // namespace morv
