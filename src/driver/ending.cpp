#include "driver/ending.h"

#include "dos/base/text.h"
#include "dos/console/char_width.h"
#include "driver/startup.h"

namespace morv {

namespace {

// The first row of the status area, and of the counters.
constexpr int kFirstStatusRow = 2, kFirstCounterRow = 12;
// An interruption's exit status: 128 + the signal.
constexpr int kSignalExitBase = 128;
// The summary's lines: at most 80 columns, the second and later indented
// by the width of "morvdbb: ".
constexpr int kSummaryColumns = 80;
constexpr std::size_t kSummaryIndent = 9;

// The words about the run's files below the summary's screen: the log of
// the run's own when the one asked for was held by another run; a run log
// that could not be written whole (its disk full), which would read as a
// run with fewer problems than it met; a MORV.DB that could not be closed.
std::string RunLogWarning(const RunRecord& run) {
  std::string warning;
  // Whoever looks into the log asked for must learn where this run's is.
  if (!run.Config.RunLogHeldBy.empty())
    warning = "morvdbb: " + ControlsShown(run.Config.RunLogHeldBy) +
              " is held by another run: this run's log is " + ControlsShown(run.Config.RunLogName);
  if (run.Log.error() != 0) {
    if (!warning.empty()) warning += "\n";
    warning += "morvdbb: " + ControlsShown(run.Config.RunLogName) + ": cannot write the run log (" +
               DosErrorText(run.Log.error()) + ") - lines are missing from it";
  }
  if (const Status& db = run.Extended.close_error(); !db.ok()) {
    // The next open repairs the database; the run must not read as clean.
    if (!warning.empty()) warning += "\n";
    warning += "morvdbb: " + run.Extended.path() + ": " + db.message();
  }
  return warning;
}

// The last steps every ending shares: the finish time, the counter rows,
// the cursor below the box, plain rows without a terminal, the terminal
// given back, and a word when the run log is short.
void ShowFinish(RunRecord& run, int plain_first, const std::string& note = {}) {
  run.Counters.FinishTime = TimeOfDayNow();
  run.RefreshStatus();
  if (run.Extended.update()) run.Screen.ShowUpdateCounts(run.Extended.CountsLine());
  const std::string warning = RunLogWarning(run);
  run.Screen.Finish(plain_first, note.empty()      ? warning
                                 : warning.empty() ? note
                                                   : note + "\n" + warning);
}

int PlainFirstRow(const RunRecord& run);

// Closes every file, shows the finish, then the summary line: after the
// screen on a terminal (the cursor is below the box), on standard error
// otherwise, where the owner of an unattended run reads.
void FinishRun(RunRecord& run, std::string_view how, const std::string& note = {}) {
  CloseRunFiles(run);
  const bool terminal = ConsoleIsTerminal(run.Screen.Display);
  ShowFinish(run, PlainFirstRow(run), note);
  const std::string summary = SummaryLine(run, how);
  if (terminal)
    WriteStandardOutput(summary + "\n");
  else
    PrintErrorLine(summary);
}

// A count with its noun, "1 file" or "4,026 files".
std::string Counted(long long n, const char* noun) {
  return GroupedNumber(n) + " " + noun + (n == 1 ? "" : "s");
}

// Why BtreeOpen could not open or create the index, as far as the files
// tell; nothing is created to find out.
std::string CannotOpenReason(const RunConfig& config) {
  if (!DirectoryExists(config.CatalogueDirectory)) return "the catalogue directory does not exist";
  if (DirectoryExists(config.IndexPath)) return "a directory, not an index file";
  DosFile probe;
  const int rc = DosOpen(config.IndexPath, kAccessReadWrite, kSharePlain, probe);
  if (rc == 0) return "cannot open or create it";
  if (rc == kErrFileNotFound) return "cannot create it in the catalogue directory";
  return DosErrorText(rc);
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

// What F10 did to the catalogue: the text to show below the box, if any,
// and whether the files were deleted (this run had created them).
struct Undone {
  std::string Note;
  bool Deleted = false;
  bool Restored = false;  // the files are back as before the run
};

// F10 undoes this run only: the catalogue goes back to its state before
// the run, or, when the run created it, its files are deleted.
Undone UndoThisRun(RunRecord& run) {
  if (!run.Catalogue.run_started() && (!run.CatalogueReached || CatalogueHeldElsewhere(run.Config)))
    return {};
  Undone undone;
  const Status s = run.Catalogue.UndoRun(&undone.Deleted);
  if (!s.ok()) return {"morvdbb: " + s.message(), false};
  if (undone.Deleted)
    undone.Note = "Catalogue deleted: this run had created it";
  else if (run.Catalogue.run_started())
    undone.Note = kCatalogueRestored;
  undone.Restored = !undone.Deleted && run.Catalogue.run_started();
  return undone;
}

}  // namespace

void CloseRunFiles(RunRecord& run) {
  run.Extended.LastCommits();
  run.Catalogue.Close();
  // After the catalogue files: the database's last commit never runs ahead
  // of them.
  run.Extended.Close(run.Counters);
  // A database that could not be made or finished is a problem of the
  // run: its log says so, and the run ends with status 1, not 0.
  if (const Status& db = run.Extended.close_error(); !db.ok() && !run.ExtendedLogged) {
    run.ExtendedLogged = true;
    run.Log.Write("*** " + HostPath(run.Extended.path()) + ": " + db.message());
  }
  if (run.DirectoryList.File.fd >= 0) DosClose(run.DirectoryList.File);
  run.Log.Close();
}

int EndRun(RunRecord& run) {
  // What the run holds is committed first: a failure is no normal end.
  run.Extended.LastCommits();
  if (Status s = run.Catalogue.Commit(); !s.ok()) return FatalEnd(run, s.message());
  FinishRun(run, "");
  return run.Log.problems() > 0 ? kExitProblems : kExitStatusOk;
}

int AbortRun(RunRecord& run) {
  run.Extended.SetOutcome(RunOutcome::kAborted);
  const Undone undone = UndoThisRun(run);
  // MORV.DB goes back with the three files: only the run's row stays.
  if (undone.Restored) run.Extended.UndoOnClose();
  CloseRunFiles(run);
  // A database this run created goes with the files; an older one keeps
  // the run, marked aborted, and is repaired against the files at the
  // next open.
  if (undone.Deleted && run.Extended.created()) DeleteExtendedCatalogue(run.Extended.path());
  FinishRun(run, "stopped with F10: ", undone.Note);
  return kExitAborted;
}

int InterruptEnd(RunRecord& run, int signal) {
  run.Extended.SetOutcome(RunOutcome::kInterrupted);
  FinishRun(run, "stopped by signal " + std::to_string(signal) + ": ");
  return kSignalExitBase + signal;
}

std::vector<std::string> ErrorScreenLines(int code) {
  std::vector<std::string> lines{"Critical Error in Btree Routines!!!"};
  const char* second = nullptr;
  bool hardware = false;
  switch (code) {
    case kBtreeCannotOpen:
      second = "Cannot open or Create";
      break;
    case kBtreeBadIndex:
      second = "Invalid Btree file or work area";
      break;
    case kBtreeHeaderWriteFailed:
      second = "DOS Write error";
      hardware = true;
      break;
    case kBtreeChangeFailed:
      second = "DOS I/O error";
      hardware = true;
      break;
    case kBtreeTooDeep:
      second = "HEIGHT factor too small";
      break;
    default:
      break;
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
  run.Extended.SetOutcome(RunOutcome::kFailed);
  // What was committed stays; an F10 at the report can still undo the run.
  run.Catalogue.Commit();
  if (run.Catalogue.Index.is_open()) run.Catalogue.Index.Close();
  run.ErrorReported = true;
  // Without a screen to read the report from, nobody would know a key is
  // awaited: such a run goes straight on to its end.
  std::vector<std::string> lines = ErrorScreenLines(code);
  lines.push_back(IndexErrorLine(run.Config, code));
  run.Log.Flush();  // the report waits for a key
  run.Screen.ShowReport(lines);
  const Status after = run.Screen.PendingStop();
  if (after.Is(Status::Code::kInterrupted)) return InterruptEnd(run, after.detail());
  if (after.Is(Status::Code::kAborted)) return AbortRun(run);
  FinishRun(run, "index error: ");
  return kFatalExitStatus;
}

std::string IndexErrorLine(const RunConfig& config, int code) {
  std::string reason;
  switch (code) {
    case kBtreeCannotOpen:
      reason = CannotOpenReason(config);
      break;
    case kBtreeBadIndex:
      reason = "not an index of this program, or damaged";
      break;
    case kBtreeHeaderWriteFailed:
      reason = "its header could not be written";
      break;
    case kBtreeChangeFailed:
      reason = "a read or write of the index failed";
      break;
    case kBtreeTooDeep:
      reason = "the index is deeper than its height factor allows";
      break;
    default:
      reason = "index code" + NumberText(code);
      break;
  }
  return config.IndexPath + ": " + reason;
}

std::string GroupedNumber(long long n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return n < 0 ? "-" + digits : digits;
}

std::string SummaryLine(const RunRecord& run, std::string_view how) {
  const long problems = run.Log.problems();
  const long notes = run.Log.lines() - problems;
  std::vector<std::string> parts{Counted(run.Counters.Files, "file")};
  if (run.Extended.update())
    parts.push_back(GroupedNumber(run.Extended.counts().unchanged) + " unchanged");
  parts.push_back(Counted(run.Counters.Members, "member"));
  parts.push_back(Counted(problems, "problem"));
  if (notes > 0) parts.push_back(Counted(notes, "note"));
  // "(see ...)" belongs to the problems and notes: it goes on with them.
  if (run.Log.lines() > 0) parts.back() += " (see " + ControlsShown(run.Config.RunLogName) + ")";
  if (!run.Config.RunLogHeldBy.empty())
    parts.push_back("run log " + ControlsShown(run.Config.RunLogName) + ", as " +
                    ControlsShown(run.Config.RunLogHeldBy) + " was another run's");
  return WrappedLine("morvdbb: " + std::string(how), parts);
}

std::string WrappedLine(std::string_view head, const std::vector<std::string>& parts) {
  std::string text(head);
  const std::string indent(kSummaryIndent, ' ');
  int columns = NameColumns(head);
  bool line_begun = false;  // the line holds a part
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string piece = parts[i] + (i + 1 < parts.size() ? "," : "");
    const int width = NameColumns(piece);
    // A part that does not fit the line's 80 columns begins the next line.
    if (line_begun && columns + 1 + width > kSummaryColumns) {
      text += "\n" + indent;
      columns = static_cast<int>(kSummaryIndent);
    } else if (line_begun) {
      text += " ";
      ++columns;
    }
    text += piece;
    columns += width;
    line_begun = true;
  }
  return text;
}

int FatalEnd(RunRecord& run, std::string_view message) {
  run.Extended.SetOutcome(RunOutcome::kFailed);
  CloseRunFiles(run);
  run.Screen.ShowFatal("morvdbb: " + std::string(message));
  return kFatalExitStatus;
}

int RefusedEnd(RunRecord& run, std::string_view message) {
  // On a terminal the line goes below the box, where the cursor is left.
  if (ConsoleIsTerminal(run.Screen.Display))
    run.Screen.Finish(kFirstStatusRow, {});
  else
    run.Screen.Shutdown();
  PrintErrorLine("morvdbb: " + std::string(message));
  return kFatalExitStatus;
}

int EndAfterStop(RunRecord& run, const Status& stop) {
  // Refused before the catalogue was touched: the run never began.
  if (stop.Is(Status::Code::kNotFound) && !run.CatalogueReached)
    return RefusedEnd(run, stop.message());
  switch (stop.code()) {
    case Status::Code::kAborted:
      return AbortRun(run);
    case Status::Code::kInterrupted:
      return InterruptEnd(run, stop.detail());
    case Status::Code::kIndexError:
      return ErrorScreen(run, stop.detail());
    default:
      return FatalEnd(run, stop.message());
  }
}

Status FatalFileError(std::string_view what, std::string_view path, int code,
                      std::string_view more) {
  // The files the driver opens are held only by another build run.
  const std::string reason =
      code == kErrSharing ? "held by another run - sharing violation" : DosErrorText(code);
  return Status::IoError(
      code, path,
      std::string(path) + ": " + std::string(what) + " (" + reason + std::string(more) + ")");
}

}  // namespace morv
