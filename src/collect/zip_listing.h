// Listing of one ZIP archive into the member table.
#ifndef MORV_COLLECT_ZIP_LISTING_H_
#define MORV_COLLECT_ZIP_LISTING_H_

#include "driver/run.h"

namespace morv {

// Fills the row at the RowCursor from the archive reader's current entry
// (name after the last "/", CRC text, MMDDYY, CurrentPath) and moves the
// cursor on when the CRC text is not "00000000".
void AddMemberRow(RunRecord& run);
// Lists the archive at CurrentPath from row 0; afterwards the RowCursor
// names the last retained row (-1 for none), the reader is closed, Members
// has grown and "Member Files: " shows the count.
void ListZipMembers(RunRecord& run);

}  // namespace morv

#endif  // MORV_COLLECT_ZIP_LISTING_H_
