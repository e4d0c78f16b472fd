// The indexer: the rows of the member table become paths in "MORV.PTH",
// records in "MORV.DAT" (fixed 38-byte records numbered from 1) and keys in
// "MORV.NDX" (12-byte keys: CRC text + 4-digit suffix, value = record
// number). Other programs read these files byte for byte; the record layout
// is written down in record.cpp.
#ifndef MORV_CATALOGUE_CATALOGUE_H_
#define MORV_CATALOGUE_CATALOGUE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/catalogue_files.h"
#include "catalogue/member_table.h"
#include "catalogue/record.h"
#include "catalogue/run_counters.h"
#include "catalogue/run_services.h"
#include "dos/base/status.h"

namespace morv {

// Shows "  Indexing  ", catalogues rows 0 to RowCursor of the table under
// run_date and empties them; RowCursor is 0 afterwards. Per row: path
// store (the row's path as it is, trailing blanks kept), record file,
// index. Rows with CRC "00000000", a name ending ".ZIP" or a name of blanks
// only are passed over. Each key refused as a duplicate
// adds 1 to PDupes and is drawn again. A row whose CRC holds all 1001
// suffixes already keeps its path and record but gets no key; the run log
// names it.
// Returns kIndexError with the index code for a code other than 0 and 2,
// kIoError naming the file when the path store or the record file cannot be
// written (the rows not yet handled stay in the table), and the status of a
// step check that stops the run.
Status IndexMemberTable(MemberTable& table, CatalogueFiles& catalogue, std::string_view run_date,
                        RunCounters& counters, RunServices& run);

}  // namespace morv

#endif  // MORV_CATALOGUE_CATALOGUE_H_
