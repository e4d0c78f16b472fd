// The export of every copy into a new SQLite database.
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <unordered_map>

#include "catalogue/stored_path.h"
#include "dos/base/text.h"
#include "find/actions.h"
#include "find/output.h"

namespace morv {
namespace {

// The column order is a contract with kInsert, which names no columns, and with the numbers 1 to
// 10 bound in InsertCopy: a change here needs the same change in both. WITHOUT ROWID stores the
// rows in the primary key's own tree.
const char* const kSchema =
    "CREATE TABLE copies ("
    " key TEXT NOT NULL PRIMARY KEY,"  // 12 bytes: CRC and suffix
    " record INTEGER NOT NULL,"        // record number in MORV.DAT
    " crc TEXT NOT NULL,"              // 8 upper-case hexadecimal digits
    " name TEXT NOT NULL,"             // member name (full when known)
    " size INTEGER,"                   // uncompressed bytes; NULL: unknown
    " member_date TEXT,"               // YYYY-MM-DD; NULL: not a date
    " run_date TEXT,"                  // YYYY-MM-DD; NULL: not a date
    " path TEXT NOT NULL,"             // archive path as stored
    " archive_path TEXT NOT NULL,"     // the file on disk, as stored (DOS form)
    " host_path TEXT NOT NULL"         // the file on disk, a path of this machine
    ") WITHOUT ROWID;";
const char* const kInsert = "INSERT INTO copies VALUES (?,?,?,?,?,?,?,?,?,?)";
// Run after the last row, so that each index is built once from the full table instead of being
// updated on every insert.
const char* const kIndexes =
    "CREATE INDEX copies_crc ON copies(crc);"
    "CREATE INDEX copies_host ON copies(host_path);";

struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
// Statements must be finalized before their connection closes, since sqlite3_close refuses while
// one is open. ExportSqlite gets this order by declaring the statement after the database.
struct StatementFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbClose>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

// The handle is null when SQLite could not allocate one, and then there is no connection to ask
// for a message.
Status DbError(sqlite3* db, const std::string& file) {
  return Status::IoError(0, file, db ? sqlite3_errmsg(db) : "cannot open");
}

void BindText(sqlite3_stmt* s, int column, const std::string& text) {
  // Columns 6 and 7 are the dates, where an empty text means that the field was not a date. The
  // other text columns are NOT NULL and keep an empty text as it is.
  if (text.empty() && (column == 6 || column == 7)) {
    sqlite3_bind_null(s, column);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because callers pass temporaries
  // that are gone before the step runs.
  sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// One copy as a row of the prepared insert.
Status InsertCopy(sqlite3* db, sqlite3_stmt* insert, const FoundCopy& c, RecordDetails& details,
                  const std::string& host, const std::string& file) {
  const RecordDetail detail = DetailOf(details, c);
  const std::string name =
      detail.FullName.empty() ? std::string(TrimRight(c.Record.Name)) : detail.FullName;
  // A statement that has been stepped must be reset before it can be bound again. The reset keeps
  // the old bindings, so every column is bound anew, including an explicit NULL for an unknown
  // size; otherwise the previous row's size would stay.
  sqlite3_reset(insert);
  BindText(insert, 1, DecodeField(c.Key));
  sqlite3_bind_int64(insert, 2, c.RecordNumber);
  BindText(insert, 3, DecodeField(c.Record.Crc));
  BindText(insert, 4, DecodeField(name));
  if (detail.Size)
    sqlite3_bind_int64(insert, 5, static_cast<sqlite3_int64>(*detail.Size));
  else
    sqlite3_bind_null(insert, 5);
  BindText(insert, 6, IsoDate(c.Record.MemberDate));
  BindText(insert, 7, IsoDate(c.Record.RunDate));
  BindText(insert, 8, DecodeField(c.Path));
  BindText(insert, 9, DecodeField(StoredPathFile(c.Path)));
  BindText(insert, 10, DecodeField(host));
  if (sqlite3_step(insert) != SQLITE_DONE) return DbError(db, file);
  return Status::OK();
}

}  // namespace

Status ExportSqlite(CatalogueReader& reader, RecordDetails& details, const std::string& host_file) {
  struct stat st;
  // lstat does not follow links, so a symbolic link that leads nowhere also counts as existing and
  // is refused.
  if (lstat(host_file.c_str(), &st) == 0)
    return Status::InvalidArgument(host_file + ": exists already (the export writes a new file)");
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(host_file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Ownership is taken before rc is looked at, because a failed open usually still returns a
  // handle that has to be closed.
  Db db(raw);
  if (rc != SQLITE_OK) return DbError(raw, host_file);
  // One transaction spans the table, the rows and the indexes, which spares a commit per row. With
  // the journal off, SQLite keeps no rollback copy.
  if (sqlite3_exec(db.get(), "PRAGMA journal_mode=OFF; BEGIN;", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK)
    return DbError(db.get(), host_file);
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db.get(), kInsert, -1, &prepared, nullptr) != SQLITE_OK)
    return DbError(db.get(), host_file);
  Statement insert(prepared);
  // An archive's path comes back with each of its members, so its host path is worked out once and
  // reused.
  std::unordered_map<std::string, std::string> hosts;
  MORV_RETURN_IF_ERROR(WalkCopies(reader, [&](const FoundCopy& c) {
    auto it = hosts.find(c.Path);
    if (it == hosts.end()) it = hosts.emplace(c.Path, HostOf(c.Path).Path).first;
    return InsertCopy(db.get(), insert.get(), c, details, it->second, host_file);
  }));
  insert.reset();
  if (sqlite3_exec(db.get(), kIndexes, nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db.get(), "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
    return DbError(db.get(), host_file);
  return Status::OK();
}

}  // namespace morv
