#include "catalogue/extended/sqlite_statement.h"

#include <cerrno>

#include "dos/fileutil/fileutil.h"

namespace morv::extended {
namespace {

// DOS "insufficient memory".
constexpr int kErrNotEnoughMemory = 8;

// The DOS code of the system error behind the last failure on db, or
// fallback when SQLite names none.
int SystemCode(sqlite3* db, int fallback) {
  const int err = db != nullptr ? sqlite3_system_errno(db) : 0;
  return err != 0 ? DosErrorFromErrno(err) : fallback;
}

}  // namespace

Status SqliteStatus(sqlite3* db, int rc, std::string_view file, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  switch (rc & 0xFF) {
    case SQLITE_FULL:
      return Status::IoError(kErrDiskFull, file, message);
    case SQLITE_IOERR:
      return Status::IoError(SystemCode(db, kErrNotReady), file, message);
    case SQLITE_CANTOPEN:
      return Status::IoError(SystemCode(db, kErrPathNotFound), file, message);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::IoError(kErrSharing, file, message);
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Status::IoError(kErrAccessDenied, file, message);
    case SQLITE_NOMEM:
      return Status::IoError(kErrNotEnoughMemory, file, message);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return Status::Corruption(file, message);
    default:
      return Status::InvalidArgument(std::string(file) + ": " + message);
  }
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    sqlite3_close(db_);
    db_ = other.db_;
    open_ = other.open_;
    other.db_ = nullptr;
    other.open_ = false;
  }
  return *this;
}

Connection::~Connection() { sqlite3_close(db_); }

int Connection::Open(const std::string& host_path, int flags) {
  sqlite3_close(db_);
  db_ = nullptr;
  const int rc = sqlite3_open_v2(host_path.c_str(), &db_, flags, nullptr);
  open_ = rc == SQLITE_OK;
  return rc;
}

int Connection::Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

void Connection::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(db_, milliseconds); }

bool Connection::QueryInt(const char* sql, std::int64_t* value) {
  Statement statement;
  if (statement.Prepare(db_, sql, false) != SQLITE_OK) return false;
  StatementUse use(statement);
  if (use.Step() != SQLITE_ROW) return false;
  *value = use.ColumnInt(0);
  return true;
}

std::string Connection::ErrorText() const { return db_ ? sqlite3_errmsg(db_) : "cannot open"; }

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = other.stmt_;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::Prepare(sqlite3* db, std::string_view sql, bool persistent) {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  const unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
  return sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt_, nullptr);
}

StatementUse::~StatementUse() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

StatementUse& StatementUse::Int(int index, std::int64_t value) {
  Remember(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

StatementUse& StatementUse::OptionalInt(int index, std::optional<std::int64_t> value) {
  return value ? Int(index, *value) : Null(index);
}

namespace {

// A null pointer would bind NULL instead of an empty BLOB or text.
const char* NonNull(std::string_view bytes) {
  static constexpr char kEmpty[1] = {};
  return bytes.empty() ? kEmpty : bytes.data();
}

}  // namespace

StatementUse& StatementUse::Blob(int index, std::string_view bytes) {
  Remember(sqlite3_bind_blob64(stmt_, index, NonNull(bytes), bytes.size(), SQLITE_TRANSIENT));
  return *this;
}

StatementUse& StatementUse::Text(int index, std::string_view text) {
  Remember(
      sqlite3_bind_text64(stmt_, index, NonNull(text), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

StatementUse& StatementUse::BlobInPlace(int index, std::string_view bytes) {
  Remember(sqlite3_bind_blob64(stmt_, index, NonNull(bytes), bytes.size(), SQLITE_STATIC));
  return *this;
}

StatementUse& StatementUse::TextInPlace(int index, std::string_view text) {
  Remember(
      sqlite3_bind_text64(stmt_, index, NonNull(text), text.size(), SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

StatementUse& StatementUse::Null(int index) {
  Remember(sqlite3_bind_null(stmt_, index));
  return *this;
}

int StatementUse::Step() {
  if (bind_rc_ != SQLITE_OK) return bind_rc_;
  return sqlite3_step(stmt_);
}

bool StatementUse::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t StatementUse::ColumnInt(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> StatementUse::ColumnOptionalInt(int column) const {
  if (IsNull(column)) return std::nullopt;
  return ColumnInt(column);
}

std::string StatementUse::ColumnBytes(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::string_view StatementUse::ColumnView(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

}  // namespace morv::extended
