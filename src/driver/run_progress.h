// How far a build run has come, for the rows below the title box: the
// directory in hand of those listed, the files done of those found by a
// quick count at start-up, the rates and the elapsed and remaining time.
#ifndef MORV_DRIVER_RUN_PROGRESS_H_
#define MORV_DRIVER_RUN_PROGRESS_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/base/status.h"

namespace morv {

struct RunProgress {
  int Directories = -1;          // directories the run will search; -1 unknown
  int DirectoryNumber = 0;       // the directory in hand, from 1
  std::string Directory;         // the directory in hand, ending in "\"
  std::int64_t FilesFound = -1;  // ordinary files the count found; -1 unknown
  std::int64_t FilesDone = 0;    // files taken from the directory search
  std::int64_t Members = 0;      // the run's member count
  double Elapsed = 0;            // seconds since the run loop began
  bool Finished = false;         // the run has ended
};

// The three rows, each at most 80 cells (names as the screen shows them):
// "Directory N of M: " + the directory (its end when it is too long),
// "Files/s: ...  Members/s: ...  Elapsed: H:MM:SS",
// "Files done: D of F (P%)  Time left: about H:MM:SS".
std::string DirectoryRowText(const RunProgress& p);
std::string RateRowText(const RunProgress& p);
std::string DoneRowText(const RunProgress& p);
// head + name when it fits cells columns (names as the screen shows them),
// else head + "..." + as much of the end of name as fits.
std::string FittedText(std::string_view head, std::string_view name, int cells);
// Seconds as H:MM:SS (hours as many digits as they need).
std::string ClockText(double seconds);

// The quick count of a run's size: the directories the run will search
// (those the lines of the directory list at list_path name, each read as
// the run loop reads it, blank ones passed over; with recursive their
// subdirectories too; each directory once, driver/directory_walk.h) and
// their ordinary files. Reads the list and the directories' entries only.
// An IoError with the DOS code when the list cannot be opened (count then
// stays at -1 and -1); a directory that cannot be read counts no files.
struct ListedCount {
  int directories = -1;
  std::int64_t files = -1;
};
// When stop (if given) is set the count ends before the next directory,
// with what it has.
Status CountListedFiles(const std::string& list_path, bool recursive, ListedCount* count,
                        const std::atomic<bool>* stop = nullptr);

}  // namespace morv

#endif  // MORV_DRIVER_RUN_PROGRESS_H_
