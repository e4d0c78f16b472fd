// The archive test with the external unzip program (option "T"), and the
// one run log line that says the program cannot be started.
#ifndef MORV_COLLECT_ARCHIVE_CHECK_H_
#define MORV_COLLECT_ARCHIVE_CHECK_H_

#include <string_view>

#include "collect/collect_context.h"

namespace morv {

// Tests CurrentPath with unzip; true when the archive is sound. An unzip
// that cannot be started passes the test: a sound archive is never left
// out for the lack of the program; the run log says so once per run
// (ReportUnzipMissing).
bool ArchiveTest(CollectContext& c);
// Writes, once per run, the run log line that unzip cannot be started.
void ReportUnzipMissing(UnzipState& unzip, RunServices& run);
// The run log line ReportUnzipMissing writes.
extern const char* const kUnzipMissingLine;

}  // namespace morv

#endif  // MORV_COLLECT_ARCHIVE_CHECK_H_
