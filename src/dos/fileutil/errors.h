// DOS error codes, the results of every routine of the file layer, and
// their mapping from the host's errno values.
//
// errno maps to: 2 file not found, 3 path not found, 4 no handle left,
// 5 access denied, 18 no more files, 21 drive not ready (EIO), 32 sharing
// violation. A full disk (ENOSPC, EDQUOT, EFBIG, a short write) is
// kErrDiskFull.
#ifndef MORV_DOS_FILEUTIL_ERRORS_H_
#define MORV_DOS_FILEUTIL_ERRORS_H_

#include <string>

#include "dos/base/status.h"

namespace morv {

// DOS error codes as the layers above see them.
enum : int {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrNoHandles = 4,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNoMemory = 8,  // DOS "insufficient memory"
  kErrNoMoreFiles = 18,
  kErrNotReady = 21,
  kErrSharing = 32,
  kErrDiskFull = 39,    // DOS "disk full"
  kErrFileExists = 80,  // DOS "file exists"
  kErrBadArgument = 87,
};

// Maps an errno value to the DOS code above (0 for 0).
int DosErrorFromErrno(int err);

// The reason a DOS code stands for, in a few words ("access denied").
std::string DosErrorText(int code);

// An I/O error of the file layer: Status::IoError with the DOS code as
// its detail, or OK for code 0.
inline Status DosStatus(int dos_code, std::string_view file = {}) {
  return dos_code == 0 ? Status::OK() : Status::IoError(dos_code, file);
}
// The DOS code a Status of the file layer carries: 0 when OK.
inline int DosCode(const Status& s) { return s.ok() ? 0 : s.detail(); }

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_ERRORS_H_
