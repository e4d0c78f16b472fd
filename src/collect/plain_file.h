// A file that is not read as an archive: one row under the CRC-32 of the
// whole file and the run's date.
#ifndef MORV_COLLECT_PLAIN_FILE_H_
#define MORV_COLLECT_PLAIN_FILE_H_

#include "driver/run.h"

namespace morv {

// Row 0 = name buffer, CRC text, RunDate, CurrentPath; Files + 1; indexes.
void PlainFileEntry(RunRecord& run);

}  // namespace morv

#endif  // MORV_COLLECT_PLAIN_FILE_H_
