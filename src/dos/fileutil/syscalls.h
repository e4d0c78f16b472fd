// The system calls of the file layer, all in one table: every call this
// layer makes on the host file system (and its reads of the environment)
// goes through Sys(), never straight to the C library. Production code never changes the table; a
// test replaces one entry for its own scope with ScopedSyscallOverride to make a call fail the way
// a device can (EIO, ENOSPC, a short write), something a real file system cannot be made to do on
// demand.
//
// Each entry has a fixed signature (open and fcntl take their third
// argument always) and behaves exactly like the system call of its name.
#ifndef MORV_DOS_FILEUTIL_SYSCALLS_H_
#define MORV_DOS_FILEUTIL_SYSCALLS_H_

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

namespace morv {

struct SyscallTable {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir_fd, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  int (*dup)(int fd);
  int (*fcntl)(int fd, int cmd, int arg);
  int (*fcntl_lock)(int fd, int cmd, struct flock* lock);  // fcntl with a lock
  ssize_t (*read)(int fd, void* buf, std::size_t n);
  ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t pos);
  ssize_t (*write)(int fd, const void* buf, std::size_t n);
  ssize_t (*pwrite)(int fd, const void* buf, std::size_t n, off_t pos);
  ssize_t (*pwritev)(int fd, const struct iovec* iov, int count, off_t pos);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*access)(const char* path, int mode);
  int (*fstatat)(int dir_fd, const char* name, struct stat* st, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fdatasync)(int fd);
  int (*flock)(int fd, int operation);
  int (*posix_fadvise)(int fd, off_t pos, off_t length, int advice);
  void* (*mmap)(void* at, std::size_t length, int protection, int flags, int fd, off_t pos);
  int (*munmap)(void* at, std::size_t length);
  int (*mkdir)(const char* path, mode_t mode);
  int (*unlink)(const char* path);
  int (*unlinkat)(int dir_fd, const char* name, int flags);
  int (*rename)(const char* from, const char* to);
  int (*chmod)(const char* path, mode_t mode);
  int (*fchmodat)(int dir_fd, const char* name, mode_t mode, int flags);
  DIR* (*opendir)(const char* path);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  ssize_t (*readlink)(const char* path, char* buf, std::size_t n);
  int (*pipe2)(int fds[2], int flags);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  const char* (*getenv)(const char* name);  // the environment, not a system call
};

// The table the file layer calls through.
const SyscallTable& Sys();

// Test only: replaces one entry of the table for the lifetime of the
// object and puts the previous one back when it goes. Overrides nest; they
// must not be made while another thread is inside the file layer.
//   ScopedSyscallOverride fail(&SyscallTable::pread, FailingPread);
template <typename Fn>
class ScopedSyscallOverride {
 public:
  ScopedSyscallOverride(Fn SyscallTable::*entry, Fn replacement);
  ~ScopedSyscallOverride();
  ScopedSyscallOverride(const ScopedSyscallOverride&) = delete;
  ScopedSyscallOverride& operator=(const ScopedSyscallOverride&) = delete;

 private:
  Fn SyscallTable::*entry_;
  Fn saved_;
};

namespace syscalls_internal {
// The writable table behind Sys(), for ScopedSyscallOverride alone.
SyscallTable& MutableTable();
}  // namespace syscalls_internal

template <typename Fn>
ScopedSyscallOverride<Fn>::ScopedSyscallOverride(Fn SyscallTable::*entry, Fn replacement)
    : entry_(entry), saved_(syscalls_internal::MutableTable().*entry) {
  syscalls_internal::MutableTable().*entry_ = replacement;
}

template <typename Fn>
ScopedSyscallOverride<Fn>::~ScopedSyscallOverride() {
  syscalls_internal::MutableTable().*entry_ = saved_;
}

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_SYSCALLS_H_
