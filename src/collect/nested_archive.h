// The pass over the member table that extracts ZIP members into the scratch
// directory "MORV.TMP" and lists their members into the same table.
#ifndef MORV_COLLECT_NESTED_ARCHIVE_H_
#define MORV_COLLECT_NESTED_ARCHIVE_H_

#include "driver/run.h"

namespace morv {

// Runs after ListZipMembers for every ZIP archive; Files + 1, Members +
// the rows appended.
void NestedArchivePass(RunRecord& run);

}  // namespace morv

#endif  // MORV_COLLECT_NESTED_ARCHIVE_H_
