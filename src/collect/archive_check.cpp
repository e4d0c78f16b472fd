#include "collect/archive_check.h"

namespace morv {

const char* const kUnzipMissingLine =
    "Cannot run unzip - nested archives and archive tests need Info-ZIP "
    "unzip on PATH";

void ReportUnzipMissing(UnzipState& unzip, RunServices& run) {
  if (unzip.MissingReported) return;
  unzip.MissingReported = true;
  run.WriteRunLog(kUnzipMissingLine);
}

bool ArchiveTest(CollectContext& c) {
  ExitCapture capture;
  StartExitCapture(capture);
  // A stop kills the test at once; the run loop's next step check ends
  // the run.
  const int rc =
      RunUnzipTest(c.File.CurrentPath, capture, [&c] { return !c.Run.CheckStep().ok(); });
  const int status = StopExitCapture(capture);
  if (rc == kUnzipNotStarted) {
    ReportUnzipMissing(c.Unzip, c.Run);
    return true;
  }
  return UnzipTestPassed(status);
}

}  // namespace morv
