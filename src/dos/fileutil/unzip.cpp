// The external unzip program: the command-line texts the catalogue builder
// shows and documents, and the runs of Info-ZIP unzip that do their work.
//
// No text from an archive, a file name or a member name ever passes through
// a shell: unzip is started with an argument vector (posix_spawnp), in a new
// session (no controlling terminal, so it can never prompt), with standard
// input, output and error on /dev/null and an empty password. The archive
// is handed over as an inherited descriptor (/dev/fd/3), because unzip
// expands wildcards in an archive name itself. Member names go through
// unzip's pattern matcher, so its special characters are escaped with "\".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos/fileutil/unzip.h"

#include "dos/fileutil/host_path.h"
#include "dos/fileutil/syscalls.h"

extern char** environ;

namespace morv {

namespace {

// Info-ZIP unzip's exit statuses that this layer names: the four of an
// archive found without damage (no error, warnings only, a method it
// cannot decompress, encrypted members without the password), and the two
// it gives itself without running unzip.
constexpr int kUnzipOk = 0;
constexpr int kUnzipWarnings = 1;
constexpr int kUnzipBadMethod = 81;
constexpr int kUnzipNoPassword = 82;
constexpr int kUnzipArchiveNotFound = 9;
constexpr int kUnzipNoMatchingFiles = 11;
// No descriptor: the archive was not opened here, or no output is caught.
constexpr int kNoFd = -1;
// What a wait that fails or ends in neither way gives.
constexpr int kWaitFailed = 255;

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
    if (std::strncmp(*e, "UNZIP=", 6) == 0 ||
        std::strncmp(*e, "UNZIPOPT=", 9) == 0 ||
        std::strncmp(*e, "ZIPINFO=", 8) == 0 ||
        std::strncmp(*e, "ZIPINFOOPT=", 11) == 0)
      continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Starts unzip with args (argv[0] excluded). The archive, when archive_fd
// is not -1, becomes descriptor 3 of the child. Standard output goes to
// out_fd when it is not -1, else to /dev/null. 0 with the child's pid, or
// kUnzipNotStarted.
int SpawnUnzip(const std::vector<std::string>& args, int archive_fd,
               int out_fd, pid_t& pid) {
  std::vector<char*> argv;
  static char name[] = "unzip";
  argv.push_back(name);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = ChildEnvironment();

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (archive_fd >= 0) posix_spawn_file_actions_adddup2(&fa, archive_fd, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGHUP);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  int rc = posix_spawnp(&pid, "unzip", &fa, &attr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? 0 : kUnzipNotStarted;
}

// Waits for the child; its exit status, or 128 + signal.
int WaitChild(pid_t pid) {
  int status = 0;
  while (Sys().waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kWaitFailed;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return (128 + WTERMSIG(status)) & 0xFF;
  return kWaitFailed;
}

// The lowest descriptor the archive is moved to before it becomes 3.
constexpr int kHighDescriptor = 10;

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
  int high = Sys().fcntl(fd, F_DUPFD_CLOEXEC, kHighDescriptor);
  Sys().close(fd);
  return high;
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

// The stored names of the archive, one per line of "unzip -Z1".
int ListStoredNames(int fd, const std::string& host,
                    std::vector<std::string>& names) {
  names.clear();
  int pipefd[2];
  if (Sys().pipe2(pipefd, O_CLOEXEC) != 0) return kUnzipNotStarted;
  pid_t pid;
  int rc = SpawnUnzip({"-Z1", ArchiveArgument(fd, host)}, fd, pipefd[1], pid);
  Sys().close(pipefd[1]);
  if (rc != 0) {
    Sys().close(pipefd[0]);
    return rc;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = Sys().read(pipefd[0], buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, std::size_t(r));
  }
  Sys().close(pipefd[0]);
  WaitChild(pid);
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t nl = out.find('\n', pos);
    if (nl == std::string::npos) nl = out.size();
    names.emplace_back(out, pos, nl - pos);
    pos = nl + 1;
  }
  return 0;
}

}  // namespace

std::string ExtractCommandLine(std::string_view archive_path,
                               std::string_view member_name) {
  return "PKUNZIP " + std::string(archive_path) + " MORV.TMP\\ " +
         std::string(member_name) + " >NUL:";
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

// A pattern for unzip's matcher that matches only the text itself.
std::string UnzipLiteralPattern(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (std::strchr("[]*?\\", c) != nullptr || (i == 0 && c == '-'))
      out += '\\';
    out += c;
  }
  return out;
}

int RunUnzipExtract(std::string_view archive_path, std::string_view scratch_dir,
                    std::string_view member_name, ExitCapture& capture) {
  if (member_name.empty() || member_name == "." || member_name == "..") {
    RecordExit(capture, kUnzipNoMatchingFiles);
    return 0;
  }
  std::string host = HostPath(archive_path);
  std::string scratch = HostPath(scratch_dir);
  while (scratch.size() > 1 && scratch.back() == '/') scratch.pop_back();
  if (scratch.empty()) scratch = ".";
  int fd = OpenArchiveFd(host);
  if (ArchiveNameExpands(fd, host)) {
    RecordExit(capture, kUnzipArchiveNotFound);
    return 0;
  }
  // The member is found wherever it stands among the archive's folders:
  // the first stored name whose last component is the name itself.
  std::vector<std::string> stored;
  int rc = ListStoredNames(fd, host, stored);
  if (rc != 0) {
    if (fd >= 0) Sys().close(fd);
    return rc;
  }
  std::string chosen(member_name);
  for (const std::string& s : stored) {
    std::string::size_type slash = s.find_last_of('/');
    std::string_view last = slash == std::string::npos
                                ? std::string_view(s)
                                : std::string_view(s).substr(slash + 1);
    if (!last.empty() && last == member_name) {
      chosen = s;
      break;
    }
  }
  pid_t pid;
  rc = SpawnUnzip({"-qq", "-o", "-j", "-P", "", "-d", scratch,
                   ArchiveArgument(fd, host), UnzipLiteralPattern(chosen)},
                  fd, kNoFd, pid);
  if (fd >= 0) Sys().close(fd);
  if (rc != 0) return rc;
  RecordExit(capture, WaitChild(pid));
  // A member stored as a symbolic link is restored as one; it holds no
  // data of the archive and would lead outside the scratch directory.
  std::string written = scratch + "/" + std::string(member_name);
  struct stat st;
  if (Sys().lstat(written.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    Sys().unlink(written.c_str());
  return 0;
}

int RunUnzipTest(std::string_view archive_path, ExitCapture& capture) {
  std::string host = HostPath(archive_path);
  int fd = OpenArchiveFd(host);
  if (ArchiveNameExpands(fd, host)) {
    RecordExit(capture, kUnzipArchiveNotFound);
    return 0;
  }
  pid_t pid;
  int rc = SpawnUnzip({"-t", "-qq", "-P", "", ArchiveArgument(fd, host)}, fd,
                      kNoFd, pid);
  if (fd >= 0) Sys().close(fd);
  if (rc != 0) return rc;
  RecordExit(capture, WaitChild(pid));
  return 0;
}

}  // namespace morv
