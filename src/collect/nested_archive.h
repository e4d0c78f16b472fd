// The pass over the member table that extracts ZIP members into the scratch
// directory "MORV.TMP" and lists their members into the same table.
#ifndef MORV_COLLECT_NESTED_ARCHIVE_H_
#define MORV_COLLECT_NESTED_ARCHIVE_H_

#include "collect/collect_context.h"

namespace morv {

// Runs after ListZipMembers for every ZIP archive; Files + 1, Members +
// the rows appended. The extraction command line (as the unzip program's
// documented text) of each nested member handled is kept in
// Unzip.LastExtractCommandLine. Not OK only when a step check stops the
// run; the scratch directory is then left for the next run to reuse.
Status NestedArchivePass(CollectContext& c);

}  // namespace morv

#endif  // MORV_COLLECT_NESTED_ARCHIVE_H_
