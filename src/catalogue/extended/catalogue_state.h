// Inside the extended catalogue: the open connection, its cached statements
// (one per SQL text of kSqlText, prepared on first use) and the write
// transaction they share. Used only by the extended_*.cpp files.
#ifndef MORV_CATALOGUE_EXTENDED_CATALOGUE_STATE_H_
#define MORV_CATALOGUE_EXTENDED_CATALOGUE_STATE_H_

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/extended/extended_catalogue.h"
#include "catalogue/extended/sqlite_statement.h"

namespace morv {

// The statements of the catalogue; kSqlText holds their texts.
enum class Sql : int {
  kInsertRun,
  kEndRun,
  kUpsertFile,
  kInsertFile,
  kFileIsLive,
  kAddRecord,  // one row; kAddRecord + k adds 2^k rows (k < kRecordRowSizes)
  kAddRecords2,
  kAddRecords4,
  kAddRecords8,
  kAddRecords16,
  kAddRecords32,
  kAddRecords64,
  kFinishFile,
  kFinishFileRange,
  kLookUpFile,
  kLiveFileId,
  kLiveRecordsOfFile,
  kRetireRecords,
  kRetireFile,
  kFilesFrom,
  kFilesBetween,
  kRecordsAbove,
  kDeleteRecordsAbove,
  kMarkIncompleteFiles,
  kClipRetiredFiles,
  kInterruptRuns,
  kRenewFile,
  kAllRecords,
  kRecordExtent,
  kLatestRun,
  kRetireRecord,
  kRecomputeRange,
  kExtendSpan,
  kInsertSpan,
  kDeleteSpansAbove,
  kClipSpans,
  kSavepoint,
  kReleaseSavepoint,
  kRollbackToSavepoint,
  kCount,
};
extern const std::array<const char*, static_cast<int>(Sql::kCount)> kSqlText;
// The statements adding records rows: kRecordRowSizes of them, for 1, 2,
// 4, ... 64 rows. A row has kRecordParameters parameters; row i's parameter
// k is number i * kRecordParameters + k.
constexpr int kRecordRowSizes = 7;
constexpr int kRecordParameters = 10;

// The columns of files every FileInfo is read from, in FileInfo's order.
#define MORV_FILE_COLUMNS                                                                       \
  "id, host_path, dos_path, size, mtime_ns, kind, outcome, first_record, last_record, run_id, " \
  "live"

struct ExtendedCatalogue::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();  // closes the connection; an open transaction is rolled back

  // The cached statement id, prepared on first use.
  Status Prepared(Sql id, extended::Statement*& statement);
  // Begins the write transaction unless one is open.
  Status BeginWrite();
  // Commits the write transaction, if one is open.
  Status Commit();
  // Rolls back the write transaction, if one is open.
  void Rollback();
  // Opens a savepoint inside the write transaction; EndSavepoint releases
  // it (keep) or rolls back to it and releases it.
  Status Savepoint();
  void EndSavepoint(bool keep);
  // Inserts the records rows of file_id, checked, in statements of 64 rows
  // and, for the rest, of fewer (a power of two each), and their spans.
  Status InsertRecords(std::int64_t file_id, std::span<const RecordRef> records);
  // Records that records first to last (in a row) are file_id's: the span
  // that ends just before them grows, or a new one begins.
  Status AddSpan(std::int64_t file_id, std::int64_t first, std::int64_t last);
  // Runs a statement that returns no rows, its parameters bound by bind;
  // changed = the rows it changed.
  template <typename Bind>
  Status Run(Sql id, std::string_view what, Bind bind, std::int64_t* changed = nullptr);
  // Runs a query, its parameters bound by bind, and hands each row to
  // on_row (which returns a Status; one other than OK ends the query).
  template <typename Bind, typename OnRow>
  Status Query(Sql id, std::string_view what, Bind bind, OnRow on_row);
  // The record numbers and keys of the rows a query yields as its first
  // two columns, appended to out.
  template <typename Bind>
  Status QueryKeys(Sql id, std::string_view what, Bind bind, std::vector<RecordKey>& out) {
    return Query(id, what, bind, [&](const extended::StatementUse& row) {
      out.push_back({row.ColumnInt(0), row.ColumnBytes(1)});
      return Status::OK();
    });
  }
  // Reads a FileInfo from a row of MORV_FILE_COLUMNS.
  Status ReadFile(const extended::StatementUse& row, FileInfo& info) const;
  Status Fail(int rc, std::string_view what) const {
    return extended::SqliteStatus(db, rc, file, what);
  }

  sqlite3* db = nullptr;
  std::string file;  // the DOS path, for messages
  std::array<extended::Statement, static_cast<int>(Sql::kCount)> statements;
  std::int64_t run_id = 0;   // the current run; 0 between runs
  std::int64_t commits = 0;  // counted by the commit hook
  int log_pages = 0;         // in the log after the last commit (the log hook)
};

template <typename Bind>
Status ExtendedCatalogue::State::Run(Sql id, std::string_view what, Bind bind,
                                     std::int64_t* changed) {
  extended::Statement* statement = nullptr;
  MORV_RETURN_IF_ERROR(Prepared(id, statement));
  extended::StatementUse use(*statement);
  bind(use);
  const int rc = use.Step();
  if (rc != SQLITE_DONE) return Fail(rc, what);
  if (changed != nullptr) *changed = sqlite3_changes64(db);
  return Status::OK();
}

template <typename Bind, typename OnRow>
Status ExtendedCatalogue::State::Query(Sql id, std::string_view what, Bind bind, OnRow on_row) {
  extended::Statement* statement = nullptr;
  MORV_RETURN_IF_ERROR(Prepared(id, statement));
  extended::StatementUse use(*statement);
  bind(use);
  int rc;
  while ((rc = use.Step()) == SQLITE_ROW) MORV_RETURN_IF_ERROR(on_row(use));
  return rc == SQLITE_DONE ? Status::OK() : Fail(rc, what);
}

// The texts of the enumerations, and back (false for an unknown text).
bool ParseRunOutcome(std::string_view text, RunOutcome& outcome);
bool ParseFileOutcome(std::string_view text, FileOutcome& outcome);

}  // namespace morv

#endif  // MORV_CATALOGUE_EXTENDED_CATALOGUE_STATE_H_
