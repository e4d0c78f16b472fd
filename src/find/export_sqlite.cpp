// The export of every copy into a new SQLite database.
#include <optional>
#include <unordered_map>

#include "catalogue/extended/sqlite_statement.h"
#include "dos/fileutil/system.h"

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

using extended::Connection;
using extended::Statement;
using extended::StatementUse;

Status DbError(const Connection& db, const std::string& file) {
  return Status::IoError(0, file, db.ErrorText());
}

// A date column: NULL for a record date that is no date.
void BindDate(StatementUse& row, int column, const std::string& iso_date) {
  if (iso_date.empty())
    row.Null(column);
  else
    row.Text(column, iso_date);
}

// One copy as a row of the prepared insert.
Status InsertCopy(const Connection& db, Statement& insert, const FoundCopy& c,
                  RecordDetails& details, const std::string& host, const std::string& file) {
  const RecordDetail detail = DetailOf(details, c);
  const std::string name =
      detail.FullName.empty() ? std::string(TrimRight(c.Record.Name)) : detail.FullName;
  StatementUse row(insert);
  row.Text(1, DecodeField(c.Key)).Int(2, c.RecordNumber).Text(3, DecodeField(c.Record.Crc));
  row.Text(4, DecodeField(name));
  row.OptionalInt(5, detail.Size
                         ? std::optional<std::int64_t>(static_cast<std::int64_t>(*detail.Size))
                         : std::nullopt);
  BindDate(row, 6, IsoDate(c.Record.MemberDate));
  BindDate(row, 7, IsoDate(c.Record.RunDate));
  row.Text(8, DecodeField(c.Path)).Text(9, DecodeField(StoredPathFile(c.Path)));
  row.Text(10, DecodeField(host));
  if (row.Step() != SQLITE_DONE) return DbError(db, file);
  return Status::OK();
}

}  // namespace

Status ExportSqlite(CatalogueReader& reader, RecordDetails& details, const std::string& host_file) {
  if (HostEntryExists(host_file, false))
    return Status::InvalidArgument(host_file + ": exists already (the export writes a new file)");
  Connection db;
  if (db.Open(host_file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK)
    return DbError(db, host_file);
  if (db.Exec("PRAGMA journal_mode=OFF; BEGIN;") != SQLITE_OK || db.Exec(kSchema) != SQLITE_OK)
    return DbError(db, host_file);
  Statement insert;
  if (insert.Prepare(db.get(), kInsert, true) != SQLITE_OK) return DbError(db, host_file);
  StoredHostPaths hosts;
  MORV_RETURN_IF_ERROR(WalkCopies(reader, [&](const FoundCopy& c) {
    return InsertCopy(db, insert, c, details, hosts.Of(c.Path), host_file);
  }));
  insert = Statement();
  if (db.Exec(kIndexes) != SQLITE_OK || db.Exec("COMMIT;") != SQLITE_OK)
    return DbError(db, host_file);
  return Status::OK();
}

}  // namespace morv
