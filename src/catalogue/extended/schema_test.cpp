#include "catalogue/extended/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "catalogue/extended/extended_catalogue.h"
#include "catalogue/extended/test_extended.h"

namespace morv {
namespace {

using testing_extended::ExtendedTest;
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
};

TEST_F(SchemaTest, NewDatabaseHasVersionThreeAndIsReadByTheShell) {
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  ASSERT_TRUE(catalogue.Close().ok());
  if (!testing_extended::HaveShell()) GTEST_SKIP() << "no sqlite3 shell";
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA user_version"), "3");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA application_id"), "1297044054");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(testing_extended::Shell(
                DbHost(), "SELECT name FROM sqlite_master WHERE type = \"table\" ORDER BY name"),
            "files\nrecords\nruns");
  EXPECT_EQ(testing_extended::Shell(DbHost(),
                                    "SELECT name FROM sqlite_master WHERE type = \"index\""
                                    " AND name NOT LIKE \"sqlite_%\" ORDER BY name"),
            "files_by_host_path\nfiles_by_run\nrecords_by_file");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA integrity_check"), "ok");
}

TEST_F(SchemaTest, ReopeningKeepsTheRowsAndTheVersion) {
  std::int64_t run_id = 0;
  {
    ExtendedCatalogue catalogue;
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
    ASSERT_TRUE(catalogue.BeginRun("T", run_id).ok());
    ASSERT_TRUE(catalogue.Close().ok());
  }
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  EXPECT_EQ(catalogue.commits(), 0);  // nothing to create or migrate
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), 3);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(reader.Bytes("SELECT options FROM runs"), "T");
}

TEST_F(SchemaTest, AVersionOneDatabaseIsMigratedKeepingItsRuns) {
  std::int64_t run_id = 0;
  {
    ExtendedCatalogue catalogue;
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
    ASSERT_TRUE(catalogue.BeginRun("T", run_id).ok());
    ASSERT_TRUE(catalogue.Close().ok());
  }
  MakeDatabase("ALTER TABLE runs DROP COLUMN records_before; PRAGMA user_version = 1;");
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  std::optional<RunOutcome> outcome;
  std::optional<std::int64_t> before;
  ASSERT_TRUE(catalogue.LatestRun(outcome, before).ok());
  EXPECT_EQ(outcome, RunOutcome::kRunning);
  EXPECT_FALSE(before.has_value());
  ASSERT_TRUE(catalogue.BeginRun("", run_id, 5).ok());
  ASSERT_TRUE(catalogue.LatestRun(outcome, before).ok());
  EXPECT_EQ(before, 5);
  ASSERT_TRUE(catalogue.Close().ok());
  EXPECT_EQ(Reader(DbHost()).Int("PRAGMA user_version"), 3);
}

TEST_F(SchemaTest, AVersionTwoDatabaseLosesTheIndexesByCrcAndNameOnly) {
  std::int64_t run_id = 0;
  {
    ExtendedCatalogue catalogue;
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
    ASSERT_TRUE(catalogue.BeginRun("T", run_id).ok());
    ASSERT_TRUE(catalogue.Close().ok());
  }
  MakeDatabase(
      "CREATE INDEX records_by_crc ON records (crc);"
      " CREATE INDEX records_by_name ON records (name_text COLLATE NOCASE);"
      " PRAGMA user_version = 2;");
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  ASSERT_TRUE(catalogue.Close().ok());
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), 3);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM runs"), 1);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM sqlite_master WHERE type = 'index'"
                       " AND name IN ('records_by_crc', 'records_by_name')"),
            0);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM sqlite_master WHERE name = 'records_by_file'"), 1);
}

TEST_F(SchemaTest, NewerVersionIsRefusedAndLeftAlone) {
  MakeDatabase(
      "PRAGMA application_id = 1297044054; PRAGMA user_version = 4;"
      " CREATE TABLE later (x);");
  ExtendedCatalogue catalogue;
  const Status status = ExtendedCatalogue::Open(DbDos(), catalogue);
  EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << status.ToString();
  EXPECT_EQ(status.file(), DbDos());
  EXPECT_EQ(status.message(),
            "made by a newer program (schema version 4; this program reads versions up to 3)");
  EXPECT_FALSE(catalogue.is_open());
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), 4);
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
  EXPECT_EQ(Reader(Host("morv.db")).Int("PRAGMA user_version"), 3);
}

}  // namespace
}  // namespace morv
