#include "driver/ending.h"


#include "archive/reader.h"
#include "driver/startup.h"

namespace morv {

namespace {

void CloseIfOpen(DosFile& f) {
  if (f.fd >= 0) DosClose(f);
}

// The run keeps the length of the record file and the path store as of its
// last whole write. A write that failed part-way (a full disk) leaves a cut
// record or path beyond it; it is taken off again, so that the record file
// stays a whole number of records and the next run numbers its records
// from the right place.
void CloseCatalogueFile(DosFile& f, std::uint64_t kept_length) {
  if (f.fd < 0) return;
  std::uint64_t length = 0;
  if (DosLength(f, length) == 0 && length > kept_length)
    DosSetLength(f, kept_length);
  DosClose(f);
}

// A run log that could not be written whole (its disk full) would read as
// a run with fewer problems than it met: the ending says so.
std::string RunLogWarning(const RunRecord& run) {
  if (run.RunLogError == 0) return {};
  return "morvdbb: MORV-DBB.LOG: cannot write the run log (" +
         DosErrorText(run.RunLogError) + ") - lines are missing from it";
}

// The last steps every ending shares: the finish time, the counter rows,
// the cursor below the box, plain rows without a terminal, the terminal
// given back, and a word when the run log is short.
void ShowFinish(RunRecord& run, int plain_first) {
  run.FinishTime = TimeOfDayNow();
  RefreshStatus(run);
  MoveCursor(run.Display, 20, 1);
  const std::string warning = RunLogWarning(run);
  const bool terminal = ConsoleIsTerminal(run.Display);
  if (!terminal) WritePlainRows(run.Display, plain_first, 15);
  else if (!warning.empty()) PrintBelowTheBox(run, warning);
  ShutdownConsole(run.Display);
  if (!terminal && !warning.empty()) PrintErrorLine(warning);
}

// True when another program holds the record file or the path store under
// file sharing: the catalogue is then another run's, in use. A system with
// file sharing refuses to delete an open file; here deletion would not be
// refused, so the abort asks first and then leaves all three files alone
// (deleting only the index under a running build would leave it a
// catalogue without one).
bool CatalogueHeldElsewhere(const RunRecord& run) {
  if (!run.SharingAvailable) return false;
  for (const std::string* path : {&run.RecordFilePath, &run.PathStorePath}) {
    DosFile probe;
    int rc = DosOpen(*path, kAccessRead, kShareExclusive, probe);
    if (rc == 0) DosClose(probe);
    if (rc == kErrSharing) return true;
  }
  return false;
}

// Which rows the plain ending writes: after an error report (already on
// standard output as plain lines) only the counter rows below it.
int PlainFirstRow(const RunRecord& run) { return run.ErrorReported ? 12 : 2; }

}  // namespace

void PrintBelowTheBox(RunRecord& run, std::string_view text) {
  MoveCursor(run.Display, 17, 1);
  PrintLine(run.Display, text);
  // A message long enough to reach row 20 keeps the cursor after it, so
  // that the prompt which follows the program does not overwrite it.
  if (CursorRow(run.Display) < 20) MoveCursor(run.Display, 20, 1);
}

void CloseRunFiles(RunRecord& run) {
  if (run.IndexOpen) {
    BtreeClose(run.WorkArea.data());
    run.IndexOpen = false;
  }
  CloseCatalogueFile(run.RecordFile, run.RecordFileLength);
  CloseCatalogueFile(run.PathStore, run.PathStoreLength);
  CloseIfOpen(run.DirectoryList);
  if (run.RunLog.fd >= 0) {
    FlushRunLog(run);
    DosClose(run.RunLog);
  }
}

int EndRun(RunRecord& run) {
  CloseRunFiles(run);
  ShowFinish(run, PlainFirstRow(run));
  return 0;
}

int AbortRun(RunRecord& run) {
  CloseRunFiles(run);
  if (run.CatalogueReached && !CatalogueHeldElsewhere(run)) {
    DeleteMatching(0, run.IndexPath);
    DeleteMatching(0, run.RecordFilePath);
    DeleteMatching(0, run.PathStorePath);
  }
  return EndRun(run);
}

int InterruptEnd(RunRecord& run, int signal) {
  EndRun(run);
  return 128 + signal;
}

std::vector<std::string> ErrorScreenLines(int code) {
  std::vector<std::string> lines{"Critical Error in Btree Routines!!!"};
  const char* second = nullptr;
  bool hardware = false;
  switch (code) {
    case 3: second = "Cannot open or Create"; break;
    case 4: second = "Invalid Btree file or work area"; break;
    case 5: second = "DOS Write error"; hardware = true; break;
    case 6: second = "DOS I/O error"; hardware = true; break;
    case 7: second = "HEIGHT factor too small"; break;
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
  if (run.IndexOpen) {
    BtreeClose(run.WorkArea.data());
    run.IndexOpen = false;
  }
  ClearScreen(run.Display);
  for (const std::string& line : ErrorScreenLines(code)) PrintLine(run.Display, line);
  run.ErrorReported = true;
  // Without a screen to read the report from, nobody would know a key is
  // awaited: such a run goes straight on to its end.
  if (ConsoleIsTerminal(run.Display)) WaitForKey(run.Display);
  if (int sig = InterruptSignal(run.Display); sig != 0) return InterruptEnd(run, sig);
  if (AbortKeyPressed(run.Display)) return AbortRun(run);
  return EndRun(run);
}

int FatalEnd(RunRecord& run, std::string_view message) {
  CloseRunFiles(run);
  std::string text = "morvdbb: " + std::string(message);
  if (ConsoleIsTerminal(run.Display)) {
    PrintBelowTheBox(run, text);
    ShutdownConsole(run.Display);
  } else {
    ShutdownConsole(run.Display);
    PrintErrorLine(text);
  }
  return kFatalExitStatus;
}

int EndAfterStop(RunRecord& run, const RunStop& stop) {
  switch (stop.kind) {
    case RunStop::kAbort: return AbortRun(run);
    case RunStop::kInterrupt: return InterruptEnd(run, stop.code);
    case RunStop::kIndexError: return ErrorScreen(run, stop.code);
    case RunStop::kFatal: return FatalEnd(run, stop.message);
  }
  return FatalEnd(run, "unknown stop");
}

RunStop FatalStop(std::string_view what, std::string_view path, int code) {
  // The files the driver opens are held only by another build run.
  const std::string reason = code == kErrSharing
                                 ? "held by another run - sharing violation"
                                 : DosErrorText(code);
  return RunStop{RunStop::kFatal, code,
                 std::string(path) + ": " + std::string(what) + " (" + reason +
                     ")"};
}

}  // namespace morv
