// The run loop: one directory at a time from the directory list, one
// ordinary file at a time from the directory search, each file of more
// than 10 bytes shown and handed to one collector by its extension (".ZIP"
// to the archive listing, ".EXE" to the self-extracting scan, anything else
// to the plain-file entry; the extension tests ignore case). Blank lines of
// the list are passed over. Subdirectories are entered only with
// "--recursive"; every directory is searched once in a run however often it
// is reached (driver/directory_walk.h).
#ifndef MORV_DRIVER_RUN_LOOP_H_
#define MORV_DRIVER_RUN_LOOP_H_

#include <string>
#include <string_view>

#include "archive/dirsearch.h"
#include "driver/run.h"

namespace morv {

// The directory of a directory-list line: DOS form ("/" read as "\"),
// trailing blanks removed, "\" appended when it does not end in one.
// Leading blanks and letter case stay.
std::string DirectoryFromLine(std::string_view line);
// True when a FindFirst result means the directory is there but cannot be
// listed (access denied, device error): the run log then says so, since its
// files are left out. A directory that does not exist (an unmounted disk, a
// line naming a file) gets DirectoryNotFoundLine in the run log; a
// directory without ordinary files is passed over without a trace.
bool DirectoryUnreadable(int search_result);
// "*** Directory not found " + the directory (as CurrentDirectory holds it).
std::string DirectoryNotFoundLine(std::string_view directory);
// The last 4 characters of a file's whole name without its trailing blanks
// (the whole name when shorter); the extension tests ignore its case.
std::string ExtensionOf(std::string_view name);
// The run log line for a host name holding "\", which the DOS form of a
// path cannot carry: such a file is not catalogued.
std::string UnstorableNameLine(std::string_view path);

// The threads that read the next files of a directory ahead of the run
// loop, from the setting of MORV_READ_AHEAD (nullptr when unset): a number
// 0 to 8 (0: the run loop reads every file itself), anything else
// kReadAheadWorkers. What the run gives is the same whatever it is.
constexpr int kReadAheadWorkers = 2;
int ReadAheadWorkers(const char* setting);
// The same for a run with the archive test ("T"), whose decoding keeps a
// core busy per worker: the setting when it is a number 0 to 8, else one
// worker fewer than the cores (at least kReadAheadWorkers, at most 8).
int TestAheadWorkers(const char* setting, unsigned cores);

// Runs the whole directory list; OK at its end (the caller ends the run).
// kIoError when the directory list cannot be read, or the status of a step
// check or a collector that stops the run. With run.ReadAheadWorkers
// threads (not in an update run) the next files of each directory are
// read ahead (dos/fileutil/read_ahead.h), started with the first file to
// read ahead; they have all ended when it
// returns, however it does.
Status RunLoop(RunRecord& run);
// Takes the directory search's current match: its whole host name,
// CurrentPath (CurrentDirectory + that name), CurrentExtension. A name
// holding "\" gets the UnstorableNameLine and nothing else; a file of 10
// bytes or less is skipped without a trace; otherwise refreshes the status,
// shows "Processing: " + CurrentPath and dispatches it.
// Its row in the extended catalogue is begun before the dispatch and
// finished after; an update run passes over an unchanged file there,
// before it is opened.
Status ProcessMatch(RunRecord& run, const DirectorySearch& search);
// Hands CurrentPath to its collector (with the archive test first under
// option "T"); returns when the file is done. catalogued is false when the
// archive test refused the file, or a plain file got no record (it could
// not be read). The records an archive's collector writes
// count as members; ProcessMatch counts a catalogued file in Files.
Status DispatchFile(RunRecord& run, bool& catalogued);

}  // namespace morv

#endif  // MORV_DRIVER_RUN_LOOP_H_
