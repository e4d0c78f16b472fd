// The walk over "MORV.DAT" in record order, with each record's path: for
// the readers that look at every record (grouping by content, searches by
// name) and need no key. The files are opened read-only and deny-none, so
// that the walk works while a build run is writing them; a build run only
// ever appends, so the walk reads the records there are when it reaches
// them and ends at the first record not (yet) whole.
#ifndef MORV_CATALOGUE_RECORD_SCAN_H_
#define MORV_CATALOGUE_RECORD_SCAN_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "catalogue/location.h"
#include "catalogue/record.h"
#include "dos/base/status.h"

namespace morv {

// Returns OK to go on; any other status ends the walk with it.
using RecordVisitor = std::function<Status(std::int32_t record_number,
                                           const CatalogueRecord& record, std::string_view path)>;

// Calls visit for records 1, 2, ... of the record file with the path each
// names in the path store. A record whose path lies outside the path store
// (or has a negative length) is passed over and counted in *damaged (when
// given). IoError when a file cannot be opened or read.
Status ScanRecords(const CataloguePaths& paths, const RecordVisitor& visit,
                   std::uint64_t* damaged = nullptr);

}  // namespace morv

#endif  // MORV_CATALOGUE_RECORD_SCAN_H_
