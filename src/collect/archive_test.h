// The archive test with the external unzip program (option "T").
#ifndef MORV_COLLECT_ARCHIVE_TEST_H_
#define MORV_COLLECT_ARCHIVE_TEST_H_

#include "driver/run.h"

namespace morv {

// Tests CurrentPath; TestExitCode = 0 when the archive is sound.
// An unzip that cannot be started passes the test (TestExitCode 0): a sound
// archive is never left out for the lack of the program; the run log says
// so once per run (ReportUnzipMissing).
void ArchiveTest(RunRecord& run);
// Writes, once per run, the run log line that unzip cannot be started.
void ReportUnzipMissing(RunRecord& run);
// The run log line ReportUnzipMissing writes.
extern const char* const kUnzipMissingLine;

}  // namespace morv

#endif  // MORV_COLLECT_ARCHIVE_TEST_H_
