#include "dos/fileutil/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/syscalls.h"
#include "dos/fileutil/test_faults.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testdir::AsOrdinaryUser;

// A fresh directory per test, removed afterwards.
class FileUtilTest : public testdir::TempDirTest {};

TEST_F(FileUtilTest, ErrnoMapping) {
  struct Case {
    int err;
    int code;
  };
  const Case cases[] = {{ENOENT, 2},
                        {ENOTDIR, 3},
                        {EMFILE, 4},
                        {EACCES, 5},
                        {EPERM, 5},
                        {EIO, 21},
                        {EWOULDBLOCK, 32},
                        {ENOSPC, kErrDiskFull},
                        {EDQUOT, kErrDiskFull},
                        {EEXIST, kErrFileExists}};
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.code) << c.err;
}

TEST_F(FileUtilTest, OpenReadWriteSeek) {
  DosFile f;
  ASSERT_EQ(DosCreate(Dos("NEW.BIN"), kShareExclusive, f), 0);
  ASSERT_EQ(DosWrite(f, "hello world", 11), 0);
  ASSERT_EQ(DosWriteAt(f, 0, "J", 1), 0);
  std::uint64_t len = 0;
  ASSERT_EQ(DosLength(f, len), 0);
  EXPECT_EQ(len, 11u);
  ASSERT_EQ(DosSeek(f, 6), 0);
  char buf[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(DosRead(f, buf, 16, got), 0);
  EXPECT_EQ(std::string(buf, got), "world");
  ASSERT_EQ(DosSeekRelative(f, -5), 0);
  ASSERT_EQ(DosRead(f, buf, 2, got), 0);
  EXPECT_EQ(std::string(buf, got), "wo");
  ASSERT_EQ(DosReadAt(f, 0, buf, 5, got), 0);
  EXPECT_EQ(std::string(buf, got), "Jello");
  ASSERT_EQ(DosReadAt(f, 100, buf, 5, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(DosClose(f), 0);
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(DosClose(f), -1);
  EXPECT_EQ(Read("NEW.BIN"), "Jello world");

  // DosCreate empties; DosOpenAlways keeps or creates.
  ASSERT_EQ(DosOpenAlways(Dos("NEW.BIN"), kSharePlain, f), 0);
  ASSERT_EQ(DosLength(f, len), 0);
  EXPECT_EQ(len, 11u);
  DosClose(f);
  ASSERT_EQ(DosOpenAlways(Dos("OTHER.BIN"), kSharePlain, f), 0);
  DosClose(f);
  EXPECT_TRUE(Exists("OTHER.BIN"));
  // DosCreateNew never takes a file that is there.
  EXPECT_EQ(DosCreateNew(Dos("OTHER.BIN"), kSharePlain, f), kErrFileExists);
  EXPECT_EQ(f.fd, -1);
  ASSERT_EQ(DosCreateNew(Dos("FRESH.BIN"), kSharePlain, f), 0);
  ASSERT_EQ(DosWrite(f, "new", 3), 0);
  DosClose(f);
  EXPECT_EQ(Read("FRESH.BIN"), "new");
  ASSERT_EQ(DosCreate(Dos("new.bin"), kSharePlain, f), 0);
  DosClose(f);
  EXPECT_EQ(Read("NEW.BIN"), "");

  // DosSetLength cuts and extends without moving the file position.
  ASSERT_EQ(DosOpen(Dos("FRESH.BIN"), kAccessReadWrite, kSharePlain, f), 0);
  ASSERT_EQ(DosSeek(f, 1), 0);
  ASSERT_EQ(DosSetLength(f, 2), 0);
  ASSERT_EQ(DosLength(f, len), 0);
  EXPECT_EQ(len, 2u);
  ASSERT_EQ(DosWrite(f, "X", 1), 0);
  ASSERT_EQ(DosSetLength(f, 4), 0);
  DosClose(f);
  EXPECT_EQ(Read("FRESH.BIN"), std::string("nX\0\0", 4));
  ASSERT_EQ(DosOpen(Dos("FRESH.BIN"), kAccessRead, kSharePlain, f), 0);
  EXPECT_NE(DosSetLength(f, 0), 0);  // read-only handle
  DosClose(f);
}

TEST_F(FileUtilTest, CreateNoFollowRefusesALinkAndKeepsItsTarget) {
  Write("target", "precious");
  ASSERT_EQ(symlink(Host("target").c_str(), Host("LOG").c_str()), 0);
  DosFile f;
  EXPECT_EQ(DosCreateNoFollow(Dos("LOG"), kSharePlain, f), kErrAccessDenied);
  EXPECT_LT(f.fd, 0);
  EXPECT_EQ(Read("target"), "precious");
  // A link to nowhere is refused too: nothing is made at its target.
  ASSERT_EQ(symlink(Host("nowhere").c_str(), Host("DANGLING").c_str()), 0);
  EXPECT_EQ(DosCreateNoFollow(Dos("DANGLING"), kSharePlain, f), kErrAccessDenied);
  EXPECT_NE(access(Host("nowhere").c_str(), F_OK), 0);
  // An ordinary file is emptied, a new one made.
  Write("OLD.LOG", "old lines");
  ASSERT_EQ(DosCreateNoFollow(Dos("OLD.LOG"), kSharePlain, f), 0);
  DosClose(f);
  EXPECT_EQ(Read("OLD.LOG"), "");
  ASSERT_EQ(DosCreateNoFollow(Dos("NEW.LOG"), kSharePlain, f), 0);
  DosClose(f);
  EXPECT_EQ(Read("NEW.LOG"), "");
  EXPECT_EQ(DosCreateNoFollow(Dos("nodir\\X.LOG"), kSharePlain, f), kErrPathNotFound);
}

TEST_F(FileUtilTest, OpenFailures) {
  DosFile f;
  EXPECT_EQ(DosOpen(Dos("MISSING.TXT"), kAccessRead, kSharePlain, f), 2);
  EXPECT_EQ(DosOpen(Dos("NODIR\\MISSING.TXT"), kAccessRead, kSharePlain, f), 3);
  EXPECT_EQ(DosOpen("", kAccessRead, kSharePlain, f), 2);
  ASSERT_EQ(mkdir(Host("D").c_str(), 0755), 0);
  EXPECT_EQ(DosOpen(Dos("D"), kAccessRead, kSharePlain, f), 5);
  EXPECT_EQ(DosCreate(Dos("D"), kSharePlain, f), 5);
  // A FIFO is refused at once, for reading and for writing, never waited on.
  ASSERT_EQ(mkfifo(Host("FIFO").c_str(), 0644), 0);
  EXPECT_EQ(DosOpen(Dos("FIFO"), kAccessRead, kSharePlain, f), 5);
  EXPECT_EQ(DosOpen(Dos("FIFO"), kAccessWrite, kSharePlain, f), 5);
  EXPECT_EQ(DosCreate(Dos("FIFO"), kSharePlain, f), 5);
  EXPECT_EQ(f.fd, -1);
  // The null device opens.
  ASSERT_EQ(DosOpen("NUL:", kAccessWrite, kSharePlain, f), 0);
  EXPECT_EQ(DosWrite(f, "x", 1), 0);
  DosClose(f);
  // A path longer than 255 bytes is a result, not a crash.
  std::string longname(300, 'A');
  EXPECT_NE(DosOpen(Dos(longname), kAccessRead, kSharePlain, f), 0);
  EXPECT_NE(DosCreate(Dos(longname), kSharePlain, f), 0);
  // A symbolic-link loop.
  ASSERT_EQ(symlink("LOOP2", Host("LOOP1").c_str()), 0);
  ASSERT_EQ(symlink("LOOP1", Host("LOOP2").c_str()), 0);
  EXPECT_NE(DosOpen(Dos("LOOP1"), kAccessRead, kSharePlain, f), 0);
}

// The fdatasync stand-in of CommitFilesFlushesEachAndNamesTheFirstFailure:
// fails for the descriptors of failing_fds with their errno, records every
// descriptor asked.
std::map<int, int> failing_fds;
std::set<int> flushed_fds;
std::mutex flushed_mutex;
int FakeFdatasync(int fd) {
  {
    const std::lock_guard<std::mutex> lock(flushed_mutex);
    flushed_fds.insert(fd);
  }
  if (const auto it = failing_fds.find(fd); it != failing_fds.end()) {
    errno = it->second;
    return -1;
  }
  return ::fdatasync(fd);
}

TEST_F(FileUtilTest, CommitFilesFlushesEachAndNamesTheFirstFailure) {
  DosFile files[3];
  std::vector<DosFile*> handles;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(DosCreate(Dos("F" + std::to_string(i) + ".BIN"), kSharePlain, files[i]), 0);
    ASSERT_EQ(DosWrite(files[i], "bytes", 5), 0);
    handles.push_back(&files[i]);
  }
  std::size_t failed = 99;
  EXPECT_EQ(DosCommitFiles(handles, &failed), 0);
  EXPECT_EQ(failed, 99u);
  EXPECT_EQ(DosCommitFiles({}, &failed), 0);

  // Files 1 and 2 fail (EIO, then ENOSPC): every file is still asked, and
  // the first failure in order is the one reported.
  failing_fds = {{files[1].fd, EIO}, {files[2].fd, ENOSPC}};
  flushed_fds.clear();
  {
    const ScopedSyscallOverride<int (*)(int)> faulty(&SyscallTable::fdatasync, FakeFdatasync);
    EXPECT_EQ(DosCommitFiles(handles, &failed), DosErrorFromErrno(EIO));
  }
  EXPECT_EQ(failed, 1u);
  EXPECT_EQ(flushed_fds, (std::set<int>{files[0].fd, files[1].fd, files[2].fd}));
}

// More pieces than one system call takes, of many lengths and some empty,
// written from a position inside the file: the file holds their
// concatenation there, and the bytes around it are untouched.
TEST_F(FileUtilTest, AGatheredWriteOfManyPiecesWritesTheirConcatenation) {
  std::vector<std::string> pieces;
  std::string joined;
  for (int i = 0; i < 3 * IOV_MAX + 7; ++i) {
    pieces.push_back(std::string(static_cast<std::size_t>(i % 5), static_cast<char>('a' + i % 26)));
    joined += pieces.back();
  }
  std::vector<WriteSlice> slices;
  for (const std::string& p : pieces) slices.push_back(WriteSlice{p.data(), p.size()});
  const std::string before(joined.size() + 20, '.');
  Write("GATHER.DAT", before);
  DosFile f;
  ASSERT_EQ(DosOpen(Dos("GATHER.DAT"), kAccessReadWrite, kSharePlain, f), 0);
  EXPECT_EQ(DosWriteGatherAt(f, 10, slices), 0);
  EXPECT_EQ(DosWriteGatherAt(f, 0, std::span<const WriteSlice>{}), 0);
  DosClose(f);
  EXPECT_EQ(Read("GATHER.DAT"), before.substr(0, 10) + joined + before.substr(10 + joined.size()));
}

// A write the file system takes only in part: the rest is refused, and the
// write reports a full disk. A file-size limit plays the full disk here.
TEST_F(FileUtilTest, ShortWritesAreDiskFull) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    DosFile f;
    if (DosCreate(Dos("LIMITED.DAT"), kSharePlain, f) != 0) _exit(3);
    std::string data(1500, 'd');
    if (DosWrite(f, data.data(), 600) != 0) _exit(4);
    if (DosWrite(f, data.data(), 600) != kErrDiskFull) _exit(5);
    if (DosWriteAt(f, 900, data.data(), 600) != kErrDiskFull) _exit(6);
    if (DosWriteAt(f, 0, data.data(), 1000) != 0) _exit(7);
    DosClose(f);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read("LIMITED.DAT").size(), 1000u);  // the part that fitted
}

// Paths beyond every host limit come back as results everywhere.
TEST_F(FileUtilTest, PathsBeyondHostLimits) {
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += "SUBDIRECTORY\\";
  std::string path = Dos(deep + "FILE.TXT");
  ASSERT_GT(path.size(), 4096u);
  DosFile f;
  EXPECT_NE(DosOpen(path, kAccessRead, kSharePlain, f), 0);
  EXPECT_NE(DosCreate(path, kSharePlain, f), 0);
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(FileExists(path), 0);
  EXPECT_EQ(FileSize(path), -1);
  EXPECT_EQ(FileCrc(path), "");
  EXPECT_NE(DeleteMatching(1, Dos(deep + "*.*")), 0);
  EXPECT_EQ(MakeDir(path), -1);
  EXPECT_NE(DeleteTree(path), 0);
  std::vector<HostDirEntry> entries;
  EXPECT_NE(ListHostDirectory(Dos(deep), entries), 0);
}

TEST_F(FileUtilTest, UnreadableEntriesAreResults) {
  // The ordinary user works in a directory of its own.
  ASSERT_NO_FATAL_FAILURE(OpenToOrdinaryUser("U", 0777));
  EXPECT_TRUE(AsOrdinaryUser([this] {
    std::ofstream(Host("U/SECRET.TXT")) << "xy";
    CHECK_EQ_OR_FAIL(chmod(Host("U/SECRET.TXT").c_str(), 0), 0);
    DosFile f;
    CHECK_EQ_OR_FAIL(DosOpen(Dos("U\\SECRET.TXT"), kAccessRead, kSharePlain, f), 5);
    CHECK_EQ_OR_FAIL(FileCrc(Dos("U\\SECRET.TXT")), "");
    std::uint32_t crc;
    CHECK_EQ_OR_FAIL(FileCrc32(Dos("U\\SECRET.TXT"), crc), 5);
    CHECK_EQ_OR_FAIL(FileExists(Dos("U\\SECRET.TXT")), -1);  // it is there
    CHECK_EQ_OR_FAIL(FileSize(Dos("U\\SECRET.TXT")), 2);
    // A directory that cannot be listed or searched.
    CHECK_EQ_OR_FAIL(mkdir(Host("U/SHUT").c_str(), 0755), 0);
    std::ofstream(Host("U/SHUT/IN.TXT")) << "in";
    CHECK_EQ_OR_FAIL(chmod(Host("U/SHUT").c_str(), 0), 0);
    CHECK_EQ_OR_FAIL(FileExists(Dos("U\\SHUT\\IN.TXT")), 0);
    CHECK_EQ_OR_FAIL(FileSize(Dos("U\\SHUT\\*.*")), -1);
    CHECK_EQ_OR_FAIL(DeleteMatching(1, Dos("U\\SHUT\\*.*")), 256 + 5);
    CHECK_EQ_OR_FAIL(DosOpen(Dos("U\\SHUT\\IN.TXT"), kAccessRead, kSharePlain, f), 5);
    std::vector<HostDirEntry> entries;
    CHECK_EQ_OR_FAIL(ListHostDirectory(Dos("U\\SHUT"), entries), 5);
    return true;
  }));
}

TEST_F(FileUtilTest, SharingModes) {
  Write("LOCK.DAT", "data");
  struct Case {
    int first;
    int second;
    int want;
  };
  const Case cases[] = {
      {kShareExclusive, kShareExclusive, kErrSharing},
      {kShareExclusive, kShareDenyWrite, kErrSharing},
      {kShareDenyWrite, kShareExclusive, kErrSharing},
      {kShareDenyWrite, kShareDenyWrite, 0},
      {kShareExclusive, kShareDenyNone, 0},
      {kShareExclusive, kSharePlain, 0},
  };
  for (const Case& c : cases) {
    DosFile a, b;
    ASSERT_EQ(DosOpen(Dos("LOCK.DAT"), kAccessReadWrite, c.first, a), 0);
    EXPECT_EQ(DosOpen(Dos("LOCK.DAT"), kAccessRead, c.second, b), c.want)
        << c.first << " then " << c.second;
    if (c.want != 0) {
      EXPECT_EQ(b.fd, -1);
    }
    DosClose(b);
    DosClose(a);
  }
  // A refused create leaves the holder's data alone.
  DosFile a, b;
  ASSERT_EQ(DosOpen(Dos("LOCK.DAT"), kAccessReadWrite, kShareExclusive, a), 0);
  EXPECT_EQ(DosCreate(Dos("LOCK.DAT"), kShareExclusive, b), kErrSharing);
  DosClose(a);
  EXPECT_EQ(Read("LOCK.DAT"), "data");
}

// ---- Device faults, injected through the system-call table ---------------

using namespace testfault;  // the fakes and the state that drives them

int WriteAtStart(DosFile& f) { return DosWriteAt(f, 0, "ABCDEFGHIJ", 10); }
int WriteAtPosition(DosFile& f) { return DosWrite(f, "ABCDEFGHIJ", 10); }
// "ABCDEFGHIJ" in pieces, an empty one among them.
int GatherAtStart(DosFile& f) {
  const WriteSlice pieces[] = {{"AB", 2}, {"", 0}, {"CDEFG", 5}, {"HIJ", 3}};
  return DosWriteGatherAt(f, 0, pieces);
}
int ReadAtStart(DosFile& f) {
  char buf[10];
  std::size_t got = 0;
  return DosReadAt(f, 0, buf, sizeof buf, got);
}
int ReadAtPosition(DosFile& f) {
  char buf[10];
  std::size_t got = 0;
  return DosRead(f, buf, sizeof buf, got);
}

// Each routine of an open file under a failing call: its result, how often
// the failing call was made (nothing is tried again after a real failure),
// what the file holds afterwards, and whether the handle is still open.
TEST_F(FileUtilTest, DeviceFaultsOfAnOpenFile) {
  struct Case {
    const char* what;
    Fault fault;
    std::function<int(DosFile&)> op;
    int want;
    int want_calls;
    const char* want_file;
    bool still_open;
  };
  const Case cases[] = {
      {"pwrite ENOSPC",
       {ENOSPC},
       Under(&SyscallTable::pwrite, FakePwrite, WriteAtStart),
       kErrDiskFull,
       1,
       "0123456789",
       true},
      {"pwrite EDQUOT",
       {EDQUOT},
       Under(&SyscallTable::pwrite, FakePwrite, WriteAtStart),
       kErrDiskFull,
       1,
       "0123456789",
       true},
      {"short pwrite, then none taken",
       {0, 1, INT_MAX, 4},
       Under(&SyscallTable::pwrite, FakePwrite, WriteAtStart),
       kErrDiskFull,
       2,
       "ABCD456789",
       true},
      {"pwritev ENOSPC",
       {ENOSPC},
       Under(&SyscallTable::pwritev, FakePwritev, GatherAtStart),
       kErrDiskFull,
       1,
       "0123456789",
       true},
      {"short pwritev goes on inside a piece, then none taken",
       {0, 2, INT_MAX, 3},
       Under(&SyscallTable::pwritev, FakePwritev, GatherAtStart),
       kErrDiskFull,
       3,
       "ABCDEF6789",
       true},
      {"short pwritevs make up the whole",
       {0, INT_MAX, 0, 4},
       Under(&SyscallTable::pwritev, FakePwritev, GatherAtStart),
       0,
       3,
       "ABCDEFGHIJ",
       true},
      {"pwritev EINTR is tried again",
       {EINTR, 0, 1},
       Under(&SyscallTable::pwritev, FakePwritev, GatherAtStart),
       0,
       2,
       "ABCDEFGHIJ",
       true},
      {"write EFBIG after a short write",
       {EFBIG, 1, INT_MAX, 3},
       Under(&SyscallTable::write, FakeWrite, WriteAtPosition),
       kErrDiskFull,
       2,
       "ABC3456789",
       true},
      {"write EINTR is tried again",
       {EINTR, 0, 1},
       Under(&SyscallTable::write, FakeWrite, WriteAtPosition),
       0,
       2,
       "ABCDEFGHIJ",
       true},
      {"pread EIO",
       {EIO},
       Under(&SyscallTable::pread, FakePread, ReadAtStart),
       kErrNotReady,
       1,
       "0123456789",
       true},
      {"read EIO after a part",
       {EIO, 1, INT_MAX, 3},
       Under(&SyscallTable::read, FakeRead, ReadAtPosition),
       kErrNotReady,
       2,
       "0123456789",
       true},
      {"pread EINTR is tried again",
       {EINTR, 0, 1},
       Under(&SyscallTable::pread, FakePread, ReadAtStart),
       0,
       2,
       "0123456789",
       true},
      {"ftruncate EIO",
       {EIO},
       Under(&SyscallTable::ftruncate, FakeFtruncate,
             [](DosFile& f) { return DosSetLength(f, 3); }),
       kErrNotReady,
       1,
       "0123456789",
       true},
      {"fstat EIO",
       {EIO},
       Under(&SyscallTable::fstat, FakeFstat,
             [](DosFile& f) {
               std::uint64_t length = 0;
               return DosLength(f, length);
             }),
       kErrNotReady,
       1,
       "0123456789",
       true},
      {"close EIO",
       {EIO},
       Under(&SyscallTable::close, FakeClose, DosClose),
       kCloseFailed,
       1,
       "0123456789",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("FAULT.DAT", "0123456789");
    DosFile f;
    ASSERT_EQ(DosOpen(Dos("FAULT.DAT"), kAccessReadWrite, kSharePlain, f), 0);
    fault = c.fault;
    EXPECT_EQ(c.op(f), c.want);
    EXPECT_EQ(fault.calls, c.want_calls);
    EXPECT_EQ(f.fd >= 0, c.still_open);
    DosClose(f);
    EXPECT_EQ(Read("FAULT.DAT"), c.want_file);
  }
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// An open that fails at any step gives its DOS code and leaves no
// descriptor behind.
TEST_F(FileUtilTest, DeviceFaultsWhileOpening) {
  struct Case {
    const char* what;
    Fault fault;
    std::function<int(DosFile&)> op;
    int want;
  };
  auto open_exclusive = [this](DosFile& f) {
    return DosOpen(Dos("OPEN.DAT"), kAccessReadWrite, kShareExclusive, f);
  };
  auto create = [this](DosFile& f) { return DosCreate(Dos("OPEN.DAT"), kSharePlain, f); };
  const Case cases[] = {
      {"open EMFILE",
       {EMFILE},
       Under(&SyscallTable::open, FakeOpen, open_exclusive),
       kErrNoHandles},
      {"open EIO", {EIO}, Under(&SyscallTable::open, FakeOpen, open_exclusive), kErrNotReady},
      {"open EINTR is tried again",
       {EINTR, 0, 1},
       Under(&SyscallTable::open, FakeOpen, open_exclusive),
       0},
      {"fstat of the new handle",
       {EIO},
       Under(&SyscallTable::fstat, FakeFstat, open_exclusive),
       kErrAccessDenied},
      {"lock held elsewhere",
       {EWOULDBLOCK},
       Under(&SyscallTable::flock, FakeFlock, open_exclusive),
       kErrSharing},
      {"lock EINTR is tried again",
       {EINTR, 0, 1},
       Under(&SyscallTable::flock, FakeFlock, open_exclusive),
       0},
      {"emptying on create",
       {EIO},
       Under(&SyscallTable::ftruncate, FakeFtruncate, create),
       kErrNotReady},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("OPEN.DAT", "kept");
    const std::size_t before = OpenDescriptors();
    DosFile f;
    fault = c.fault;
    EXPECT_EQ(c.op(f), c.want);
    EXPECT_EQ(f.fd >= 0, c.want == 0);
    DosClose(f);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(Read("OPEN.DAT"), "kept");
  }
}

}  // namespace
}  // namespace morv
