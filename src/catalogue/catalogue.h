// The catalogue: "MORV.DAT" (fixed 38-byte records numbered from 1),
// "MORV.PTH" (archive paths, back to back, no separators) and the index
// "MORV.NDX" (12-byte keys: CRC text + 4-digit suffix, value = record
// number). Other programs read these files byte for byte; the record layout
// is written down in catalogue.cpp.
#ifndef MORV_CATALOGUE_CATALOGUE_H_
#define MORV_CATALOGUE_CATALOGUE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "catalogue/record.h"
#include "driver/run.h"

namespace morv {

// Catalogues rows 0 to RowCursor of the run's member table and empties them;
// RowCursor is 0 afterwards. Per row: path store, record file, index. Rows
// with CRC "00000000", a name ending ".ZIP" or a name of blanks only are
// passed over. A row whose CRC holds all 1001 suffixes already keeps its path
// and record but gets no key; the run log names it.
// Throws RunStop kIndexError for an index code other than 0 and 2, kFatal
// when the path store or the record file cannot be written, and whatever
// CheckStep throws between rows.
void IndexMemberTable(RunRecord& run);

}  // namespace morv

#endif  // MORV_CATALOGUE_CATALOGUE_H_
