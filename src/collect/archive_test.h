// The archive test with the external unzip program (option "T").
#ifndef MORV_COLLECT_ARCHIVE_TEST_H_
#define MORV_COLLECT_ARCHIVE_TEST_H_

#include "driver/run.h"

namespace morv {

// Tests CurrentPath; TestExitCode = 0 when the archive is sound.
void ArchiveTest(RunRecord& run);

}  // namespace morv

#endif  // MORV_COLLECT_ARCHIVE_TEST_H_
