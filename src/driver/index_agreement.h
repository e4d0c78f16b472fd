// Keeping MORV.NDX in line with the extended catalogue "MORV.DB": taking
// the keys of retired records out of the index, and, after a run that did
// not finish, bringing the index back to what the database says.
#ifndef MORV_DRIVER_INDEX_AGREEMENT_H_
#define MORV_DRIVER_INDEX_AGREEMENT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_files.h"
#include "catalogue/extended/extended_catalogue.h"
#include "dos/base/status.h"

namespace morv {

// Deletes key from the index when it is there and names record_number; a
// key that is absent or names another record stays as it is.
Status DeleteRecordKey(BtreeIndex& index, std::string_view key, std::int64_t record_number);
// Deletes the key of record_number among the keys of crc (the record's
// key not being known), when there is one; deleted tells whether there was.
Status DeleteKeyOfRecord(BtreeIndex& index, std::string_view crc, std::int64_t record_number,
                         bool& deleted);

// What BringIndexInLine changed.
struct AgreementReport {
  std::int64_t keys_deleted = 0;     // of retired, unknown or missing records
  std::int64_t keys_restored = 0;    // live records whose key was lost
  std::int64_t records_retired = 0;  // live records whose key could not come back
};

// After a run that did not finish (the latest run of the database is not
// "finished"), with MORV.DAT holding record_count records and the database
// repaired against that count. Walks every key of the index once:
//  - a key of a record the database holds as retired, or under another
//    key, is deleted;
//  - a key of a record without a row above run_began_at (the records
//    MORV.DAT held when that run began; when unknown, the database's
//    highest record number): a record the run wrote without committing
//    its row; or a key of a record above record_count: deleted, so that no
//    key names a record the run wrote without a row;
//  - a key of another record without a row (catalogued before the
//    database existed, or by another program) stays.
// Then every live record whose key the walk did not meet gets it back; one
// whose key now names another record is retired in the database.
Status BringIndexInLine(BtreeIndex& index, ExtendedCatalogue& db, std::int64_t record_count,
                        std::optional<std::int64_t> run_began_at, AgreementReport& report);

// The records of MORV.DAT that have no row in the database (catalogued
// before it existed, or by another program), by the archive path they
// store: a nested member's decorated path "(INNER.ZIP) C:\A.ZIP" counts
// under the path of the host file.
struct RowlessRecord {
  std::int64_t record_number = 0;
  std::string crc;
};
using RowlessRecords = std::map<std::string, std::vector<RowlessRecord>>;
// Reads MORV.DAT and MORV.PTH whole (record_count records) for the records
// of no row.
Status ReadRowlessRecords(CatalogueFiles& catalogue, ExtendedCatalogue& db,
                          std::int64_t record_count, RowlessRecords& out);
// The host file's path a stored archive path names (the decoration of a
// nested member taken off).
std::string_view HostFileOfStoredPath(std::string_view path);

}  // namespace morv

#endif  // MORV_DRIVER_INDEX_AGREEMENT_H_
