// The run record: one build run as its parts, each with one owner: the
// configuration, the counters, the member table, the open catalogue and its
// extended catalogue "MORV.DB", the directory list, the run log, the status
// screen, the file in hand and the unzip state. It is also the run's services for the indexer and
// the collectors (step check, phase label, run log, member count, written records).
#ifndef MORV_DRIVER_RUN_H_
#define MORV_DRIVER_RUN_H_

#include <string>
#include <string_view>

#include "catalogue/catalogue.h"
#include "collect/collect_context.h"
#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_hooks.h"
#include "driver/count_ahead.h"
#include "driver/extended_run.h"
#include "driver/run_config.h"
#include "driver/run_log.h"
#include "driver/status_screen.h"

namespace morv {

// The directory list file and the reader of its lines.
struct DirectoryListFile {
  DirectoryListFile() { Reader.file = &File; }
  DirectoryListFile(const DirectoryListFile&) = delete;
  DirectoryListFile& operator=(const DirectoryListFile&) = delete;

  DosFile File;
  TextReader Reader;
};

class RunRecord final : public CollectHost {
 public:
  RunRecord() = default;
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;
  ~RunRecord() = default;

  // The step boundary: lets the screen catch up; kInterrupted with the
  // signal, or kAborted for F10, when the operator asked to stop.
  Status CheckStep() override;
  void ShowPhaseLabel(std::string_view label) override { Screen.ShowPhaseLabel(label); }
  void WriteRunLog(std::string_view line) override {
    Extended.NoteRunLogLine(line);
    Log.Write(line);
  }
  void WriteRunNote(std::string_view line) override { Log.WriteNote(line); }
  // Every record written while CountMembers holds is a member.
  Status RecordWritten(std::int32_t number, std::string_view key, const MemberRow& row) override {
    ++FileRecords;
    if (CountMembers) ++Counters.Members;
    return Extended.RecordWritten(number, key, row);
  }
  void ShowMemberFiles(std::int32_t n) override { Screen.ShowMemberFiles(n); }

  // The collectors' view of the run for the file in hand.
  CollectContext Collect();
  // The counter rows as they stand.
  void RefreshStatus() { Screen.RefreshStatus(Config.SharingAvailable, Counters); }

  RunConfig Config;
  TestHooks Hooks;  // the test switches, read once when the program starts
  // Files: the files catalogued (archives and self-extracting programs the
  // archive test did not refuse, plain files whose record was written; not
  // the unchanged ones an update run passes over).
  // Members: the records written for the members of archives. The run loop
  // counts both; PDupes is the indexer's.
  RunCounters Counters;
  bool CountMembers = false;     // an archive's rows are being written
  std::int64_t FileRecords = 0;  // the records written for the file in hand
  MemberTable Table;
  CatalogueFiles Catalogue;
  bool ExtendedLogged = false;    // the run log has MORV.DB's close error
  bool CatalogueReached = false;  // the index open was tried: F10 deletes
  ExtendedRun Extended;           // "MORV.DB", opened after the three files
  DirectoryListFile DirectoryList;
  CountAhead Count;  // the quick count of the listed directories' files
  RunLog Log;
  StatusScreen Screen;
  bool ErrorReported = false;  // an error report is on the screen
  FileInHand File;
  // Buffers the run loop fills for every file, kept so that a file passed
  // over allocates nothing.
  struct {
    FileStamp Stamp;       // the file in hand's
    std::string PeekName;  // a file the read-ahead looks at
    FileStamp PeekStamp;
  } Scratch;
  int ReadAheadWorkers = 0;       // threads reading the next files ahead; 0: none
  int TestAheadWorkers = 0;       // the same in a run with the archive test
  AheadResults* Ahead = nullptr;  // while the run loop reads ahead
};

}  // namespace morv

#endif  // MORV_DRIVER_RUN_H_
