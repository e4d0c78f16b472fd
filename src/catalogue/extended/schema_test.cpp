#include "catalogue/extended/schema.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/extended/extended_catalogue.h"
#include "catalogue/extended/sqlite_statement.h"
#include "catalogue/extended/test_extended.h"

namespace morv {
namespace {

using extended::kSchemaVersion;
using extended::Statement;
using extended::StatementUse;
using testing_extended::ExtendedTest;
using testing_extended::MakeRecord;
using testing_extended::Reader;

// The bytes in hexadecimal digits, for an SQL BLOB literal.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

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

// The first commit of a new database (the first commit frame of its
// write-ahead log) already holds the current version and the application
// id: a reader never finds its tables at an older version, half made.
TEST_F(SchemaTest, ANewDatabaseIsMadeInOneCommit) {
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  const std::string wal = Read("MORV.DB-wal");
  ASSERT_GE(wal.size(), 32u);
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(wal[at + i]);
    return v;
  };
  const std::size_t page = be32(8);
  std::string page_one;
  bool committed = false;
  for (std::size_t at = 32; at + 24 + page <= wal.size() && !committed; at += 24 + page) {
    if (be32(at) == 1) page_one = wal.substr(at + 24, page);
    committed = be32(at + 4) != 0;  // the database's size after a commit
  }
  ASSERT_TRUE(committed);
  ASSERT_EQ(page_one.size(), page);
  auto field = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(page_one[at + i]);
    return v;
  };
  EXPECT_EQ(field(60), static_cast<std::uint32_t>(kSchemaVersion));  // user_version
  EXPECT_EQ(field(68), 0x4D4F5256u);                                 // application_id
  ASSERT_TRUE(catalogue.Close().ok());
}

TEST_F(SchemaTest, NewDatabaseHasTheCurrentVersionAndIsReadByTheShell) {
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  ASSERT_TRUE(catalogue.Close().ok());
  if (!testing_extended::HaveShell()) GTEST_SKIP() << "no sqlite3 shell";
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA user_version"), "5");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA application_id"), "1297044054");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(testing_extended::Shell(
                DbHost(), "SELECT name FROM sqlite_master WHERE type = \"table\" ORDER BY name"),
            "files\nrecord_spans\nrecords\nruns");
  EXPECT_EQ(testing_extended::Shell(DbHost(),
                                    "SELECT name FROM sqlite_master WHERE type = \"index\""
                                    " AND name NOT LIKE \"sqlite_%\" ORDER BY name"),
            "files_by_host_path\nfiles_by_run");
  EXPECT_EQ(
      testing_extended::Shell(DbHost(), "SELECT name FROM sqlite_master WHERE type = \"view\""),
      "host_files");
  EXPECT_EQ(testing_extended::Shell(DbHost(), "PRAGMA integrity_check"), "ok");
}

// host_files gives a host path as text exactly where its bytes are valid
// UTF-8, and NULL for every way bytes can fail to be.
TEST_F(SchemaTest, HostFilesGiveTextOnlyForValidUtf8) {
  ASSERT_NO_FATAL_FAILURE(MakeOneRun());
  struct Case {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"/coll/a.zip", true},
      {"/coll/\xC3\xA9t\xC3\xA9.zip", true},  // é
      {"/coll/\xE6\x97\xA5.zip", true},       // a CJK character
      {"/coll/\xF0\x9F\x98\x80.zip", true},   // beyond the BMP
      {"/coll/\xEF\xBF\xBD.zip", true},       // U+FFFD itself
      {"/coll/tab\there", true},              // a control character
      {"/coll/\x81\xE1.ZIP", false},          // code page 437
      {"/coll/\x80", false},                  // a stray continuation byte
      {"/coll/\xC3(", false},                 // a cut sequence
      {"/coll/\xE0\x80\x8F", false},          // overlong
      {"/coll/\xED\xA0\x80", false},          // a surrogate
      {"/coll/\xF4\x90\x80\x80", false},      // above U+10FFFF
      {"/coll/\xFF"
       "A",
       false},
  };
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbHost().c_str(), &db), SQLITE_OK);
    Statement insert;
    ASSERT_EQ(insert.Prepare(db,
                             "INSERT INTO files (host_path, dos_path, size, mtime_ns, kind,"
                             " run_id) VALUES (?1, ?1, 0, 0, 'plain', 1)",
                             false),
              SQLITE_OK);
    for (const Case& c : cases) {
      StatementUse use(insert);
      use.Blob(1, c.bytes);
      ASSERT_EQ(use.Step(), SQLITE_DONE) << c.bytes;
    }
    insert = Statement();
    sqlite3_close(db);
  }
  Reader reader(DbHost());
  for (const Case& c : cases) {
    const std::string where = std::string("SELECT count(*) FROM host_files WHERE host_path = x'") +
                              Hex(c.bytes) + "' AND ";
    EXPECT_EQ(reader.Int((where + "typeof(host_path_text) = 'text' AND CAST(host_path_text AS"
                                  " BLOB) = host_path")
                             .c_str()),
              c.valid ? 1 : 0)
        << c.bytes;
    EXPECT_EQ(reader.Int((where + "host_path_text IS NULL").c_str()), c.valid ? 0 : 1) << c.bytes;
  }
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

// A database of version 4 as the program of that version made it: its
// tables, indexes and view, and rows of each.
constexpr char kVersionFour[] = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT, options TEXT NOT NULL,
  files INTEGER NOT NULL DEFAULT 0, members INTEGER NOT NULL DEFAULT 0,
  pdupes INTEGER NOT NULL DEFAULT 0, unchanged_files INTEGER NOT NULL DEFAULT 0,
  changed_files INTEGER NOT NULL DEFAULT 0, new_files INTEGER NOT NULL DEFAULT 0,
  gone_files INTEGER NOT NULL DEFAULT 0,
  outcome TEXT NOT NULL DEFAULT 'running' CHECK (outcome IN
    ('running', 'finished', 'aborted', 'interrupted', 'failed')),
  records_before INTEGER);
CREATE TABLE files (
  id INTEGER PRIMARY KEY, host_path BLOB NOT NULL, dos_path BLOB NOT NULL,
  size INTEGER NOT NULL CHECK (size >= 0), mtime_ns INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('zip', 'sfx', 'plain')),
  outcome TEXT NOT NULL DEFAULT 'pending' CHECK (outcome IN
    ('pending', 'catalogued', 'damaged', 'test_failed', 'unreadable', 'skipped', 'incomplete')),
  first_record INTEGER, last_record INTEGER,
  run_id INTEGER NOT NULL REFERENCES runs (id),
  live INTEGER NOT NULL DEFAULT 1 CHECK (live IN (0, 1)),
  CHECK ((first_record IS NULL) = (last_record IS NULL)),
  CHECK (first_record <= last_record));
CREATE UNIQUE INDEX files_by_host_path ON files (host_path);
CREATE INDEX files_by_run ON files (run_id);
CREATE TABLE records (
  record_number INTEGER PRIMARY KEY CHECK (record_number >= 1),
  file_id INTEGER NOT NULL REFERENCES files (id),
  key BLOB CHECK (key IS NULL OR length(key) = 12),
  crc TEXT NOT NULL CHECK (length(crc) = 8),
  full_name BLOB NOT NULL, name_text TEXT NOT NULL,
  uncompressed_size INTEGER, compressed_size INTEGER, method INTEGER,
  nesting TEXT NOT NULL DEFAULT '',
  live INTEGER NOT NULL DEFAULT 1 CHECK (live IN (0, 1)));
CREATE TABLE record_spans (
  file_id INTEGER NOT NULL REFERENCES files (id),
  first_record INTEGER NOT NULL, last_record INTEGER NOT NULL,
  CHECK (first_record <= last_record),
  PRIMARY KEY (file_id, first_record)) WITHOUT ROWID;
CREATE VIEW host_files AS SELECT CAST(host_path AS TEXT) AS host_path_text,
  id, host_path, dos_path, size, mtime_ns, kind, outcome, first_record, last_record, run_id, live
  FROM files;
INSERT INTO runs (id, started, ended, options, files, members, outcome, records_before)
  VALUES (1, '2026-01-02T03:04:05.000Z', '2026-01-02T03:04:06.000Z', 'T', 3, 2, 'finished', 0);
INSERT INTO files VALUES
  (1, x'2F632F412E5A4950', x'435C412E5A4950', 100, 7, 'zip', 'catalogued', 1, 2, 1, 1),
  (2, x'2F632F422E41524A', x'435C422E41524A', 200, 8, 'plain', 'catalogued', 3, 3, 1, 1),
  (3, x'2F632F432E455845', x'435C432E455845', 300, 9, 'sfx', 'test_failed', NULL, NULL, 1, 0);
INSERT INTO records VALUES
  (1, 1, x'313131313131313130303031', '11111111', x'612F622E747874', 'a/b.txt', 5, 4, 8, '', 1),
  (2, 1, NULL, '22222222', x'632E747874', 'c.txt', 6, 6, 0, '["IN.ZIP"]', 1),
  (3, 2, x'333333333333333330303031', '33333333', x'422E41524A', 'B.ARJ', 200, NULL, NULL, '', 0);
INSERT INTO record_spans VALUES (1, 1, 2), (2, 3, 3);
PRAGMA application_id = 1297044054;
PRAGMA user_version = 4;
)sql";

// Every row of the four tables, as text, in a fixed order.
constexpr char kAllRows[] =
    "SELECT group_concat(r, '|') FROM ("
    " SELECT id || ',' || options || ',' || outcome || ',' || records_before AS r FROM runs"
    " UNION ALL SELECT id || ',' || hex(host_path) || ',' || hex(dos_path) || ',' || size || ','"
    "  || mtime_ns || ',' || kind || ',' || outcome || ',' || ifnull(first_record, '-') || ','"
    "  || ifnull(last_record, '-') || ',' || run_id || ',' || live FROM files"
    " UNION ALL SELECT record_number || ',' || file_id || ',' || ifnull(hex(key), '-') || ','"
    "  || crc || ',' || name_text || ',' || ifnull(method, '-') || ',' || nesting || ',' || live"
    "  FROM records"
    " UNION ALL SELECT file_id || ':' || first_record || '-' || last_record FROM record_spans)";

// Version 4 to 5: files is rebuilt with the wider CHECK of its kind; every
// row of every table stays, ids and all, the records still reach their
// files, and the indexes and the view are there again.
TEST_F(SchemaTest, AVersionFourDatabaseTakesTheFormatsKeepingEveryRow) {
  MakeDatabase(kVersionFour);
  const std::string before = Reader(DbHost()).Bytes(kAllRows);
  ASSERT_NE(before, "<none>");
  ExtendedCatalogue catalogue;
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue).ok());
  ASSERT_TRUE(catalogue.Close().ok());
  {
    Reader reader(DbHost());
    EXPECT_EQ(reader.Int("PRAGMA user_version"), kSchemaVersion);
    EXPECT_EQ(reader.Bytes(kAllRows), before);
    EXPECT_EQ(reader.Int("SELECT count(*) FROM pragma_foreign_key_check"), 0);
    EXPECT_EQ(reader.Int("SELECT count(*) FROM records r JOIN files f ON f.id = r.file_id"), 3);
    EXPECT_EQ(reader.Bytes("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
                           " WHERE tbl_name = 'files' AND type IN ('index', 'view')"
                           " AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
              "files_by_host_path,files_by_run");
    EXPECT_EQ(reader.Int("SELECT count(*) FROM host_files WHERE host_path_text = '/c/A.ZIP'"), 1);
    EXPECT_EQ(reader.Bytes("PRAGMA integrity_check"), "ok");
  }
  // The CHECK now takes the formats and still refuses what no kind is.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(DbHost().c_str(), &db), SQLITE_OK);
  for (const char* kind : {"arj", "lzh", "rar", "rar5", "7z", "arc", "zoo", "cab", "gzip", "tar"}) {
    FileKind parsed = FileKind::kPlain;
    EXPECT_TRUE(ParseFileKind(kind, parsed)) << kind;
    EXPECT_EQ(FileKindText(parsed), kind);
    const std::string sql = std::string("UPDATE files SET kind = '") + kind + "' WHERE id = 2";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << kind;
  }
  EXPECT_EQ(
      sqlite3_exec(db, "UPDATE files SET kind = 'lha' WHERE id = 2", nullptr, nullptr, nullptr),
      SQLITE_CONSTRAINT);
  sqlite3_close(db);
}

TEST_F(SchemaTest, NewerVersionIsRefusedAndLeftAlone) {
  MakeDatabase(
      "PRAGMA application_id = 1297044054; PRAGMA user_version = 6;"
      " CREATE TABLE later (x);");
  ExtendedCatalogue catalogue;
  const Status status = ExtendedCatalogue::Open(DbDos(), catalogue);
  EXPECT_TRUE(status.Is(Status::Code::kCorruption)) << status.ToString();
  EXPECT_EQ(status.file(), DbDos());
  EXPECT_EQ(status.message(),
            "made by a newer program (schema version 6; this program reads versions up to 5)");
  EXPECT_FALSE(catalogue.is_open());
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("PRAGMA user_version"), 6);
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
