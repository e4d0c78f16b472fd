// The external unzip program: the command-line texts the catalogue builder
// shows and documents, and the runs of Info-ZIP unzip that do their work.
//
// No text from an archive, a file name or a member name ever passes through
// a shell, and no member name is ever handed to unzip: the child is started
// with an argument vector (fork and execve of the unzip found on PATH), in
// a new session (no controlling terminal, so it can never prompt), with
// standard input, output and error on /dev/null (or output on a pipe) and
// an empty password. The archive is handed over as an inherited descriptor
// (/dev/fd/3), because unzip expands wildcards in an archive name itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/fileutil/unzip.h"

#include "dos/fileutil/crc.h"
#include "dos/fileutil/file_io.h"
#include "dos/fileutil/host_path.h"
#include "dos/fileutil/syscalls.h"

extern char** environ;

namespace morv {

namespace {

// Info-ZIP unzip's exit statuses that this layer names: the four of an
// archive found without damage (no error, warnings only, a method it
// cannot decompress, encrypted members without the password), and the one
// it gives itself without running unzip.
constexpr int kUnzipOk = 0;
constexpr int kUnzipWarnings = 1;
constexpr int kUnzipBadMethod = 81;
constexpr int kUnzipNoPassword = 82;
constexpr int kUnzipArchiveNotFound = 9;
// No descriptor: the archive was not opened here, or no output is caught.
constexpr int kNoFd = -1;
// What a wait that fails or ends in neither way gives.
constexpr int kWaitFailed = 255;
// The status a child that could not run unzip ends with.
constexpr int kExecFailed = 127;
// The descriptors handed to the child are first moved to this or above, so
// that none of them is 0 to 3 and each dup2 clears close-on-exec.
constexpr int kHighDescriptor = 10;
// The archive's descriptor in the child.
constexpr int kArchiveChildFd = 3;
// The longest pause between two looks at the child and the stop check.
constexpr long kLongestPollMs = 20;
constexpr std::size_t kPipeChunk = 64 * 1024;

void RecordExit(ExitCapture& capture, int code) {
  if (!capture.recorded) {
    capture.code = code & 0xFF;
    capture.recorded = true;
  }
}

// The environment for unzip without the variables that would add options
// of their own to every run.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "UNZIP=", 6) == 0 || std::strncmp(*e, "UNZIPOPT=", 9) == 0 ||
        std::strncmp(*e, "ZIPINFO=", 8) == 0 || std::strncmp(*e, "ZIPINFOOPT=", 11) == 0)
      continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// The unzip program on PATH (as execvp would find it), or "" when none.
std::string FindUnzip() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', pos);
    std::string dir = dirs.substr(pos, colon == std::string::npos ? colon : colon - pos);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/unzip";
    struct stat st;
    if (Sys().stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos) return "";
    pos = colon + 1;
  }
}

// A descriptor moved to kHighDescriptor or above (close-on-exec); the old
// one is closed. -1 when it cannot be moved.
int HighDescriptor(int fd) {
  if (fd < 0) return kNoFd;
  const int high = Sys().fcntl(fd, F_DUPFD_CLOEXEC, kHighDescriptor);
  Sys().close(fd);
  return high;
}

// The descriptors of a child: standard output (or -1 for /dev/null), the
// archive (or -1), and the pipe on which a failed execve reports.
struct ChildFds {
  int null_fd = kNoFd;
  int out_fd = kNoFd;
  int archive_fd = kNoFd;
  int report_fd = kNoFd;
};

// The signals a child gets back with their default action.
constexpr int kDefaultSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGXFSZ, SIGQUIT};

// In the child, between fork and execve: async-signal-safe calls only.
[[noreturn]] void StartChild(const ChildFds& fds, pid_t parent, const char* program,
                             char* const* argv, char* const* envp) {
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(kExecFailed);  // the parent is gone already
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : kDefaultSignals) sigaction(sig, &dfl, nullptr);
  dup2(fds.null_fd, 0);
  dup2(fds.out_fd >= 0 ? fds.out_fd : fds.null_fd, 1);
  dup2(fds.null_fd, 2);
  if (fds.archive_fd >= 0) dup2(fds.archive_fd, kArchiveChildFd);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(program, argv, envp);
  const int err = errno;
  ssize_t ignored = write(fds.report_fd, &err, sizeof err);
  (void)ignored;
  _exit(kExecFailed);
}

// Waits for a child that could not run unzip.
void Reap(pid_t pid) {
  int status = 0;
  while (Sys().waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Forks the child with fds and waits until it runs unzip (or reports that
// it cannot). 0 with its pid, or kUnzipNotStarted.
int ForkChild(ChildFds& fds, const std::string& program, std::vector<char*>& argv, pid_t& pid) {
  std::vector<char*> env = ChildEnvironment();
  int report[2];
  if (Sys().pipe2(report, O_CLOEXEC) != 0) return kUnzipNotStarted;
  fds.report_fd = report[1];
  // No signal handler of the program may run in the child.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  const pid_t parent = getpid();
  pid = fork();
  if (pid == 0) StartChild(fds, parent, program.c_str(), argv.data(), env.data());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  Sys().close(report[1]);
  if (pid < 0) {
    Sys().close(report[0]);
    return kUnzipNotStarted;
  }
  int err = 0;
  ssize_t got = 0;
  do {
    got = Sys().read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  Sys().close(report[0]);
  if (got > 0) {
    Reap(pid);
    return kUnzipNotStarted;
  }
  return 0;
}

// Starts unzip with args (argv[0] excluded); the archive, when archive_fd
// is not -1, becomes descriptor 3 of the child; standard output goes to
// out_fd when it is not -1, else to /dev/null. 0 with the child's pid, or
// kUnzipNotStarted.
int SpawnUnzip(const std::vector<std::string>& args, int archive_fd, int out_fd, pid_t& pid) {
  const std::string program = FindUnzip();
  if (program.empty()) return kUnzipNotStarted;
  std::vector<char*> argv;
  static char name[] = "unzip";
  argv.push_back(name);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ChildFds fds;
  fds.null_fd = HighDescriptor(Sys().open("/dev/null", O_RDWR | O_CLOEXEC, 0));
  if (fds.null_fd < 0) return kUnzipNotStarted;
  fds.out_fd = out_fd;
  fds.archive_fd = archive_fd;
  const int rc = ForkChild(fds, program, argv, pid);
  Sys().close(fds.null_fd);
  return rc;
}

// Kills the child's process group and waits for the child.
void KillChild(pid_t pid) {
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  Reap(pid);
}

// The child's exit status, or 128 + signal.
int StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return (128 + WTERMSIG(status)) & 0xFF;
  return kWaitFailed;
}

void Pause(long ms) {
  struct timespec ts {
    0, ms * 1000000L
  };
  nanosleep(&ts, nullptr);
}

// Waits for the child, looking at the stop check in between; its status,
// or kUnzipStopped after killing it.
int WaitChild(pid_t pid, const StopCheck& stop) {
  long pause_ms = 1;
  for (;;) {
    int status = 0;
    const pid_t r = Sys().waitpid(pid, &status, stop ? WNOHANG : 0);
    if (r == pid) return StatusOf(status);
    if (r < 0 && errno != EINTR) return kWaitFailed;
    if (stop && stop()) {
      KillChild(pid);
      return kUnzipStopped;
    }
    if (r == 0) {
      Pause(pause_ms);
      pause_ms = std::min(pause_ms * 2, kLongestPollMs);
    }
  }
}

// The archive opened for handing to the child, on a descriptor above 3 so
// that the dup2 onto 3 always clears close-on-exec. -1 when it cannot be
// opened (unzip then reports the failure on the path itself).
int OpenArchiveFd(const std::string& host) {
  int fd = Sys().open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) return kNoFd;
  struct stat st;
  if (Sys().fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Sys().close(fd);
    return kNoFd;
  }
  return HighDescriptor(fd);
}

// The archive argument: the inherited descriptor, or the host path (made
// safe from being read as an option) when the file did not open.
std::string ArchiveArgument(int fd, const std::string& host) {
  if (fd >= 0) return "/dev/fd/3";
  if (!host.empty() && host[0] == '-') return "./" + host;
  return host;
}

// unzip takes an archive name holding wildcards as a pattern for archive
// names. Only a name that could not be opened here is ever passed on; if it
// is such a pattern, unzip is not run and the status is its "archive not
// found" (9).
bool ArchiveNameExpands(int fd, const std::string& host) {
  return fd < 0 && host.find_first_of("*?[") != std::string::npos;
}

// Copies the child's standard output from the pipe into the open output,
// at most bound bytes. kUnzipStopped when the stop check asks; otherwise 0
// with out.too_large or out.write_error telling why it ended early.
int CopyOutput(int pipe_fd, DosFile& file, std::uint64_t bound, const StopCheck& stop,
               UnzipOutput& out) {
  std::vector<char> buf(kPipeChunk);
  for (;;) {
    if (stop && stop()) return kUnzipStopped;
    struct pollfd p {
      pipe_fd, POLLIN, 0
    };
    const int ready = poll(&p, 1, static_cast<int>(kLongestPollMs));
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    const ssize_t r = Sys().read(pipe_fd, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return 0;
    const std::size_t n = static_cast<std::size_t>(r);
    if (n > bound - out.bytes) {
      out.too_large = true;
      return 0;
    }
    if (int rc = DosWrite(file, buf.data(), n); rc != 0) {
      out.write_error = rc;
      return 0;
    }
    out.bytes += n;
    out.crc = CrcUpdate(out.crc, buf.data(), n);
  }
}

// Runs "unzip -p" on the archive descriptor with its output on a pipe
// into file. The run's result; the output's fate is the caller's.
int PipeInto(int archive_fd, const std::string& host, DosFile& file, std::uint64_t bound,
             const StopCheck& stop, ExitCapture& capture, UnzipOutput& out) {
  int pipefd[2];
  if (Sys().pipe2(pipefd, O_CLOEXEC) != 0) return kUnzipNotStarted;
  const int write_end = HighDescriptor(pipefd[1]);
  pid_t pid = 0;
  int rc = write_end < 0 ? kUnzipNotStarted
                         : SpawnUnzip({"-p", "-qq", "-P", "", ArchiveArgument(archive_fd, host)},
                                      archive_fd, write_end, pid);
  if (write_end >= 0) Sys().close(write_end);
  if (rc == 0) {
    rc = CopyOutput(pipefd[0], file, bound, stop, out);
    if (rc != 0 || out.too_large || out.write_error != 0) {
      KillChild(pid);
    } else {
      rc = WaitChild(pid, stop);
      if (rc >= 0) {
        RecordExit(capture, rc);
        rc = 0;
      }
    }
  }
  Sys().close(pipefd[0]);
  return rc;
}

}  // namespace

std::string ExtractCommandLine(std::string_view archive_path, std::string_view member_name) {
  return "PKUNZIP " + std::string(archive_path) + " MORV.TMP\\ " + std::string(member_name) +
         " >NUL:";
}

std::string TestCommandLine(std::string_view archive_path) {
  return "PKUNZIP -t " + std::string(archive_path) + " >NUL:";
}

void StartExitCapture(ExitCapture& capture) { capture.recorded = false; }

int StopExitCapture(const ExitCapture& capture) { return capture.code; }

bool UnzipTestPassed(int status) {
  return status == kUnzipOk || status == kUnzipWarnings || status == kUnzipBadMethod ||
         status == kUnzipNoPassword;
}

int RunUnzipTest(std::string_view archive_path, ExitCapture& capture, const StopCheck& stop) {
  std::string host = HostPath(archive_path);
  int fd = OpenArchiveFd(host);
  if (ArchiveNameExpands(fd, host)) {
    RecordExit(capture, kUnzipArchiveNotFound);
    return 0;
  }
  pid_t pid;
  int rc = SpawnUnzip({"-t", "-qq", "-P", "", ArchiveArgument(fd, host)}, fd, kNoFd, pid);
  if (fd >= 0) Sys().close(fd);
  if (rc != 0) return rc;
  const int status = WaitChild(pid, stop);
  if (status == kUnzipStopped) return kUnzipStopped;
  RecordExit(capture, status);
  return 0;
}

int RunUnzipToFile(std::string_view archive_path, std::string_view output_path, std::uint64_t bound,
                   const StopCheck& stop, ExitCapture& capture, UnzipOutput& out) {
  out = UnzipOutput{};
  const std::string host = HostPath(archive_path);
  const int fd = OpenArchiveFd(host);
  if (fd < 0) {
    RecordExit(capture, kUnzipArchiveNotFound);
    return 0;
  }
  DosFile file;
  if (int rc = DosCreateNew(output_path, kShareExclusive, file); rc != 0) {
    Sys().close(fd);
    out.write_error = rc;
    return 0;
  }
  const std::string written = HostPath(output_path);
  const int rc = PipeInto(fd, host, file, bound, stop, capture, out);
  Sys().close(fd);
  int close_rc = DosClose(file);
  if (rc == 0 && !out.too_large && out.write_error == 0 && close_rc != 0)
    out.write_error = kErrDiskFull;
  if (rc != 0 || out.too_large || out.write_error != 0) Sys().unlink(written.c_str());
  return rc;
}

}  // namespace morv
