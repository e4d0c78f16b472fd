// The file format of "MORV.DB": the SQLite schema, its version and the
// connection settings every writer uses. The tables are written down, column
// by column, in schema.cpp.
#ifndef MORV_CATALOGUE_EXTENDED_SCHEMA_H_
#define MORV_CATALOGUE_EXTENDED_SCHEMA_H_

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

#include "dos/base/status.h"

namespace morv::extended {

// PRAGMA user_version of the schema this program writes. A database of a
// higher version was made by a newer program and is refused.
constexpr int kSchemaVersion = 5;
// PRAGMA application_id of every extended catalogue: "MORV" in ASCII.
constexpr std::int32_t kApplicationId = 0x4D4F5256;

// Readies the connection db to the database named file (for messages):
// journal_mode WAL, synchronous FULL, foreign keys left to the callers, a
// busy timeout; then creates the schema in an empty database or migrates
// an older one to kSchemaVersion and adds the views it lacks (host_files),
// all in one transaction, and makes the indexes a stopped run left out
// (MakeRunIndexes); then leaves the tables' CHECKs to the callers, which
// check their values before binding them. Corruption when the database
// is not an extended catalogue (another application id, or tables without a
// version) or has a version above kSchemaVersion, the message saying which;
// the error of SQLite (SqliteStatus) when it cannot be read or written.
Status PrepareSchema(sqlite3* db, std::string_view file);

// The indexes of the schema that no build run reads (files_by_run), which
// a run may leave out while it writes (DropRunIndexes) and make at its end
// (MakeRunIndexes, which makes those missing only). PrepareSchema makes
// them too, so that a run that never ended leaves a database the next
// open completes.
Status DropRunIndexes(sqlite3* db, std::string_view file);
Status MakeRunIndexes(sqlite3* db, std::string_view file);

}  // namespace morv::extended

#endif  // MORV_CATALOGUE_EXTENDED_SCHEMA_H_
