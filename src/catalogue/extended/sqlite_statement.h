// The thin layer between the extended catalogue and SQLite: a prepared
// statement that finalizes itself, a use of it that resets itself, and the
// translation of SQLite result codes into Status. Values are always bound,
// never pasted into SQL text.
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

 private:
  void Remember(int rc) {
    if (bind_rc_ == SQLITE_OK) bind_rc_ = rc;
  }

  sqlite3_stmt* stmt_;
  int bind_rc_ = SQLITE_OK;
};

}  // namespace morv::extended

#endif  // MORV_CATALOGUE_EXTENDED_SQLITE_STATEMENT_H_
