// The external unzip program: the command-line texts, and the runs of
// Info-ZIP unzip that extract a member or test an archive.
#ifndef MORV_DOS_FILEUTIL_UNZIP_H_
#define MORV_DOS_FILEUTIL_UNZIP_H_

#include <string>
#include <string_view>

namespace morv {

// The command lines of the external unzip program, as texts.
std::string ExtractCommandLine(std::string_view archive_path,
                               std::string_view member_name);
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

// Runs Info-ZIP unzip to write the named member of the archive into the
// scratch directory under its own name (no shell, no terminal, stdin and
// stdout on /dev/null). The member is the first stored name whose last
// component is member_name, from whichever folder; its wildcard characters
// match only themselves; a member stored as a symbolic link is not kept.
// 0 when unzip ran (its status goes to the capture), kUnzipNotStarted when
// it could not be started.
enum : int { kUnzipNotStarted = -2 };
int RunUnzipExtract(std::string_view archive_path, std::string_view scratch_dir,
                    std::string_view member_name, ExitCapture& capture);
// Runs unzip's test of the archive. Same results as RunUnzipExtract.
int RunUnzipTest(std::string_view archive_path, ExitCapture& capture);
// True when an unzip test status means the archive is sound (0, 1, 81, 82).
bool UnzipTestPassed(int status);
// A pattern for unzip's own matcher that matches only the name itself:
// "[", "]", "*", "?" and "\" (and a leading "-") are escaped with "\".
std::string UnzipLiteralPattern(std::string_view name);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_UNZIP_H_
