// The pass over the member table that extracts ZIP members into the scratch
// directory "MORV.TMP" and lists their members into the same table.
#ifndef MORV_COLLECT_NESTED_ARCHIVE_H_
#define MORV_COLLECT_NESTED_ARCHIVE_H_

#include <string_view>

#include "driver/run.h"

namespace morv {

// Runs after ListZipMembers for every ZIP archive; Files + 1, Members +
// the rows appended.
void NestedArchivePass(RunRecord& run);
// The extraction command line (as the unzip program's documented text) of
// the nested member handled last; empty before the first.
std::string_view LastExtractCommandLine();

}  // namespace morv

#endif  // MORV_COLLECT_NESTED_ARCHIVE_H_
