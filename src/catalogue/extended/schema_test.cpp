#include "catalogue/extended/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "catalogue/extended/extended_catalogue.h"
#include "catalogue/extended/test_extended.h"

namespace morv {
namespace {

using extended::kSchemaVersion;
using testing_extended::ExtendedTest;
using testing_extended::MakeRecord;
using testing_extended::Reader;

class SchemaTest : public ExtendedTest {
 protected:
  // Makes a database file with the given statements, outside the catalogue.
  void MakeDatabase(const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbHost().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // A database of the current version holding one run with options "T".
  void MakeOneRun() {
    ExtendedCatalogue catalogue;
    std::int64_t run_id = 0;
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
    ASSERT_TRUE(catalogue.BeginRun("T", run_id).ok());
    ASSERT_TRUE(catalogue.Close().ok());
  }
};

// What turns a database of version 4 back into the shape versions 1 to 3
// had (their user_version set after it).
constexpr char kBeforeSpans[] =
    "DROP TABLE record_spans; CREATE INDEX records_by_file ON records (file_id, live);";

TEST_F(SchemaTest, NewDatabaseHasTheCurrentVersionAndIsReadByTheShell) {
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  ASSERT_TRUE(catalogue.Close().ok());
  if (!testing_extended::HaveShell()) GTEST_SKIP() << "no sqlite3 shell";
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA user_version"), "4");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA application_id"), "1297044054");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(testing_extended::Shell(
                DbHost(), "SELECT name FROM sqlite_master WHERE type = \"table\" ORDER BY name"),
            "files\nrecord_spans\nrecords\nruns");
  EXPECT_EQ(testing_extended::Shell(DbHost(),
                                    "SELECT name FROM sqlite_master WHERE type = \"index\""
                                    " AND name NOT LIKE \"sqlite_%\" ORDER BY name"),
            "files_by_host_path\nfiles_by_run");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA integrity_check"), "ok");
}

TEST_F(SchemaTest, ReopeningKeepsTheRowsAndTheVersion) {
  ASSERT_NO_FATAL_FAILURE(MakeOneRun());
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  EXPECT_EQ(catalogue.commits(), 0);  // nothing to create or migrate
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(reader.Bytes("SELECT options FROM runs"), "T");
}

TEST_F(SchemaTest, AVersionOneDatabaseIsMigratedKeepingItsRuns) {
  ASSERT_NO_FATAL_FAILURE(MakeOneRun());
  MakeDatabase((std::string(kBeforeSpans) +
                " ALTER TABLE runs DROP COLUMN records_before; PRAGMA user_version = 1;")
                   .c_str());
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  std::optional<RunOutcome> outcome;
  std::optional<std::int64_t> before;
  ASSERT_TRUE(catalogue.LatestRun(outcome, before).ok());
  EXPECT_EQ(outcome, RunOutcome::kRunning);
  EXPECT_FALSE(before.has_value());
  std::int64_t run_id = 0;
  ASSERT_TRUE(catalogue.BeginRun("", run_id, 5).ok());
  ASSERT_TRUE(catalogue.LatestRun(outcome, before).ok());
  EXPECT_EQ(before, 5);
  ASSERT_TRUE(catalogue.Close().ok());
  EXPECT_EQ(Reader(DbHost()).Int("PRAGMA user_version"), kSchemaVersion);
}

TEST_F(SchemaTest, AVersionTwoDatabaseLosesTheIndexesByCrcAndName) {
  ASSERT_NO_FATAL_FAILURE(MakeOneRun());
  MakeDatabase((std::string(kBeforeSpans) +
                " CREATE INDEX records_by_crc ON records (crc);"
                " CREATE INDEX records_by_name ON records (name_text COLLATE NOCASE);"
                " PRAGMA user_version = 2;")
                   .c_str());
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  ASSERT_TRUE(catalogue.Close().ok());
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                       " AND name IN ('records_by_crc', 'records_by_name')"),
            0);
}

// A version 3 database: record_spans made from its records, and the index
// by file dropped.
TEST_F(SchemaTest, AVersionThreeDatabaseGetsTheSpansOfItsRecords) {
  std::string spans;
  {
    ExtendedCatalogue catalogue;
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
    std::int64_t run_id = 0, a = 0, b = 0, again = 0;
    bool renewed = false;
    ASSERT_TRUE(catalogue.BeginRun("", run_id).ok());
    ASSERT_TRUE(catalogue.BeginFile(testing_extended::MakeFile("/c/a.zip"), a).ok());
    for (const int n : {1, 2, 3}) ASSERT_TRUE(catalogue.AddRecord(a, MakeRecord(n)).ok());
    ASSERT_TRUE(catalogue.BeginFile(testing_extended::MakeFile("/c/b.zip"), b).ok());
    for (const int n : {4, 5}) ASSERT_TRUE(catalogue.AddRecord(b, MakeRecord(n)).ok());
    ASSERT_TRUE(
        catalogue.BeginOrRenewFile(testing_extended::MakeFile("/c/a.zip"), again, renewed).ok());
    for (const int n : {6, 8}) ASSERT_TRUE(catalogue.AddRecord(a, MakeRecord(n)).ok());
    ASSERT_TRUE(catalogue.Close().ok());
    spans = Reader(DbHost()).Bytes(testing_extended::kSpansSql);
    ASSERT_EQ(spans, "1:1-3 2:4-5 1:6-6 1:8-8");
  }
  MakeDatabase((std::string(kBeforeSpans) + " PRAGMA user_version = 3;").c_str());
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  std::vector<RecordKey> retired;
  ASSERT_TRUE(catalogue.RetireFile(1, retired).ok());
  EXPECT_EQ(retired.size(), 5u);
  ASSERT_TRUE(catalogue.Close().ok());
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(reader.Bytes(testing_extended::kSpansSql), spans);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM sqlite_master WHERE name = 'records_by_file'"), 0);
}

TEST_F(SchemaTest, NewerVersionIsRefusedAndLeftAlone) {
  MakeDatabase(
      "PRAGMA application_id = 1297044054; PRAGMA user_version = 5;"
      " CREATE TABLE later (x);");
  ExtendedCatalogue catalogue;
  const Status status = ExtendedCatalogue::Open(DbDos(), catalogue);
  EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << status.ToString();
  EXPECT_EQ(status.file(), DbDos());
  EXPECT_EQ(status.message(),
            "made by a newer program (schema version 5; this program reads versions up to 4)");
  EXPECT_FALSE(catalogue.is_open());
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), 5);
  EXPECT_EQ(reader.Bytes("PRAGMA journal_mode"), "delete");  // not switched to WAL
  EXPECT_EQ(reader.Int("SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(SchemaTest, TablesWithoutVersionAreRefused) {
  MakeDatabase("CREATE TABLE other (x);");
  ExtendedCatalogue catalogue;
  const Status status = ExtendedCatalogue::Open(DbDos(), catalogue);
  EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << status.ToString();
  EXPECT_EQ(status.message(), "not an extended catalogue (tables without a version)");
  EXPECT_EQ(Reader(DbHost()).Int("SELECT count(*) FROM sqlite_master"), 1);
}

TEST_F(SchemaTest, AnotherApplicationIdIsRefused) {
  MakeDatabase("PRAGMA application_id = 7; PRAGMA user_version = 1;");
  ExtendedCatalogue catalogue;
  const Status status = ExtendedCatalogue::Open(DbDos(), catalogue);
  EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << status.ToString();
  EXPECT_EQ(status.message(), "not an extended catalogue (another application id)");
}

TEST_F(SchemaTest, AFileThatIsNoDatabaseIsCorruption) {
  Write("MORV.DB", std::string(4096, 'x'));
  ExtendedCatalogue catalogue;
  const Status status = ExtendedCatalogue::Open(DbDos(), catalogue);
  EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << status.ToString();
  EXPECT_EQ(Read("MORV.DB"), std::string(4096, 'x'));
}

TEST_F(SchemaTest, AMissingDirectoryIsAnIoError) {
  ExtendedCatalogue catalogue;
  const Status status = ExtendedCatalogue::Open(Dos("NODIR\\MORV.DB"), catalogue);
  EXPECT_TRUE(status.Is(Status::Code::kIoError)) << status.ToString();
  EXPECT_FALSE(Exists("NODIR"));
}

TEST_F(SchemaTest, TheNameIsLookedUpWithoutRegardToCase) {
  Write("morv.db", "");
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  ASSERT_TRUE(catalogue.Close().ok());
  EXPECT_FALSE(Exists("MORV.DB"));
  EXPECT_EQ(Reader(Host("morv.db")).Int("PRAGMA user_version"), kSchemaVersion);
}

}  // namespace
}  // namespace morv
