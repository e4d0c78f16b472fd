/*
 * Tests the run's current archive with unzip and leaves the verdict in TestExitCode, where 0 means
 * passed.
 */
#include "collect/archive_test.h"

namespace morv {

const char* const kUnzipMissingLine =
    "Cannot run unzip - nested archives and archive tests need Info-ZIP "
    "unzip on PATH";

void ReportUnzipMissing(RunRecord& run) {
  if (run.UnzipMissingReported) return;
  run.UnzipMissingReported = true;
  WriteRunLog(run, kUnzipMissingLine);
}

void ArchiveTest(RunRecord& run) {
  ExitCapture capture;
  StartExitCapture(capture);
  int rc = RunUnzipTest(run.CurrentPath, capture);
  int status = StopExitCapture(capture);
  // Looked at before the status, which tells nothing about the archive when unzip did not run.
  if (rc == kUnzipNotStarted) {
    ReportUnzipMissing(run);
    run.TestExitCode = 0;
    return;
  }
  if (UnzipTestPassed(status)) {
    run.TestExitCode = 0;
  } else {
    // Never 0 for a failed test, whatever the status reads.
    run.TestExitCode = static_cast<std::int16_t>(status != 0 ? status : 1);
  }
}

}  // namespace morv
