// Opening and closing the extended catalogue, its write transaction and
// its runs.
#include "catalogue/extended/extended_catalogue.h"

#include "catalogue/extended/catalogue_state.h"
#include "catalogue/extended/schema.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

// The commit hook: counts the connection's commits; never vetoes one.
int CountCommit(void* counter) {
  ++*static_cast<std::int64_t*>(counter);
  return 0;
}

// Pages in the log from which a commit copies it into the database itself,
// as SQLite's own hook would (PRAGMA wal_autocheckpoint, which this hook
// takes the place of).
constexpr int kAutoCheckpointPages = 16384;

// The log hook, after every commit in WAL mode: notes the pages the log
// holds (for LogPages) and copies it at kAutoCheckpointPages.
int NoteLog(void* pages, sqlite3* db, const char* name, int log_pages) {
  *static_cast<int*>(pages) = log_pages;
  if (log_pages >= kAutoCheckpointPages)
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

// ---- State -----------------------------------------------------------------

ExtendedCatalogue::State::~State() {
  // The statements go first because the array member would outlive this body: sqlite3_close_v2
  // with statements still prepared keeps the connection alive until the last one is finalized. A
  // null db, as Close leaves it, makes the close a no-op.
  for (extended::Statement& statement : statements) statement = extended::Statement();
  sqlite3_close_v2(db);
}

Status ExtendedCatalogue::State::Prepared(Sql id, extended::Statement*& statement) {
  statement = &statements[static_cast<int>(id)];
  if (statement->prepared()) return Status::OK();
  const int rc = statement->Prepare(db, kSqlText[static_cast<int>(id)], true);
  return rc == SQLITE_OK ? Status::OK() : Fail(rc, "cannot prepare a statement");
}

Status ExtendedCatalogue::State::BeginWrite() {
  // SQLite leaves autocommit mode while a transaction is open, so the connection itself records
  // whether one is under way. A second BEGIN inside it would fail.
  if (!sqlite3_get_autocommit(db)) return Status::OK();
  // IMMEDIATE takes the write lock now, so another writer's lock is reported here and not midway
  // through a batch.
  const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::OK() : Fail(rc, "cannot begin a transaction");
}

Status ExtendedCatalogue::State::Commit() {
  if (sqlite3_get_autocommit(db)) return Status::OK();
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? Status::OK() : Fail(rc, "cannot commit");
}

void ExtendedCatalogue::State::Rollback() {
  // SQLite may already have rolled back by itself after some errors, such as a full disk.
  // Autocommit is then on again and a ROLLBACK would fail.
  if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// Prepared once: a savepoint is taken for every file's rows.
Status ExtendedCatalogue::State::Savepoint() {
  return Run(Sql::kSavepoint, "cannot begin a savepoint", [](extended::StatementUse&) {});
}

void ExtendedCatalogue::State::EndSavepoint(bool keep) {
  const auto none = [](extended::StatementUse&) {};
  if (!keep) (void)Run(Sql::kRollbackToSavepoint, "cannot roll back a savepoint", none);
  (void)Run(Sql::kReleaseSavepoint, "cannot release a savepoint", none);
}

// ---- Opening and closing ---------------------------------------------------

ExtendedCatalogue::ExtendedCatalogue() = default;
ExtendedCatalogue::ExtendedCatalogue(ExtendedCatalogue&&) noexcept = default;
// Assigning over an open catalogue destroys its State, which rolls back uncommitted work; call
// Close first to keep it.
ExtendedCatalogue& ExtendedCatalogue::operator=(ExtendedCatalogue&&) noexcept = default;
ExtendedCatalogue::~ExtendedCatalogue() = default;

namespace {

constexpr const char* kLinkRefused =
    ": is a symbolic link - the catalogue files are never written through one";

// The database must not be a symbolic link, nor its side files (by
// RefuseExtendedLinks); *existed: the database was there, with that device
// and inode.
Status RefuseLinks(std::string_view dos_path, bool* existed, std::uint64_t* device,
                   std::uint64_t* inode) {
  MORV_RETURN_IF_ERROR(RefuseExtendedLinks(dos_path));
  const int rc = DosEntryIdentity(dos_path, device, inode);
  *existed = rc == 0;
  if (rc == 0 || rc == kErrFileNotFound) return Status::OK();
  const std::string host = HostPath(dos_path);
  if (DosIsSymbolicLink(dos_path))
    return Status::IoError(kErrAccessDenied, dos_path, host + kLinkRefused);
  return Status::IoError(rc, dos_path, host + ": not an ordinary file (" + DosErrorText(rc) + ")");
}

}  // namespace

Status RefuseExtendedLinks(std::string_view dos_path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string name = std::string(dos_path) + suffix;
    if (DosIsSymbolicLink(name))
      return Status::IoError(kErrAccessDenied, name, HostPath(name) + kLinkRefused);
  }
  return Status::OK();
}

// The database is never reached through a symbolic link: the name is
// looked at (lstat) before SQLite opens it, SQLite refuses to follow one
// (SQLITE_OPEN_NOFOLLOW), and once open the name must still be an
// ordinary file of the device and inode seen before (for a database
// already there) and the one SQLite holds (SQLITE_FCNTL_HAS_MOVED compares
// the open file's inode with the name's), so that a link or file swapped
// in between is refused too.
Status ExtendedCatalogue::Open(std::string_view dos_path, ExtendedCatalogue& catalogue) {
  auto state = std::make_unique<State>();
  state->file = std::string(dos_path);
  const std::string host = HostPath(dos_path);
  bool existed = false;
  std::uint64_t device = 0, inode = 0;
  MORV_RETURN_IF_ERROR(RefuseLinks(dos_path, &existed, &device, &inode));
  // One thread at a time uses the connection: SQLite's own locks are left
  // out.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXRESCODE |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(host.c_str(), &state->db, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (DosIsSymbolicLink(dos_path))
      return Status::IoError(kErrAccessDenied, dos_path, host + kLinkRefused);
    return state->Fail(rc, "cannot open the extended catalogue");
  }
  MORV_RETURN_IF_ERROR(extended::PrepareSchema(state->db, state->file));
  std::uint64_t device_now = 0, inode_now = 0;
  int moved = 0;
  sqlite3_file_control(state->db, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  if (DosEntryIdentity(dos_path, &device_now, &inode_now) != 0 || moved != 0 ||
      (existed && (device_now != device || inode_now != inode)))
    return Status::IoError(kErrAccessDenied, dos_path,
                           host + ": was replaced while it was opened - not written");
  sqlite3_commit_hook(state->db, CountCommit, &state->commits);
  sqlite3_wal_hook(state->db, NoteLog, &state->log_pages);
  catalogue.state_ = std::move(state);
  return Status::OK();
}

// Commits, then closes, and returns the first error of the two. The catalogue counts as closed
// afterwards even on failure; closing it again is OK.
Status ExtendedCatalogue::Close() {
  if (!state_) return Status::OK();
  Status status = state_->Commit();
  // sqlite3_close refuses with SQLITE_BUSY while a prepared statement remains.
  for (extended::Statement& statement : state_->statements) statement = extended::Statement();
  const int rc = sqlite3_close(state_->db);
  if (rc == SQLITE_OK) {
    // Keeps the State's destructor from closing the same connection twice. After a failed close db
    // stays set, and the destructor releases it.
    state_->db = nullptr;
  } else if (status.ok()) {
    status = state_->Fail(rc, "cannot close the extended catalogue");
  }
  state_.reset();
  return status;
}

bool ExtendedCatalogue::is_open() const { return state_ != nullptr; }

Status ExtendedCatalogue::CheckOpen() const {
  return state_ ? Status::OK() : Status::InvalidArgument("the extended catalogue is not open");
}

Status ExtendedCatalogue::Commit() {
  MORV_RETURN_IF_ERROR(CheckOpen());
  return state_->Commit();
}

Status ExtendedCatalogue::Checkpoint() {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  if (!sqlite3_get_autocommit(s.db)) return Status::OK();  // inside a transaction
  const int rc =
      sqlite3_wal_checkpoint_v2(s.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  // Busy: another connection is checkpointing; it does the same work.
  if (rc == SQLITE_OK || rc == SQLITE_BUSY) return Status::OK();
  return s.Fail(rc, "cannot copy the log into the database");
}

Status ExtendedCatalogue::BeginBatch() {
  MORV_RETURN_IF_ERROR(CheckOpen());
  return state_->BeginWrite();
}

std::int64_t ExtendedCatalogue::commits() const { return state_ ? state_->commits : 0; }

int ExtendedCatalogue::LogPages() const { return state_ ? state_->log_pages : 0; }

// ---- Runs ------------------------------------------------------------------

Status ExtendedCatalogue::BeginRun(std::string_view options, std::int64_t& run_id,
                                   std::optional<std::int64_t> records_before) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  if (s.run_id != 0) return Status::InvalidArgument(s.file + ": a run is in progress");
  // Joins a transaction already open, so pending batch work is committed together with the new
  // run's row.
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  MORV_RETURN_IF_ERROR(s.Run(
      Sql::kInsertRun, "cannot add the run",
      [&](extended::StatementUse& use) { use.Text(1, options).OptionalInt(2, records_before); }));
  // Read before any other insert on this connection can replace it.
  const std::int64_t id = sqlite3_last_insert_rowid(s.db);
  MORV_RETURN_IF_ERROR(s.Commit());
  // Set only once the row is committed; on an earlier error the caller's run_id is unchanged and
  // no run is in progress.
  s.run_id = run_id = id;
  return Status::OK();
}

Status ExtendedCatalogue::EndRun(std::int64_t run_id, const RunTotals& counters,
                                 RunOutcome outcome) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  if (outcome == RunOutcome::kRunning) {
    return Status::InvalidArgument(s.file + ": a run cannot end as running");
  }
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  std::int64_t changed = 0;
  MORV_RETURN_IF_ERROR(s.Run(
      Sql::kEndRun, "cannot end the run",
      [&](extended::StatementUse& use) {
        use.Int(1, run_id).Int(2, counters.files).Int(3, counters.members);
        use.Int(4, counters.pdupes).Int(5, counters.unchanged).Int(6, counters.changed);
        use.Int(7, counters.new_files).Int(8, counters.gone);
        use.Text(9, RunOutcomeText(outcome));
      },
      &changed));
  if (changed == 0) return Status::NotFound(s.file, "no run " + std::to_string(run_id));
  MORV_RETURN_IF_ERROR(extended::MakeRunIndexes(s.db, s.file));
  MORV_RETURN_IF_ERROR(s.Commit());
  if (s.run_id == run_id) s.run_id = 0;
  return Status::OK();
}

Status ExtendedCatalogue::DeferRunIndexes() {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  return extended::DropRunIndexes(s.db, s.file);
}

// ---- Deleting --------------------------------------------------------------

Status DeleteExtendedCatalogue(std::string_view dos_path) {
  const std::string host = HostPath(dos_path);
  // The main file last, so that no journal outlives it to be taken for
  // that of a new database of the same name.
  for (const char* suffix : {"-wal", "-shm", "-journal", ""}) {
    const std::string name = host + suffix;
    if (const int code = RemoveHostFile(name); code != 0) {
      return Status::IoError(code, std::string(dos_path) + suffix, "cannot delete");
    }
  }
  return Status::OK();
}

}  // namespace morv
