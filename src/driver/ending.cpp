#include "driver/ending.h"

#include "driver/startup.h"

namespace morv {

namespace {

// The first row of the status area, and of the counters.
constexpr int kFirstStatusRow = 2, kFirstCounterRow = 12;
// An interruption's exit status: 128 + the signal.
constexpr int kSignalExitBase = 128;

// A run log that could not be written whole (its disk full) would read as
// a run with fewer problems than it met: the ending says so.
std::string RunLogWarning(const RunRecord& run) {
  if (run.Log.error() == 0) return {};
  return "morvdbb: MORV-DBB.LOG: cannot write the run log (" +
         DosErrorText(run.Log.error()) + ") - lines are missing from it";
}

// The last steps every ending shares: the finish time, the counter rows,
// the cursor below the box, plain rows without a terminal, the terminal
// given back, and a word when the run log is short.
void ShowFinish(RunRecord& run, int plain_first, const std::string& note = {}) {
  run.Counters.FinishTime = TimeOfDayNow();
  run.RefreshStatus();
  const std::string warning = RunLogWarning(run);
  run.Screen.Finish(plain_first,
                    note.empty() ? warning : warning.empty() ? note : note + "\n" + warning);
}

// True when another program holds the record file or the path store under
// file sharing: the catalogue is then another run's, in use. A system with
// file sharing refuses to delete an open file; here deletion would not be
// refused, so the abort asks first and then leaves all three files alone
// (deleting only the index under a running build would leave it a
// catalogue without one).
bool CatalogueHeldElsewhere(const RunConfig& config) {
  if (!config.SharingAvailable) return false;
  for (const std::string* path : {&config.RecordFilePath, &config.PathStorePath}) {
    DosFile probe;
    int rc = DosOpen(*path, kAccessRead, kShareExclusive, probe);
    if (rc == 0) DosClose(probe);
    if (rc == kErrSharing) return true;
  }
  return false;
}

// Which rows the plain ending writes: after an error report (already on
// standard output as plain lines) only the counter rows below it.
int PlainFirstRow(const RunRecord& run) {
  return run.ErrorReported ? kFirstCounterRow : kFirstStatusRow;
}

}  // namespace

void CloseRunFiles(RunRecord& run) {
  run.Catalogue.Close();
  if (run.DirectoryList.File.fd >= 0) DosClose(run.DirectoryList.File);
  run.Log.Close();
}

int EndRun(RunRecord& run) {
  // What the run holds is committed first: a failure is no normal end.
  if (Status s = run.Catalogue.Commit(); !s.ok()) return FatalEnd(run, s.message());
  CloseRunFiles(run);
  ShowFinish(run, PlainFirstRow(run));
  return kExitStatusOk;
}

// F10 undoes this run only: the catalogue goes back to its state before
// the run, or, when the run created it, its files are deleted. The text to
// show, if any.
std::string UndoThisRun(RunRecord& run) {
  if (!run.Catalogue.run_started() &&
      (!run.CatalogueReached || CatalogueHeldElsewhere(run.Config)))
    return {};
  bool deleted = false;
  const Status s = run.Catalogue.UndoRun(&deleted);
  if (!s.ok()) return "morvdbb: " + s.message();
  if (deleted) return "Catalogue deleted: this run had created it";
  return run.Catalogue.run_started() ? kCatalogueRestored : std::string();
}

int AbortRun(RunRecord& run) {
  const std::string note = UndoThisRun(run);
  CloseRunFiles(run);
  ShowFinish(run, PlainFirstRow(run), note);
  return kExitStatusOk;
}

int InterruptEnd(RunRecord& run, int signal) {
  EndRun(run);
  return kSignalExitBase + signal;
}

std::vector<std::string> ErrorScreenLines(int code) {
  std::vector<std::string> lines{"Critical Error in Btree Routines!!!"};
  const char* second = nullptr;
  bool hardware = false;
  switch (code) {
    case kIndexCannotOpen: second = "Cannot open or Create"; break;
    case kIndexInvalid: second = "Invalid Btree file or work area"; break;
    case kIndexHeaderWriteFailed: second = "DOS Write error"; hardware = true; break;
    case kIndexIoError: second = "DOS I/O error"; hardware = true; break;
    case kIndexHeightTooSmall: second = "HEIGHT factor too small"; break;
    default: break;
  }
  if (second != nullptr) {
    lines.push_back(second);
    lines.push_back("");
    lines.push_back(hardware ? "Please contact your hardware repair technician."
                             : "Please contact Varnholt");
    lines.push_back("");
  } else {
    lines.push_back("Unknown error in Btree");
    lines.push_back(NumberText(code));
    lines.push_back("Please contact Varnholt");
    lines.push_back(" and be prepared to give the error number shown above");
  }
  lines.push_back("Press any key to return to DOS...");
  return lines;
}

int ErrorScreen(RunRecord& run, int code) {
  // What was committed stays; an F10 at the report can still undo the run.
  run.Catalogue.Commit();
  if (run.Catalogue.Index.is_open()) run.Catalogue.Index.Close();
  run.ErrorReported = true;
  // Without a screen to read the report from, nobody would know a key is
  // awaited: such a run goes straight on to its end.
  run.Screen.ShowReport(ErrorScreenLines(code));
  const Status after = run.Screen.PendingStop();
  if (after.Is(Status::Code::kInterrupted)) return InterruptEnd(run, after.detail());
  if (after.Is(Status::Code::kAborted)) return AbortRun(run);
  return EndRun(run);
}

int FatalEnd(RunRecord& run, std::string_view message) {
  CloseRunFiles(run);
  run.Screen.ShowFatal("morvdbb: " + std::string(message));
  return kFatalExitStatus;
}

int EndAfterStop(RunRecord& run, const Status& stop) {
  switch (stop.code()) {
    case Status::Code::kAborted: return AbortRun(run);
    case Status::Code::kInterrupted: return InterruptEnd(run, stop.detail());
    case Status::Code::kIndexError: return ErrorScreen(run, stop.detail());
    default: return FatalEnd(run, stop.message());
  }
}

Status FatalFileError(std::string_view what, std::string_view path, int code) {
  // The files the driver opens are held only by another build run.
  const std::string reason = code == kErrSharing
                                 ? "held by another run - sharing violation"
                                 : DosErrorText(code);
  return Status::IoError(code, path,
                         std::string(path) + ": " + std::string(what) + " (" + reason + ")");
}

}  // namespace morv
