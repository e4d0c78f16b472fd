// The details of records from MORV.DB, read with SQLite directly: opened
// read-only (the database is in WAL mode, so a build run writing it neither
// blocks this reader nor is blocked by it), one prepared statement stepped
// through the records table.
#include "catalogue/record_details.h"

#include <memory>
#include <utility>

#include <algorithm>
#include <functional>

#include "catalogue/extended/sqlite_statement.h"
#include "dos/fileutil/host_path.h"
#include "dos/fileutil/system.h"

namespace morv {
namespace {

using extended::Connection;
using extended::Statement;
using extended::StatementUse;

// How long a lookup waits for a lock another connection holds (a build
// run's checkpoint) before the record counts as unknown.
constexpr int kBusyTimeoutMs = 10000;
// A lookup this few rows ahead of the row the statement stands on steps to
// it; farther ahead, or behind, it seeks anew.
constexpr std::int32_t kStepWindow = 64;

const char* const kSelect =
    "SELECT record_number, full_name, uncompressed_size, crc, live FROM records "
    "WHERE record_number >= ?1 ORDER BY record_number";

// The row a use of kSelect stands on as a detail.
void ReadRow(const StatementUse& row, RecordDetail* detail) {
  detail->FullName = row.ColumnBytes(1);
  detail->Size.reset();
  if (const std::optional<std::int64_t> size = row.ColumnOptionalInt(2); size && *size >= 0)
    detail->Size = static_cast<std::uint64_t>(*size);
  detail->Crc = row.ColumnBytes(3);
  detail->Live = row.IsNull(4) || row.ColumnInt(4) != 0;
}

class DatabaseDetails final : public RecordDetails {
 public:
  explicit DatabaseDetails(Connection db) : db_(std::move(db)) {}
  ~DatabaseDetails() override {
    // The use resets its statement, which goes before the connection.
    cursor_.reset();
  }
  DatabaseDetails(const DatabaseDetails&) = delete;
  DatabaseDetails& operator=(const DatabaseDetails&) = delete;

  // Prepares the statement the lookups step through: the SQLite code.
  int Prepare() { return select_.Prepare(db_.get(), kSelect, true); }
  [[nodiscard]] std::string ErrorText() const { return db_.ErrorText(); }

  bool Lookup(std::int32_t record_number, RecordDetail* detail) override {
    if (!on_row_ || record_number < row_ || record_number - row_ > kStepWindow) Seek(record_number);
    while (on_row_ && row_ < record_number) Step();
    if (!on_row_ || row_ != record_number) return false;
    ReadRow(*cursor_, detail);
    return true;
  }
  bool Available() const override { return true; }

  bool ForEach(const DetailVisitor& visit) override {
    Statement all;
    if (all.Prepare(db_.get(), kSelect, false) != SQLITE_OK) return false;
    StatementUse use(all);
    use.Int(1, 1);
    RecordDetail detail;
    int rc = SQLITE_ROW;
    while ((rc = use.Step()) == SQLITE_ROW) {
      ReadRow(use, &detail);
      if (!visit(static_cast<std::int32_t>(use.ColumnInt(0)), detail)) break;
    }
    return rc == SQLITE_DONE;
  }
  bool ForEachFile(const std::function<bool(const FileFact&)>& visit) override;
  bool Runs(std::vector<RunFact>* runs) override;
  bool Totals(RecordTotals* totals) override;

 private:
  void Seek(std::int32_t record_number) {
    cursor_.reset();
    cursor_ = std::make_unique<StatementUse>(select_);
    cursor_->Int(1, record_number);
    Step();
  }
  // A failed step (a lock held too long, a damaged page) ends the rows: the
  // records from there on are unknown until the next seek.
  void Step() {
    on_row_ = cursor_ != nullptr && cursor_->Step() == SQLITE_ROW;
    if (on_row_) {
      row_ = static_cast<std::int32_t>(cursor_->ColumnInt(0));
    } else {
      cursor_.reset();
    }
  }

  Connection db_;
  Statement select_;
  std::unique_ptr<StatementUse> cursor_;  // the use select_ stands in
  bool on_row_ = false;
  std::int32_t row_ = 0;
};

// Steps sql's rows into row; false when it cannot be run to its end.
bool EachRow(const Connection& db, const char* sql,
             const std::function<bool(const StatementUse&)>& row) {
  Statement statement;
  if (statement.Prepare(db.get(), sql, false) != SQLITE_OK) return false;
  StatementUse use(statement);
  int rc = SQLITE_ROW;
  while ((rc = use.Step()) == SQLITE_ROW)
    if (!row(use)) break;
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

// A count or size column: negative values are none.
std::uint64_t Count(const StatementUse& row, int column) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, row.ColumnInt(column)));
}

bool DatabaseDetails::ForEachFile(const std::function<bool(const FileFact&)>& visit) {
  FileFact f;
  return EachRow(db_,
                 "SELECT host_path, dos_path, size, kind, outcome, live FROM files ORDER BY id",
                 [&](const StatementUse& row) {
                   f.HostPath = row.ColumnBytes(0);
                   f.DosPath = row.ColumnBytes(1);
                   f.Size = Count(row, 2);
                   f.Kind = row.ColumnBytes(3);
                   f.Outcome = row.ColumnBytes(4);
                   f.Live = row.ColumnInt(5) != 0;
                   return visit(f);
                 });
}

bool DatabaseDetails::Runs(std::vector<RunFact>* runs) {
  runs->clear();
  return EachRow(db_,
                 "SELECT id, started, ended, options, outcome, files, members, new_files, "
                 "changed_files, gone_files, unchanged_files FROM runs ORDER BY id",
                 [&](const StatementUse& row) {
                   RunFact r;
                   r.Id = row.ColumnInt(0);
                   r.Started = row.ColumnBytes(1);
                   r.Ended = row.ColumnBytes(2);
                   r.Options = row.ColumnBytes(3);
                   r.Outcome = row.ColumnBytes(4);
                   r.Files = row.ColumnInt(5);
                   r.Members = row.ColumnInt(6);
                   r.NewFiles = row.ColumnInt(7);
                   r.ChangedFiles = row.ColumnInt(8);
                   r.GoneFiles = row.ColumnInt(9);
                   r.UnchangedFiles = row.ColumnInt(10);
                   runs->push_back(std::move(r));
                   return true;
                 });
}

bool DatabaseDetails::Totals(RecordTotals* totals) {
  return EachRow(db_,
                 "SELECT count(*), total(live), total(CASE WHEN live THEN uncompressed_size END), "
                 "total(CASE WHEN live THEN compressed_size END) FROM records",
                 [&](const StatementUse& row) {
                   *totals = {Count(row, 0), Count(row, 1), Count(row, 2), Count(row, 3)};
                   return false;
                 });
}

// The text of Refusal for a database without tables yet: the first run
// is creating it (or it is empty), which is no fault to report.
constexpr const char kBeingCreated[] = "being created";

// Why db is not read, or "" when it is a readable extended catalogue. The
// three facts are read in one read transaction: a run creating the
// database commits its tables and their version at once, and a reader
// must not take the version from before that commit and the tables from
// after it.
std::string Refusal(Connection& db) {
  std::int64_t version = 0, id = 0, tables = 0;
  if (db.Exec("BEGIN") != SQLITE_OK) return db.ErrorText();
  const bool read = db.QueryInt("PRAGMA user_version", &version) &&
                    db.QueryInt("PRAGMA application_id", &id) &&
                    db.QueryInt("SELECT count(*) FROM sqlite_master", &tables);
  std::string error = read ? std::string() : db.ErrorText();
  db.Exec("COMMIT");
  if (!read) return error;
  if (version == 0 && tables == 0) return kBeingCreated;
  if (version > kDetailsSchemaVersion)
    return "made by a newer program (schema version " + std::to_string(version) +
           "; this program reads versions up to " + std::to_string(kDetailsSchemaVersion) + ")";
  if (version < 1 || id != kDetailsApplicationId) return "not an extended catalogue";
  return {};
}

}  // namespace

std::unique_ptr<RecordDetails> OpenRecordDetails(const CataloguePaths& paths, std::string* note) {
  if (note) note->clear();
  const std::string host = HostPath(paths.Directory + "\\" + kDetailsFileName);
  if (!HostEntryExists(host, true)) return std::make_unique<NoRecordDetails>();
  Connection db;
  std::string why;
  std::unique_ptr<DatabaseDetails> details;
  if (db.Open(host, SQLITE_OPEN_READONLY) != SQLITE_OK) {
    why = db.ErrorText();
  } else {
    db.SetBusyTimeout(kBusyTimeoutMs);
    why = Refusal(db);
    if (why.empty()) {
      details = std::make_unique<DatabaseDetails>(std::move(db));
      if (details->Prepare() != SQLITE_OK) why = details->ErrorText();
    }
  }
  if (why.empty()) return details;
  if (note && why != kBeingCreated)
    *note = host + ": " + why + "; full names and sizes are not used";
  return std::make_unique<NoRecordDetails>();
}

}  // namespace morv
