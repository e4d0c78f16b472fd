// The default entries of the system-call table: the C library's calls.
#include "dos/fileutil/syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace morv {
namespace {

int OpenDefault(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int OpenAtDefault(int dir_fd, const char* name, int flags, mode_t mode) {
  return ::openat(dir_fd, name, flags, mode);
}
int FcntlDefault(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int FcntlLockDefault(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int StatDefault(const char* path, struct stat* st) { return ::stat(path, st); }
int LstatDefault(const char* path, struct stat* st) { return ::lstat(path, st); }
int FstatDefault(int fd, struct stat* st) { return ::fstat(fd, st); }
int FstatAtDefault(int dir_fd, const char* name, struct stat* st, int flags) {
  return ::fstatat(dir_fd, name, st, flags);
}
const char* GetenvDefault(const char* name) { return std::getenv(name); }
int FadviseDefault(int fd, off_t pos, off_t length, int advice) {
#ifdef POSIX_FADV_SEQUENTIAL
  return ::posix_fadvise(fd, pos, length, advice);
#else
  (void)fd, (void)pos, (void)length, (void)advice;
  return 0;
#endif
}

// The one table of the process. Written only by ScopedSyscallOverride, in
// tests; the program itself only reads it.
SyscallTable table = {
    .open = OpenDefault,
    .openat = OpenAtDefault,
    .close = ::close,
    .dup = ::dup,
    .fcntl = FcntlDefault,
    .fcntl_lock = FcntlLockDefault,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .pwritev = ::pwritev,
    .lseek = ::lseek,
    .fstat = FstatDefault,
    .stat = StatDefault,
    .lstat = LstatDefault,
    .access = ::access,
    .fstatat = FstatAtDefault,
    .ftruncate = ::ftruncate,
    .fdatasync = ::fdatasync,
    .flock = ::flock,
    .posix_fadvise = FadviseDefault,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .mkdir = ::mkdir,
    .unlink = ::unlink,
    .unlinkat = ::unlinkat,
    .rename = ::rename,
    .chmod = ::chmod,
    .fchmodat = ::fchmodat,
    .opendir = ::opendir,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .readlink = ::readlink,
    .pipe2 = ::pipe2,
    .waitpid = ::waitpid,
    .getenv = GetenvDefault,
};

}  // namespace

const SyscallTable& Sys() { return table; }

namespace syscalls_internal {
SyscallTable& MutableTable() { return table; }
}  // namespace syscalls_internal

}  // namespace morv
