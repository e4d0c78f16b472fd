#include "catalogue/record_details.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "catalogue/btree/test_support.h"
#include "catalogue/extended/schema.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

static_assert(kDetailsSchemaVersion == extended::kSchemaVersion,
              "the reader of details knows the schema the writer writes");
static_assert(kDetailsApplicationId == extended::kApplicationId);

class RecordDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeTempDir("record-details-test"); }
  void TearDown() override {
    if (db_) sqlite3_close(db_);
    fs::remove_all(dir_);
  }

  CataloguePaths Paths() const {
    return CataloguePaths::InDirectory(DosPathFromHost(dir_.string()));
  }
  std::string DbPath() const { return (dir_ / "MORV.DB").string(); }

  // MORV.DB with the writer's schema and records 1, 2 and 5 (5 without a
  // size, its name holding a NUL and a byte that is not UTF-8).
  void MakeDatabase() {
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db_), SQLITE_OK);
    ASSERT_TRUE(extended::PrepareSchema(db_, DbPath()).ok());
    Exec(
        "INSERT INTO runs (id, started, options) VALUES (1, 'x', '');"
        "INSERT INTO files (id, host_path, dos_path, size, mtime_ns, kind, run_id) "
        "VALUES (1, x'2F41', x'5C41', 10, 0, 'zip', 1);"
        "INSERT INTO records (record_number, file_id, crc, full_name, name_text, "
        "uncompressed_size) VALUES (1, 1, '0000000A', 'DOCS/README.TXT', 'DOCS/README.TXT', 100),"
        "(2, 1, '0000000B', 'B', 'B', 0),"
        "(5, 1, '0000000C', x'4100E1', 'A?', NULL);");
  }
  void Exec(const char* sql) {
    ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
  }

  fs::path dir_;
  sqlite3* db_ = nullptr;
};

TEST_F(RecordDetailsTest, ACatalogueWithoutTheDatabaseKnowsNoRecord) {
  std::string note = "old";
  auto details = OpenRecordDetails(Paths(), &note);
  EXPECT_FALSE(details->Available());
  RecordDetail d;
  EXPECT_FALSE(details->Lookup(1, &d));
  EXPECT_EQ(note, "");
}

TEST_F(RecordDetailsTest, RecordsAreFoundInAnyOrder) {
  MakeDatabase();
  std::string note;
  auto details = OpenRecordDetails(Paths(), &note);
  EXPECT_EQ(note, "");
  ASSERT_TRUE(details->Available());
  RecordDetail d;
  for (std::int32_t n : {1, 2, 5, 2, 1, 5, 5}) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(details->Lookup(n, &d));
    if (n == 1) {
      EXPECT_EQ(d.FullName, "DOCS/README.TXT");
      EXPECT_EQ(d.Size, 100u);
      EXPECT_EQ(d.Crc, "0000000A");
    } else if (n == 2) {
      EXPECT_EQ(d.FullName, "B");
      EXPECT_EQ(d.Size, 0u);
    } else {
      EXPECT_EQ(d.FullName, std::string("A\0\xE1", 3));
      EXPECT_EQ(d.Size, std::nullopt);
    }
  }
  // Records without a row are unknown, and leave the detail as it was.
  for (std::int32_t n : {3, 4, 6, 0, -1, 1000000}) {
    d.FullName = "kept";
    EXPECT_FALSE(details->Lookup(n, &d)) << n;
    EXPECT_EQ(d.FullName, "kept");
  }
  ASSERT_TRUE(details->Lookup(1, &d));
  EXPECT_EQ(d.Size, 100u);
}

TEST_F(RecordDetailsTest, ForEachVisitsTheRowsInRecordOrder) {
  MakeDatabase();
  auto details = OpenRecordDetails(Paths());
  RecordDetail d;
  ASSERT_TRUE(details->Lookup(2, &d));  // a lookup's place is its own
  std::vector<std::pair<std::int32_t, std::string>> seen;
  EXPECT_TRUE(details->ForEach([&](std::int32_t n, const RecordDetail& detail) {
    seen.emplace_back(n, detail.Crc);
    return true;
  }));
  EXPECT_EQ(seen, (std::vector<std::pair<std::int32_t, std::string>>{
                      {1, "0000000A"}, {2, "0000000B"}, {5, "0000000C"}}));
  ASSERT_TRUE(details->Lookup(5, &d));
  EXPECT_EQ(d.Crc, "0000000C");
  int visits = 0;
  EXPECT_FALSE(details->ForEach([&](std::int32_t, const RecordDetail&) { return ++visits < 2; }));
  EXPECT_EQ(visits, 2);
  EXPECT_TRUE(NoRecordDetails().ForEach([](std::int32_t, const RecordDetail&) { return false; }));
}

TEST_F(RecordDetailsTest, ReadsWhileAWriterHoldsATransaction) {
  MakeDatabase();
  Exec(
      "BEGIN IMMEDIATE; INSERT INTO records (record_number, file_id, crc, full_name, "
      "name_text) VALUES (6, 1, '0000000D', 'D', 'D');");
  auto details = OpenRecordDetails(Paths());
  RecordDetail d;
  EXPECT_TRUE(details->Lookup(5, &d));
  EXPECT_FALSE(details->Lookup(6, &d));  // not committed
  Exec("COMMIT");
  EXPECT_TRUE(OpenRecordDetails(Paths())->Lookup(6, &d));
}

TEST_F(RecordDetailsTest, ANewerSchemaIsNotReadAndSaysSo) {
  MakeDatabase();
  Exec("PRAGMA user_version = 6");
  std::string note;
  auto details = OpenRecordDetails(Paths(), &note);
  EXPECT_FALSE(details->Available());
  EXPECT_NE(note.find("MORV.DB: made by a newer program (schema version 6; this program reads "
                      "versions up to 5); full names and sizes are not used"),
            std::string::npos)
      << note;
}

TEST_F(RecordDetailsTest, ADatabaseBeingCreatedIsPassedOverWithoutANote) {
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db_), SQLITE_OK);
  Exec("PRAGMA journal_mode = WAL");  // a file without tables yet
  std::string note = "old";
  EXPECT_FALSE(OpenRecordDetails(Paths(), &note)->Available());
  EXPECT_EQ(note, "");
  sqlite3_close(db_);
  db_ = nullptr;
  fs::remove(DbPath());
  std::fclose(std::fopen(DbPath().c_str(), "wb"));  // created, nothing written yet
  EXPECT_FALSE(OpenRecordDetails(Paths(), &note)->Available());
  EXPECT_EQ(note, "");
}

TEST_F(RecordDetailsTest, AnotherDatabaseIsNotRead) {
  ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db_), SQLITE_OK);
  Exec("CREATE TABLE records (x); PRAGMA user_version = 2;");
  std::string note;
  EXPECT_FALSE(OpenRecordDetails(Paths(), &note)->Available());
  EXPECT_NE(note.find("not an extended catalogue"), std::string::npos) << note;
  sqlite3_close(db_);
  db_ = nullptr;
  fs::remove(DbPath());
  {
    std::FILE* f = std::fopen(DbPath().c_str(), "wb");
    std::fputs("this is not a database, but long enough to be looked at as one......", f);
    std::fclose(f);
  }
  EXPECT_FALSE(OpenRecordDetails(Paths(), &note)->Available());
  EXPECT_NE(note.find("full names and sizes are not used"), std::string::npos) << note;
}

}  // namespace
}  // namespace morv
