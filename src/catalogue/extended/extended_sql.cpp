// Every SQL statement the extended catalogue runs after opening, in the
// order of enum Sql. Parameters are numbered; all values are bound.
#include <array>
#include <string>

#include "catalogue/extended/catalogue_state.h"

namespace morv {

#define MORV_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"
// The records rows of file id, through its spans (a join in this order, so
// that each span is one range of record numbers).
#define MORV_RECORDS_OF(id)                                                            \
  " FROM record_spans p CROSS JOIN records r"                                          \
  " ON r.record_number BETWEEN p.first_record AND p.last_record WHERE p.file_id = " id \
  " AND r.file_id = " id
// A file's lowest and highest live record number.
#define MORV_LIVE_RANGE(id) \
  "first_record = (SELECT min(r.record_number)" MORV_RECORDS_OF(id) " AND r.live = 1)," \
  " last_record = (SELECT max(r.record_number)" MORV_RECORDS_OF(id) " AND r.live = 1)"

namespace {

#define MORV_RECORD_COLUMNS                                                      \
  "INSERT INTO records (record_number, file_id, key, crc, full_name, name_text," \
  " uncompressed_size, compressed_size, method, nesting, live) VALUES "

// An INSERT of rows records rows of ten parameters each.
std::string RecordRowsText(int rows) {
  std::string sql = MORV_RECORD_COLUMNS;
  for (int row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ", (";
    for (int k = 1; k <= kRecordParameters; ++k) {
      sql += "?" + std::to_string(row * kRecordParameters + k) + ", ";
    }
    sql += "1)";
  }
  return sql;
}

const std::array<std::string, kRecordRowSizes> kRecordRowsTexts = {
    RecordRowsText(1),  RecordRowsText(2),  RecordRowsText(4), RecordRowsText(8),
    RecordRowsText(16), RecordRowsText(32), RecordRowsText(64)};

}  // namespace

const std::array<const char*, static_cast<int>(Sql::kCount)> kSqlText = {
    // kInsertRun: ?1 options, ?2 records before.
    "INSERT INTO runs (started, options, outcome, records_before)"
    " VALUES (" MORV_NOW ", ?1, 'running', ?2)",
    // kEndRun: ?1 id, ?2..?8 counters, ?9 outcome.
    "UPDATE runs SET ended = " MORV_NOW
    ", files = ?2, members = ?3, pdupes = ?4,"
    " unchanged_files = ?5, changed_files = ?6, new_files = ?7, gone_files = ?8,"
    " outcome = ?9 WHERE id = ?1",
    // kUpsertFile: ?1 host path, ?2 DOS path, ?3 size, ?4 mtime, ?5 kind,
    // ?6 run. A live row of the host path is left alone: no row returned.
    "INSERT INTO files (host_path, dos_path, size, mtime_ns, kind, outcome, run_id, live)"
    " VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, 1)"
    " ON CONFLICT (host_path) DO UPDATE SET dos_path = excluded.dos_path,"
    " size = excluded.size, mtime_ns = excluded.mtime_ns, kind = excluded.kind,"
    " outcome = 'pending', first_record = NULL, last_record = NULL,"
    " run_id = excluded.run_id, live = 1 WHERE files.live = 0"
    " RETURNING id",
    // kInsertFile: as kUpsertFile, for a host path without a row; a
    // constraint error when it has one.
    "INSERT INTO files (host_path, dos_path, size, mtime_ns, kind, outcome, run_id, live)"
    " VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, 1)",
    // kFileIsLive: ?1 file.
    "SELECT 1 FROM files WHERE id = ?1 AND live = 1",
    // kAddRecord: ?1 number, ?2 file, ?3 key or NULL, ?4 CRC, ?5 full name,
    // ?6 name text, ?7 uncompressed, ?8 compressed, ?9 method, ?10 nesting;
    // then the same for 2, 4, ... 64 rows.
    kRecordRowsTexts[0].c_str(),
    kRecordRowsTexts[1].c_str(),
    kRecordRowsTexts[2].c_str(),
    kRecordRowsTexts[3].c_str(),
    kRecordRowsTexts[4].c_str(),
    kRecordRowsTexts[5].c_str(),
    kRecordRowsTexts[6].c_str(),
    // kFinishFile: ?1 file, ?2 outcome.
    "UPDATE files SET outcome = ?2, " MORV_LIVE_RANGE("?1") " WHERE id = ?1 AND live = 1",
    // kFinishFileRange: ?1 file, ?2 outcome, ?3 first and ?4 last live
    // record (both NULL for none).
    "UPDATE files SET outcome = ?2, first_record = ?3, last_record = ?4"
    " WHERE id = ?1 AND live = 1",
    // kLookUpFile: ?1 host path.
    "SELECT " MORV_FILE_COLUMNS " FROM files WHERE host_path = ?1 AND live = 1",
    // kLiveFileId: ?1 host path.
    "SELECT id FROM files WHERE host_path = ?1 AND live = 1",
    // kLiveRecordsOfFile: ?1 file.
    "SELECT r.record_number, r.key" MORV_RECORDS_OF("?1") " AND r.live = 1"
    " ORDER BY r.record_number",
    // kRetireRecords: ?1 file.
    "UPDATE records SET live = 0 WHERE live = 1 AND record_number IN"
    " (SELECT r.record_number" MORV_RECORDS_OF("?1") ")",
    // kRetireFile: ?1 file.
    "UPDATE files SET live = 0 WHERE id = ?1 AND live = 1",
    // kFilesFrom: ?1 lowest host path, ?2 rows.
    "SELECT " MORV_FILE_COLUMNS
    " FROM files WHERE host_path >= ?1 AND live = 1"
    " ORDER BY host_path LIMIT ?2",
    // kFilesBetween: ?1 lowest host path, ?2 first host path beyond, ?3 rows.
    "SELECT " MORV_FILE_COLUMNS
    " FROM files WHERE host_path >= ?1 AND host_path < ?2"
    " AND live = 1 ORDER BY host_path LIMIT ?3",
    // kRecordsAbove: ?1 record count.
    "SELECT record_number, key FROM records WHERE record_number > ?1"
    " ORDER BY record_number",
    // kDeleteRecordsAbove: ?1 record count.
    "DELETE FROM records WHERE record_number > ?1",
    // kMarkIncompleteFiles: ?1 record count.
    "UPDATE files SET outcome = 'incomplete', " MORV_LIVE_RANGE(
        "files.id") " WHERE live = 1 AND (outcome = 'pending' OR last_record > ?1)",
    // kClipRetiredFiles: ?1 record count.
    "UPDATE files SET"
    " first_record = CASE WHEN first_record > ?1 THEN NULL ELSE first_record END,"
    " last_record = CASE WHEN first_record > ?1 THEN NULL ELSE ?1 END"
    " WHERE live = 0 AND last_record > ?1",
    // kInterruptRuns.
    "UPDATE runs SET outcome = 'interrupted' WHERE outcome = 'running'",
    // kRenewFile: ?1 file, ?2 DOS path, ?3 size, ?4 mtime, ?5 kind, ?6 run.
    "UPDATE files SET dos_path = ?2, size = ?3, mtime_ns = ?4, kind = ?5,"
    " outcome = 'pending', run_id = ?6 WHERE id = ?1 AND live = 1",
    // kAllRecords.
    "SELECT record_number, key, live FROM records ORDER BY record_number",
    // kRecordExtent.
    "SELECT coalesce((SELECT min(record_number) FROM records), 0),"
    " coalesce((SELECT max(record_number) FROM records), 0)",
    // kLatestRun.
    "SELECT outcome, records_before FROM runs ORDER BY id DESC LIMIT 1",
    // kRetireRecord: ?1 record number.
    "UPDATE records SET live = 0 WHERE record_number = ?1 AND live = 1"
    " RETURNING file_id",
    // kRecomputeRange: ?1 file.
    "UPDATE files SET " MORV_LIVE_RANGE("?1") " WHERE id = ?1",
    // kExtendSpan: ?1 file, ?2 first and ?3 last record added; the span
    // that ends just before them, if any, grows to take them.
    "UPDATE record_spans SET last_record = ?3 WHERE file_id = ?1 AND last_record = ?2 - 1",
    // kInsertSpan: ?1 file, ?2 first and ?3 last record.
    "INSERT INTO record_spans (file_id, first_record, last_record) VALUES (?1, ?2, ?3)",
    // kDeleteSpansAbove: ?1 record count.
    "DELETE FROM record_spans WHERE first_record > ?1",
    // kClipSpans: ?1 record count.
    "UPDATE record_spans SET last_record = ?1 WHERE last_record > ?1",
    // kSavepoint, kReleaseSavepoint, kRollbackToSavepoint: the savepoint
    // the records rows of one call go in under.
    "SAVEPOINT record_rows",
    "RELEASE record_rows",
    "ROLLBACK TO record_rows",
};

#undef MORV_RECORD_COLUMNS
#undef MORV_LIVE_RANGE
#undef MORV_RECORDS_OF
#undef MORV_NOW

}  // namespace morv
