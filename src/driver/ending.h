// The ways a build run ends. Each closes every file the run still holds
// (the index through BtreeClose), shows the finish, restores the terminal
// and returns the program's exit status; none of them throws.
//
//  - EndRun: the directory list is done. Status 0.
//  - AbortRun (F10): undoes this run only. The catalogue goes back, byte
//    for byte, to its state before the run ("Catalogue restored to its
//    state before this run" below the box); when this run created it,
//    "MORV.NDX", "MORV.DAT" and "MORV.PTH" are deleted. An F10 during the
//    start-up before the index open changes nothing. The run log stays.
//    While sharing is in force and another program holds the record file
//    or the path store (a run refused at its opening), nothing is deleted.
//    Status 0.
//  - ErrorScreen(code): the full-screen report of an index code, a wait for
//    a key (only when the screen is a terminal), then EndRun (AbortRun when
//    the key was F10). Status 0.
//  - InterruptEnd(signal): like EndRun, the catalogue kept. Status 128 +
//    signal (130 for Ctrl-C).
//  - FatalEnd(message): a file the run needs failed. The message (naming
//    the file and the reason) goes below the box on a terminal, to standard
//    error otherwise; nothing is deleted. Status kFatalExitStatus.
// Without a terminal the status area (rows 2 to 15) is written once as plain
// text at the end of EndRun.
#ifndef MORV_DRIVER_ENDING_H_
#define MORV_DRIVER_ENDING_H_

#include <string>
#include <string_view>
#include <vector>

#include "dos/base/status.h"
#include "driver/run.h"

namespace morv {

constexpr int kExitStatusOk = 0;
constexpr int kFatalExitStatus = 2;
// What F10 shows once the catalogue is back to its state before the run.
inline constexpr char kCatalogueRestored[] = "Catalogue restored to its state before this run";

int EndRun(RunRecord& run);
int AbortRun(RunRecord& run);
int ErrorScreen(RunRecord& run, int code);
int InterruptEnd(RunRecord& run, int signal);
int FatalEnd(RunRecord& run, std::string_view message);
// The ending of a status that stopped the run: kAborted AbortRun,
// kInterrupted InterruptEnd(detail), kIndexError ErrorScreen(detail),
// anything else FatalEnd(message).
int EndAfterStop(RunRecord& run, const Status& stop);

// Closes the index (when open), the record file and the path store (cut
// back to their kept lengths), the directory list and the run log (its buffered lines written first). Safe
// to call more than once.
void CloseRunFiles(RunRecord& run);
// The lines of the error report for an index code, as PrintLine shows them.
std::vector<std::string> ErrorScreenLines(int code);
// The status of a file the run needs that failed: kIoError with the DOS
// code, the path, and as message the whole line path + ": " + what + " (" +
// reason + ")".
Status FatalFileError(std::string_view what, std::string_view path, int code);

}  // namespace morv

#endif  // MORV_DRIVER_ENDING_H_
