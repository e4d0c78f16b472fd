// The thin layer between the programs and SQLite: a connection that closes
// itself, a prepared statement that finalizes itself, a use of it that
// resets itself, and the translation of SQLite result codes into Status.
// Values are always bound, never pasted into SQL text. Every reader and
// writer of an SQLite database in this system goes through it (the
// extended catalogue, its readers in the catalogue's read side, morvfind's
// SQLite export).
#ifndef MORV_CATALOGUE_EXTENDED_SQLITE_STATEMENT_H_
#define MORV_CATALOGUE_EXTENDED_SQLITE_STATEMENT_H_

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/base/status.h"

namespace morv::extended {

// The Status of a failed SQLite call rc on db about file; what says what was
// being done ("cannot add record 7"). SQLite's own message is appended.
//  - SQLITE_FULL: IoError kErrDiskFull; SQLITE_IOERR and SQLITE_CANTOPEN:
//    IoError with the DOS code of the system error behind it (kErrNotReady
//    or kErrPathNotFound when SQLite names none).
//  - SQLITE_BUSY, SQLITE_LOCKED: IoError kErrSharing; SQLITE_READONLY,
//    SQLITE_PERM, SQLITE_AUTH: IoError kErrAccessDenied; SQLITE_NOMEM:
//    IoError 8 (not enough memory).
//  - SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_FORMAT, SQLITE_SCHEMA:
//    Corruption.
//  - Everything else (a constraint, a type mismatch, an SQL error): an
//    InvalidArgument, the request being one the database refuses.
Status SqliteStatus(sqlite3* db, int rc, std::string_view file, std::string_view what);

// A connection to one database file. Move-only; closes itself (after every
// Statement prepared on it has gone).
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept : db_(other.db_), open_(other.open_) {
    other.db_ = nullptr;
    other.open_ = false;
  }
  Connection& operator=(Connection&& other) noexcept;
  ~Connection();

  // Opens the file at host_path with the sqlite3_open_v2 flags (a connection
  // open before is closed first). The SQLite result code; on failure the
  // connection may still hold a handle for sqlite3_errmsg, and is_open is
  // false.
  int Open(const std::string& host_path, int flags);
  // Runs sql (statements without results): the SQLite result code.
  int Exec(const char* sql);
  // How long a statement waits for a lock another connection holds.
  void SetBusyTimeout(int milliseconds);
  // The single integer the first row of a query (or pragma) gives; false
  // when it gives none or fails.
  bool QueryInt(const char* sql, std::int64_t* value);
  // The text of the last failure on this connection.
  [[nodiscard]] std::string ErrorText() const;
  [[nodiscard]] bool is_open() const { return db_ != nullptr && open_; }
  [[nodiscard]] sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  bool open_ = false;
};

// A prepared statement. Move-only; finalizes itself.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept : stmt_(other.stmt_) { other.stmt_ = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  // Prepares sql (one statement) on db. persistent: kept for many uses.
  // The SQLite result code.
  int Prepare(sqlite3* db, std::string_view sql, bool persistent);
  [[nodiscard]] bool prepared() const { return stmt_ != nullptr; }
  [[nodiscard]] sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// One use of a prepared statement: binds parameters (1-based), steps, reads
// columns (0-based), and resets the statement and clears its bindings when
// it goes away, so that no cached statement holds a read open. A failed
// bind is remembered and returned by the next Step.
class StatementUse {
 public:
  explicit StatementUse(Statement& statement) : stmt_(statement.get()) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse();

  StatementUse& Int(int index, std::int64_t value);
  StatementUse& OptionalInt(int index, std::optional<std::int64_t> value);
  // Bytes as a BLOB (an empty one is a zero-length BLOB, never NULL).
  StatementUse& Blob(int index, std::string_view bytes);
  StatementUse& Text(int index, std::string_view text);
  // As Blob and Text, without a copy: the bytes must stay put until this
  // use goes away.
  StatementUse& BlobInPlace(int index, std::string_view bytes);
  StatementUse& TextInPlace(int index, std::string_view text);
  StatementUse& Null(int index);

  // SQLITE_ROW, SQLITE_DONE, or the error code.
  int Step();

  [[nodiscard]] bool IsNull(int column) const;
  [[nodiscard]] std::int64_t ColumnInt(int column) const;
  [[nodiscard]] std::optional<std::int64_t> ColumnOptionalInt(int column) const;
  // The column's bytes, whatever its storage class (NULL gives "").
  [[nodiscard]] std::string ColumnBytes(int column) const;
  // The same bytes without a copy: valid until the next Step or the end of
  // this use.
  [[nodiscard]] std::string_view ColumnView(int column) const;

 private:
  void Remember(int rc) {
    if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  }

  sqlite3_stmt* stmt_;
  int bind_rc_ = SQLITE_OK;
};

}  // namespace morv::extended

#endif  // MORV_CATALOGUE_EXTENDED_SQLITE_STATEMENT_H_
