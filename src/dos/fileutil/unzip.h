// The external unzip program: the command-line texts, and the runs of
// Info-ZIP unzip that test an archive or write out the one member of an
// archive.
//
// unzip runs as a child in a session and process group of its own, with
// no terminal, standard input on /dev/null and an empty password, so it
// can never prompt. It never outlives the program: a parent-death signal
// (SIGKILL) is set in the child before it starts, and a run that is being
// stopped kills the child's whole process group at once.
#ifndef MORV_DOS_FILEUTIL_UNZIP_H_
#define MORV_DOS_FILEUTIL_UNZIP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morv {

// The command lines of the external unzip program, as texts.
std::string ExtractCommandLine(std::string_view archive_path, std::string_view member_name);
std::string TestCommandLine(std::string_view archive_path);

// The exit-code capture of unzip runs, owned by the caller: the status
// (0 to 255) of the first run since the capture was last started. An
// earlier capture's code stays when nothing ran.
struct ExitCapture {
  bool recorded = false;
  int code = 0;
};
// StartExitCapture clears the record; a run records the child's exit
// status; StopExitCapture returns the recorded code.
void StartExitCapture(ExitCapture& capture);
int StopExitCapture(const ExitCapture& capture);

// Asked while unzip runs (every few milliseconds at most): true when the
// run is being stopped, which kills unzip at once. An empty check never
// stops.
using StopCheck = std::function<bool()>;

// Results of the runs besides 0 (unzip ran to its end; its status went to
// the capture): it could not be started, or it was killed for a stop.
enum : int { kUnzipNotStarted = -2, kUnzipStopped = -3 };

// Runs unzip's test of the archive.
int RunUnzipTest(std::string_view archive_path, ExitCapture& capture, const StopCheck& stop = {});

// What RunUnzipToFile wrote: the bytes and their CRC-32; too_large when
// unzip gave more than the bound, write_error (a DOS code) when the output
// could not be created or written. In both cases unzip was killed, nothing
// is recorded in the capture and the output is removed.
struct UnzipOutput {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  bool too_large = false;
  int write_error = 0;
};
// Runs unzip to write every member of the archive to its standard output
// (meant for an archive of one member) into output_path (DOS form), which
// is created and must not exist yet, never more than bound bytes. The
// output stays (also when unzip's status is not 0) only when the result is
// 0 and neither too_large nor write_error is set; a stop removes it too.
int RunUnzipToFile(std::string_view archive_path, std::string_view output_path, std::uint64_t bound,
                   const StopCheck& stop, ExitCapture& capture, UnzipOutput& out);
// True when an unzip test status means the archive is sound (0, 1, 81, 82).
bool UnzipTestPassed(int status);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_UNZIP_H_
