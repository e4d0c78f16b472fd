// The run record: every run-wide value of one build run, passed by
// reference to the driver, the collectors and the indexer. Also the status
// screen (phase label, counter rows, member count), the run log, and the
// one step-boundary check through which F10 and an interruption leave the
// run.
#ifndef MORV_DRIVER_RUN_H_
#define MORV_DRIVER_RUN_H_

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/btree/btree.h"
#include "collect/member_table.h"
#include "dos/console/console.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// How a run leaves its loop before the directory list is done. Thrown by
// step code and caught once at the top of the run.
struct RunStop {
  enum Kind {
    kAbort,       // F10: the catalogue is thrown away
    kInterrupt,   // a signal: the catalogue is closed and kept
    kIndexError,  // an index code other than 0 and 2: the error screen
    kFatal,       // a file the run needs failed: message, non-zero exit
  };
  Kind kind;
  int code = 0;         // index code, or the signal number
  std::string message;  // kFatal: names the file and the reason
};

struct RunRecord {
  // Start-up.
  std::array<std::string, 11> OptionWords;
  bool SharingAvailable = false;
  std::string ConfigPath;
  std::string DirectoryListPath;
  std::string CatalogueDirectory;
  std::string IndexPath;
  std::string RecordFilePath;
  std::string PathStorePath;
  std::int32_t Files = 0;
  std::int32_t Members = 0;
  std::int32_t PDupes = 0;
  std::string StartTime;   // HH:MM:SS
  std::string FinishTime;  // empty until the end
  std::string RunDate;     // MMDDYY
  std::int16_t NormalColour = 0x1E;
  std::int16_t PhaseColour = 0x74;
  Console Display;  // the status screen; Screen writes on it
  ScreenRecord Screen{.console = &Display};
  std::mt19937_64 Random;

  // Catalogue and run files.
  MemberTable Table;
  std::vector<WorkWord> WorkArea;
  bool IndexOpen = false;
  bool CatalogueReached = false;  // the index open was tried: F10 deletes
  bool ErrorReported = false;     // an error report is on the screen
  DosFile RecordFile;
  DosFile PathStore;
  std::uint64_t RecordFileLength = 0;  // kept, so no row asks the system
  std::uint64_t PathStoreLength = 0;
  DosFile DirectoryList;
  TextReader DirectoryReader;
  DosFile RunLog;
  std::string RunLogBuffer;  // lines not yet written
  int RunLogError = 0;       // DOS code of the first failed log write

  // Run loop.
  std::string CurrentDirectory;
  std::string CurrentPath;
  std::string CurrentExtension;
  std::string NameBuffer;  // 12 characters, as MatchName left it
  std::int16_t TestExitCode = 0;
  bool UnzipMissingReported = false;  // "unzip cannot be started" said once
};

// Screen rows of the status area.
constexpr int kPhaseRow = 9, kPhaseColumn = 33;
constexpr int kProcessingRow = 11, kMemberFilesRow = 12, kCounterRow = 13,
              kTimeRow = 14;

// Decimal with a sign place: " 12", " 0", "-1".
std::string NumberText(std::int64_t n);
// PrintAt a text at row, column in TextAttribute attr (restores nothing).
void PrintAtIn(RunRecord& run, int row, int column, std::string_view text,
               std::int16_t attr);
// The 12-character phase label at row 9, column 33 in PhaseColour;
// TextAttribute is NormalColour afterwards.
void ShowPhaseLabel(RunRecord& run, std::string_view label);
// Rows 12 to 14: blanks, Share/NoShare, Files, Members, PDupes, Start and,
// once set, Finish.
void RefreshStatus(RunRecord& run);
// "Member Files: " + NumberText(n) at row 12, column 4 in NormalColour.
void ShowMemberFiles(RunRecord& run, std::int32_t n);
// Appends one line (CR LF added) to the run log.
void WriteRunLog(RunRecord& run, std::string_view line);
// Writes the buffered run log lines. 0 or a DOS code; the first failure is
// also kept in RunLogError, so that the ending can say the log is short.
int FlushRunLog(RunRecord& run);
// A number x with 0 <= x < 1 from the run's generator.
double RunRandom(RunRecord& run);

// The step boundary: lets the screen catch up and throws RunStop (kAbort
// for F10, kInterrupt for a signal) when the operator asked to stop.
void CheckStep(RunRecord& run);

}  // namespace morv

#endif  // MORV_DRIVER_RUN_H_
