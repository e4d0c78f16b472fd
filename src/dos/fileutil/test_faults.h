// Test helper (header only): fakes for entries of the system-call table
// that fail the way a device does, driven by one Fault record, and Under,
// which runs an operation with one entry replaced.
#ifndef MORV_DOS_FILEUTIL_TEST_FAULTS_H_
#define MORV_DOS_FILEUTIL_TEST_FAULTS_H_

#include <fcntl.h>
#include <sys/file.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <functional>
#include <vector>

#include "dos/fileutil/file_io.h"
#include "dos/fileutil/syscalls.h"

namespace morv::testfault {

// What a faked entry does. Calls are counted from 1: the first `pass`
// calls and those after the failing ones go to the real call (taking at
// most `partial` bytes); the `fails` calls after the passing ones fail with
// `err`, or, when err is 0, take nothing (return 0).
struct Fault {
  int err = 0;
  int pass = 0;
  int fails = INT_MAX;
  std::size_t partial = SIZE_MAX;
  int calls = 0;
};
inline Fault fault;

// True when this call is to fail; then errno is set.
inline bool Trip() {
  ++fault.calls;
  if (fault.calls <= fault.pass || fault.calls - fault.pass > fault.fails) return false;
  errno = fault.err;
  return true;
}
inline std::size_t Part(std::size_t n) { return n < fault.partial ? n : fault.partial; }
inline ssize_t FailResult() { return fault.err == 0 ? 0 : -1; }

inline ssize_t FakeRead(int fd, void* b, std::size_t n) {
  return Trip() ? FailResult() : ::read(fd, b, Part(n));
}
inline ssize_t FakePread(int fd, void* b, std::size_t n, off_t pos) {
  return Trip() ? FailResult() : ::pread(fd, b, Part(n), pos);
}
inline ssize_t FakeWrite(int fd, const void* b, std::size_t n) {
  return Trip() ? FailResult() : ::write(fd, b, Part(n));
}
inline ssize_t FakePwrite(int fd, const void* b, std::size_t n, off_t pos) {
  return Trip() ? FailResult() : ::pwrite(fd, b, Part(n), pos);
}
// The bytes of a gathered write's pieces.
inline std::size_t GatheredBytes(const iovec* iov, int count) {
  std::size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  return n;
}
// pwritev of at most the first `most` bytes of the pieces.
inline ssize_t PwritevAtMost(int fd, const iovec* iov, int count, off_t pos, std::size_t most) {
  std::vector<iovec> part;
  for (; count > 0 && most > 0; ++iov, --count) {
    part.push_back(iovec{iov->iov_base, iov->iov_len < most ? iov->iov_len : most});
    most -= part.back().iov_len;
  }
  return ::pwritev(fd, part.data(), static_cast<int>(part.size()), pos);
}
// A gathered write takes at most `partial` bytes of its pieces as well.
inline ssize_t FakePwritev(int fd, const iovec* iov, int count, off_t pos) {
  return Trip() ? FailResult() : PwritevAtMost(fd, iov, count, pos, fault.partial);
}
// As on Linux, a close that reports an error has released the descriptor.
inline int FakeClose(int fd) {
  const int rc = ::close(fd);
  return Trip() ? -1 : rc;
}
inline int FakeFtruncate(int fd, off_t length) { return Trip() ? -1 : ::ftruncate(fd, length); }
inline int FakeFstat(int fd, struct stat* st) { return Trip() ? -1 : ::fstat(fd, st); }
inline int FakeFlock(int fd, int op) { return Trip() ? -1 : ::flock(fd, op); }
inline int FakeOpen(const char* path, int flags, mode_t mode) {
  return Trip() ? -1 : ::open(path, flags, mode);
}

// Runs op with one entry of the table replaced by fake.
template <typename Fn>
inline std::function<int(DosFile&)> Under(Fn SyscallTable::*entry, Fn fake,
                                          const std::function<int(DosFile&)>& op) {
  return [=](DosFile& f) {
    ScopedSyscallOverride<Fn> faulty(entry, fake);
    return op(f);
  };
}

inline int FakeOpenat(int dir_fd, const char* name, int flags, mode_t mode) {
  return Trip() ? -1 : ::openat(dir_fd, name, flags, mode);
}
inline int FakeFstatat(int dir_fd, const char* name, struct stat* st, int flags) {
  return Trip() ? -1 : ::fstatat(dir_fd, name, st, flags);
}
inline int FakeUnlinkat(int dir_fd, const char* name, int flags) {
  return Trip() ? -1 : ::unlinkat(dir_fd, name, flags);
}

}  // namespace morv::testfault

#endif  // MORV_DOS_FILEUTIL_TEST_FAULTS_H_
