// "MORV.DB", schema version 5 (PRAGMA user_version = 5, PRAGMA
// application_id = 0x4D4F5256, "MORV").
//
// An SQLite 3 database in the catalogue directory beside MORV.NDX, MORV.DAT
// and MORV.PTH. Those three files stay the catalogue other programs read;
// this database adds what they cannot hold and is needed to bring the
// catalogue up to date: the host file behind every record, its size and
// modification time, every member's full stored name, sizes and method,
// and one row per build run. It is written in WAL journal mode (so that a
// lookup reading it during a build run neither blocks the run nor sees a
// half-written batch) with synchronous FULL (a commit is on disk when it
// returns); the CHECKs and foreign keys are declared for every writer,
// and this program keeps them itself before it writes its values. Tables are not
// STRICT, so that any SQLite of any recent version reads them.
//
// Conventions: byte strings (host paths, DOS paths, stored member names) are
// BLOBs holding the bytes exactly as they are on disk or in the archive,
// whatever their encoding; *_text columns hold the same as UTF-8 text (valid
// UTF-8 as it is, otherwise each byte from 80h as its code page 437
// character). Times are UTC texts "YYYY-MM-DDTHH:MM:SS.sssZ". Flags are
// 0 or 1. Record numbers are those of MORV.DAT (from 1).
//
// runs: one row per build run.
//   id               INTEGER PRIMARY KEY  the run number, from 1
//   started          TEXT NOT NULL        when the run began
//   ended            TEXT                 when it ended; NULL while running
//                                         and for a run found interrupted
//   options          TEXT NOT NULL        the run's option words ("T", "")
//   files, members, pdupes  INTEGER       the run's counters of those names
//   unchanged_files, changed_files, new_files, gone_files  INTEGER
//                                         host files found unchanged since
//                                         the last run, changed, new, and
//                                         gone (retired); 0 in a full run
//   outcome          TEXT NOT NULL        'running', 'finished', 'aborted'
//                                         (F10), 'interrupted' (a signal,
//                                         or a crash found on the next open)
//                                         or 'failed' (an index or file
//                                         error ended it)
//   records_before   INTEGER              the records MORV.DAT held when
//                                         the run began (version 2; NULL
//                                         for runs of version 1): records
//                                         above it without a row are the
//                                         run's own, lost with a batch it
//                                         did not commit
//
// files: one row per catalogued host file, live or retired.
//   id               INTEGER PRIMARY KEY
//   host_path        BLOB NOT NULL        the host path, bytes; unique
//   dos_path         BLOB NOT NULL        the path as MORV.PTH stores it
//   size             INTEGER NOT NULL     bytes, when catalogued
//   mtime_ns         INTEGER NOT NULL     modification time, ns since 1970
//   kind             TEXT NOT NULL        'zip' (a ZIP archive), 'sfx' (a
//                                         self-extracting ZIP program),
//                                         'plain' (no archive), or the
//                                         format of an archive of another
//                                         format the file holds (version
//                                         5; a program in front of it
//                                         too): 'arj', 'lzh', 'rar' (1.5
//                                         to 4), 'rar5', '7z', 'arc' (ARC
//                                         and PAK), 'zoo', 'cab', 'gzip'
//                                         (a .tar.gz too), 'tar'
//   outcome          TEXT NOT NULL        'pending' (being catalogued),
//                                         'catalogued', 'damaged' (the
//                                         listing failed), 'test_failed',
//                                         'unreadable', 'skipped', or
//                                         'incomplete' (set by the repair
//                                         after a crash: catalogue it again)
//   first_record, last_record  INTEGER    the lowest and highest number of
//                                         the file's live records; both
//                                         NULL when it has none
//   run_id           INTEGER NOT NULL     the run that catalogued it
//   live             INTEGER NOT NULL     1 while its records are indexed;
//                                         0 once retired (changed or gone).
//                                         A retired row is reused, id and
//                                         all, when its host path is
//                                         catalogued again.
//
// records: one row per record of MORV.DAT written with this database.
//   record_number    INTEGER PRIMARY KEY  the MORV.DAT record number
//   file_id          INTEGER NOT NULL     files.id of its host file
//   key              BLOB                 its 12-byte MORV.NDX key (CRC
//                                         text + 4-digit suffix); NULL when
//                                         the record got no key
//   crc              TEXT NOT NULL        8 upper-case hexadecimal digits
//   full_name        BLOB NOT NULL        the member's stored name with its
//                                         folders (a plain file: its name)
//   name_text        TEXT NOT NULL        full_name as text
//   uncompressed_size, compressed_size  INTEGER  NULL when unknown
//   method           INTEGER              the ZIP compression method; NULL
//                                         for a plain file
//   nesting          TEXT NOT NULL        '' for a member of the host file
//                                         itself; for a member of a nested
//                                         archive a JSON array of the names
//                                         (as text) of the archives holding
//                                         it, outermost first
//   live             INTEGER NOT NULL     1 while its key is in MORV.NDX; 0
//                                         once retired (the record stays in
//                                         MORV.DAT, unreachable)
//
// record_spans: where each file's records lie (version 4), one row per run
// of consecutive record numbers a host file added.
//   file_id          INTEGER NOT NULL     files.id of the records' file
//   first_record, last_record  INTEGER NOT NULL  the run's lowest and
//                                         highest record number; every
//                                         records row between them is the
//                                         file's, live or not
//   PRIMARY KEY (file_id, first_record), WITHOUT ROWID
// Every records row lies in exactly one span of its file. A file catalogued
// once has one span; one met again by a run without --update, or
// catalogued again after its row was retired, has one more each time. The
// records of a file are found through its spans by record number.
//
// View host_files: every column of files, with host_path_text in front,
// the host path as TEXT where its bytes are valid UTF-8 (every character
// decodes to a scalar value that encodes back to the same bytes: no stray
// continuation byte, no cut, overlong or surrogate sequence, nothing above
// U+10FFFF) and NULL where they are not, for tools that want text (JSON,
// a language's SQLite module) and cannot take the bytes of a BLOB as they
// come. A view changes no table and no row, so it is no new version: every
// writer that knows it creates it when it is missing; readers of version 4
// without it use files.
//
// Version 5 widened the CHECK of files.kind by the formats other than
// ZIP. SQLite cannot alter a CHECK: the table is made anew under another
// name, its rows copied (ids and all), the old one dropped and the new one
// renamed, with foreign keys off for the step (the records and spans keep
// their file ids) and checked before its transaction commits. Indexes a
// user added to files are not made again.
//
// Indexes: files_by_host_path (unique), files_by_run. A run that starts
// the database leaves files_by_run out while it writes (no run reads it)
// and makes it at its end; an open that finds it missing (that run was
// stopped) makes it. Version 3 dropped
// records_by_crc and records_by_name of versions 1 and 2: no program of
// the catalogue reads them (MORV.NDX is the index by CRC), and keeping them
// up to date cost every run more than all the other writes of a row
// together, since CRCs and names come in no order. Version 4 replaced
// records_by_file (file_id, live) by record_spans, which a run writes once
// a file instead of once a record: that index alone was a fifth of a full
// run's time. A user who queries by name often can create an index; runs
// keep it.
#include "catalogue/extended/schema.h"

#include <string>

#include "catalogue/extended/sqlite_statement.h"

namespace morv::extended {
namespace {

// The tables a new database starts from: those of version 1, but for the
// CHECK of files.kind, which already takes the kinds of version 5 (so
// that a new database is not rebuilt on its way there).
constexpr const char kSchemaVersion1[] = R"sql(
CREATE TABLE runs (
  id              INTEGER PRIMARY KEY,
  started         TEXT NOT NULL,
  ended           TEXT,
  options         TEXT NOT NULL,
  files           INTEGER NOT NULL DEFAULT 0,
  members         INTEGER NOT NULL DEFAULT 0,
  pdupes          INTEGER NOT NULL DEFAULT 0,
  unchanged_files INTEGER NOT NULL DEFAULT 0,
  changed_files   INTEGER NOT NULL DEFAULT 0,
  new_files       INTEGER NOT NULL DEFAULT 0,
  gone_files      INTEGER NOT NULL DEFAULT 0,
  outcome         TEXT NOT NULL DEFAULT 'running' CHECK (outcome IN
                    ('running', 'finished', 'aborted', 'interrupted', 'failed'))
);
CREATE TABLE files (
  id           INTEGER PRIMARY KEY,
  host_path    BLOB NOT NULL,
  dos_path     BLOB NOT NULL,
  size         INTEGER NOT NULL CHECK (size >= 0),
  mtime_ns     INTEGER NOT NULL,
  kind         TEXT NOT NULL CHECK (kind IN ('zip', 'sfx', 'plain', 'arj', 'lzh', 'rar',
                 'rar5', '7z', 'arc', 'zoo', 'cab', 'gzip', 'tar')),
  outcome      TEXT NOT NULL DEFAULT 'pending' CHECK (outcome IN
                 ('pending', 'catalogued', 'damaged', 'test_failed',
                  'unreadable', 'skipped', 'incomplete')),
  first_record INTEGER,
  last_record  INTEGER,
  run_id       INTEGER NOT NULL REFERENCES runs (id),
  live         INTEGER NOT NULL DEFAULT 1 CHECK (live IN (0, 1)),
  CHECK ((first_record IS NULL) = (last_record IS NULL)),
  CHECK (first_record <= last_record)
);
CREATE UNIQUE INDEX files_by_host_path ON files (host_path);
CREATE INDEX files_by_run ON files (run_id);
CREATE TABLE records (
  record_number     INTEGER PRIMARY KEY CHECK (record_number >= 1),
  file_id           INTEGER NOT NULL REFERENCES files (id),
  key               BLOB CHECK (key IS NULL OR length(key) = 12),
  crc               TEXT NOT NULL CHECK (length(crc) = 8),
  full_name         BLOB NOT NULL,
  name_text         TEXT NOT NULL,
  uncompressed_size INTEGER,
  compressed_size   INTEGER,
  method            INTEGER,
  nesting           TEXT NOT NULL DEFAULT '',
  live              INTEGER NOT NULL DEFAULT 1 CHECK (live IN (0, 1))
);
CREATE INDEX records_by_file ON records (file_id, live);
CREATE INDEX records_by_crc ON records (crc);
CREATE INDEX records_by_name ON records (name_text COLLATE NOCASE);
PRAGMA application_id = 1297044054;
)sql";
static_assert(kApplicationId == 1297044054, "the schema text names the id");

Status Exec(sqlite3* db, const char* sql, std::string_view file, std::string_view what) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::OK() : SqliteStatus(db, rc, file, what);
}

// The single integer a query (or pragma) yields.
Status QueryInt(sqlite3* db, const char* sql, std::string_view file, std::int64_t& value) {
  Statement statement;
  int rc = statement.Prepare(db, sql, false);
  if (rc == SQLITE_OK) {
    StatementUse use(statement);
    rc = use.Step();
    if (rc == SQLITE_ROW) {
      value = use.ColumnInt(0);
      return Status::OK();
    }
  }
  return SqliteStatus(db, rc, file, "cannot read the schema");
}

Status CreateVersion1(sqlite3* db, std::string_view file) {
  return Exec(db, kSchemaVersion1, file, "cannot create the tables");
}

// Version 2: where each run began in MORV.DAT.
Status AddRecordsBefore(sqlite3* db, std::string_view file) {
  return Exec(db, "ALTER TABLE runs ADD COLUMN records_before INTEGER", file,
              "cannot add runs.records_before");
}

// Version 3: the indexes by CRC and by name go (see the header comment).
Status DropLookupIndexes(sqlite3* db, std::string_view file) {
  return Exec(db,
              "DROP INDEX IF EXISTS records_by_crc;"
              " DROP INDEX IF EXISTS records_by_name;",
              file, "cannot drop the indexes by CRC and name");
}

// Version 4: record_spans, made from the records, replaces records_by_file.
// A span is a run of record numbers without a gap in its file's sequence.
Status AddRecordSpans(sqlite3* db, std::string_view file) {
  return Exec(db,
              "CREATE TABLE record_spans ("
              " file_id INTEGER NOT NULL REFERENCES files (id),"
              " first_record INTEGER NOT NULL,"
              " last_record INTEGER NOT NULL,"
              " CHECK (first_record <= last_record),"
              " PRIMARY KEY (file_id, first_record)) WITHOUT ROWID;"
              " INSERT INTO record_spans (file_id, first_record, last_record)"
              " SELECT file_id, min(record_number), max(record_number) FROM"
              " (SELECT file_id, record_number, record_number - row_number()"
              " OVER (PARTITION BY file_id ORDER BY record_number) AS run FROM records)"
              " GROUP BY file_id, run;"
              " DROP INDEX IF EXISTS records_by_file;",
              file, "cannot add the record spans");
}

// Version 5: files.kind takes the formats other than ZIP (the header
// comment says how the table is rebuilt). The view over files goes with
// the old table; AddViews makes it again.
Status WidenFileKinds(sqlite3* db, std::string_view file) {
  std::int64_t wide = 0;
  MORV_RETURN_IF_ERROR(QueryInt(db,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                                " AND name = 'files' AND sql LIKE '%''arj''%'",
                                file, wide));
  if (wide != 0) return Status::OK();  // made so (a new database)
  MORV_RETURN_IF_ERROR(Exec(db,
                            "DROP VIEW IF EXISTS host_files;"
                            " CREATE TABLE files_v5 ("
                            " id INTEGER PRIMARY KEY,"
                            " host_path BLOB NOT NULL,"
                            " dos_path BLOB NOT NULL,"
                            " size INTEGER NOT NULL CHECK (size >= 0),"
                            " mtime_ns INTEGER NOT NULL,"
                            " kind TEXT NOT NULL CHECK (kind IN ('zip', 'sfx', 'plain', 'arj',"
                            " 'lzh', 'rar', 'rar5', '7z', 'arc', 'zoo', 'cab', 'gzip', 'tar')),"
                            " outcome TEXT NOT NULL DEFAULT 'pending' CHECK (outcome IN"
                            " ('pending', 'catalogued', 'damaged', 'test_failed',"
                            " 'unreadable', 'skipped', 'incomplete')),"
                            " first_record INTEGER,"
                            " last_record INTEGER,"
                            " run_id INTEGER NOT NULL REFERENCES runs (id),"
                            " live INTEGER NOT NULL DEFAULT 1 CHECK (live IN (0, 1)),"
                            " CHECK ((first_record IS NULL) = (last_record IS NULL)),"
                            " CHECK (first_record <= last_record));"
                            " INSERT INTO files_v5 (id, host_path, dos_path, size, mtime_ns, kind,"
                            " outcome, first_record, last_record, run_id, live)"
                            " SELECT id, host_path, dos_path, size, mtime_ns, kind, outcome,"
                            " first_record, last_record, run_id, live FROM files;"
                            " DROP TABLE files;"
                            " ALTER TABLE files_v5 RENAME TO files;"
                            " CREATE UNIQUE INDEX files_by_host_path ON files (host_path);"
                            " CREATE INDEX files_by_run ON files (run_id);",
                            file, "cannot widen files.kind"));
  std::int64_t broken = 0;
  MORV_RETURN_IF_ERROR(QueryInt(db, "SELECT count(*) FROM pragma_foreign_key_check", file, broken));
  if (broken != 0) return Status::Corruption(file, "file ids lost while widening files.kind");
  return Status::OK();
}

// Migration i brings a database of version i to version i + 1. A later
// schema appends its step here; a step runs inside the transaction that
// also sets the new user_version.
using MigrationStep = Status (*)(sqlite3* db, std::string_view file);
constexpr MigrationStep kMigrations[kSchemaVersion] = {
    CreateVersion1, AddRecordsBefore, DropLookupIndexes, AddRecordSpans, WidenFileKinds};

// The view host_files (see the header comment). A path of printable ASCII
// alone is taken at once; any other is walked character by character.
constexpr const char kHostFilesView[] = R"sql(
CREATE VIEW host_files AS SELECT
  CASE WHEN NOT CAST(host_path AS TEXT) GLOB '*[^ -~]*' OR NOT EXISTS (
    WITH RECURSIVE at(i) AS (
      SELECT 1 UNION ALL SELECT i + 1 FROM at WHERE i < length(CAST(host_path AS TEXT)))
    SELECT 1 FROM at
    WHERE unicode(substr(CAST(host_path AS TEXT), i, 1)) > 1114111
       OR CAST(char(unicode(substr(CAST(host_path AS TEXT), i, 1))) AS BLOB)
          IS NOT CAST(substr(CAST(host_path AS TEXT), i, 1) AS BLOB))
  THEN CAST(host_path AS TEXT) END AS host_path_text,
  id, host_path, dos_path, size, mtime_ns, kind, outcome, first_record, last_record, run_id, live
FROM files
)sql";

// Creates the view host_files when the database does not have it yet.
Status AddViews(sqlite3* db, std::string_view file) {
  std::int64_t views = 0;
  MORV_RETURN_IF_ERROR(
      QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE type = 'view' AND name = 'host_files'",
               file, views));
  if (views != 0) return Status::OK();
  return Exec(db, kHostFilesView, file, "cannot create the view host_files");
}

Status RefuseNewer(int version, std::string_view file) {
  return Status::Corruption(
      file, "made by a newer program (schema version " + std::to_string(version) +
                "; this program reads versions up to " + std::to_string(kSchemaVersion) + ")");
}

// The version of db when it is an extended catalogue this program can read
// or migrate (0: an empty database).
Status CheckedVersion(sqlite3* db, std::string_view file, int& version) {
  std::int64_t value = 0;
  MORV_RETURN_IF_ERROR(QueryInt(db, "PRAGMA user_version", file, value));
  version = static_cast<int>(value);
  if (version > kSchemaVersion) return RefuseNewer(version, file);
  if (version < 0) return Status::Corruption(file, "not an extended catalogue (negative version)");
  if (version == 0) {
    MORV_RETURN_IF_ERROR(QueryInt(db, "SELECT count(*) FROM sqlite_master", file, value));
    if (value != 0) {
      return Status::Corruption(file, "not an extended catalogue (tables without a version)");
    }
    return Status::OK();
  }
  MORV_RETURN_IF_ERROR(QueryInt(db, "PRAGMA application_id", file, value));
  if (value != kApplicationId) {
    return Status::Corruption(file, "not an extended catalogue (another application id)");
  }
  return Status::OK();
}

// Inside a write transaction: one migration step, or done when the
// database is at kSchemaVersion (another program may have got there first).
Status MigrateOnce(sqlite3* db, std::string_view file, bool& done) {
  int version = 0;
  MORV_RETURN_IF_ERROR(CheckedVersion(db, file, version));
  done = version == kSchemaVersion;
  if (done) return Status::OK();
  MORV_RETURN_IF_ERROR(kMigrations[version](db, file));
  const std::string set_version = "PRAGMA user_version = " + std::to_string(version + 1);
  return Exec(db, set_version.c_str(), file, "cannot set the schema version");
}

// Every step in one transaction, so that a reader sees the database as it
// was or at kSchemaVersion, never between: not a new database's tables at
// version 1 while the later steps are still to come. The view goes in the
// same one (a commit of its own would cost a sync).
Status Migrate(sqlite3* db, std::string_view file) {
  MORV_RETURN_IF_ERROR(Exec(db, "BEGIN IMMEDIATE", file, "cannot begin the schema update"));
  Status status;
  for (bool done = false; status.ok() && !done;) status = MigrateOnce(db, file, done);
  if (status.ok()) status = AddViews(db, file);
  if (status.ok()) status = Exec(db, "COMMIT", file, "cannot commit the schema update");
  if (!status.ok()) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return status;
  }
  return Status::OK();
}

constexpr int kBusyTimeoutMs = 10000;

}  // namespace

Status DropRunIndexes(sqlite3* db, std::string_view file) {
  return Exec(db, "DROP INDEX IF EXISTS files_by_run", file, "cannot drop the index by run");
}

Status MakeRunIndexes(sqlite3* db, std::string_view file) {
  std::int64_t missing = 0;
  MORV_RETURN_IF_ERROR(QueryInt(db,
                                "SELECT count(*) = 0 FROM sqlite_master"
                                " WHERE type = 'index' AND name = 'files_by_run'",
                                file, missing));
  if (missing == 0) return Status::OK();
  return Exec(db, "CREATE INDEX files_by_run ON files (run_id)", file,
              "cannot make the index by run");
}

Status PrepareSchema(sqlite3* db, std::string_view file) {
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Refuse a newer or foreign database before changing anything in it.
  int version = 0;
  MORV_RETURN_IF_ERROR(CheckedVersion(db, file, version));
  // The foreign keys hold for every program that writes the tables. This
  // connection adds a records row or span only to a files row it found
  // live, and a files row only under the run it added, so SQLite does not
  // look each parent up again: with every records row that cost the
  // writer a tenth of its time.
  MORV_RETURN_IF_ERROR(Exec(db, "PRAGMA foreign_keys = OFF", file, "cannot set foreign keys"));
  MORV_RETURN_IF_ERROR(Exec(db, "PRAGMA synchronous = FULL", file, "cannot set synchronous"));
  // With SQLite's default 2 MiB of cache a run's batch would spill pages
  // before its commit, and an index a user added (by name, say), whose
  // rows come in no order, would read and spill pages for every row. Up
  // to 64 MiB of pages are kept instead.
  MORV_RETURN_IF_ERROR(Exec(db, "PRAGMA cache_size = -65536", file, "cannot set the cache size"));
  // Checkpoints copy the log into the database file; one every 16,384
  // pages (64 MiB of log) instead of every 1,000 keeps them from rewriting
  // the same index pages over and over during a run.
  MORV_RETURN_IF_ERROR(
      Exec(db, "PRAGMA wal_autocheckpoint = 16384", file, "cannot set the checkpoint interval"));
  // Where the file system offers no shared memory SQLite keeps the rollback
  // journal; the database is as correct, only readers wait for commits.
  MORV_RETURN_IF_ERROR(Exec(db, "PRAGMA journal_mode = WAL", file, "cannot set the journal mode"));
  // (Off as well while the schema is migrated: a table rebuilt drops its
  // old self under the rows that refer to it; the step checks them itself.)
  MORV_RETURN_IF_ERROR(Migrate(db, file));
  // A run that left out the indexes it does not read and never ended.
  MORV_RETURN_IF_ERROR(MakeRunIndexes(db, file));
  // The CHECKs of the tables hold for every program that writes them. This
  // connection checks its values itself before they are bound (a record's
  // number, CRC and key; a file's size; a range's order; the kinds and
  // outcomes come from their enumerations), so SQLite does not check them
  // again: doing so cost a full run a tenth of its time.
  return Exec(db, "PRAGMA ignore_check_constraints = ON", file,
              "cannot set how constraints are checked");
}

}  // namespace morv::extended
