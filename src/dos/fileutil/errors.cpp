// errno to DOS codes, and the texts of the codes.
#include "dos/fileutil/errors.h"

#include <cerrno>

namespace morv {

// Folds many errno values into a few DOS codes, so the original errno can't be recovered from the
// result; DosErrorText then words such a code for people.
int DosErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    // The host also reports ENOENT for a missing parent directory, so this code alone can't tell
    // that from a missing file.
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrNoHandles;
    case EIO:
    case ENXIO:
    case ENODEV:
      return kErrNotReady;
    // On Linux this is the same value as EAGAIN, so a separate case for that would not compile.
    case EWOULDBLOCK:
      return kErrSharing;
    case EEXIST:
      return kErrFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EBADF:
      return kErrInvalidHandle;
    case EINVAL:
      return kErrBadArgument;
    default:
      return kErrAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ...
  }
}

std::string DosErrorText(int code) {
  switch (code) {
    case kErrFileNotFound:
      return "file not found";
    case kErrPathNotFound:
      return "path not found";
    case kErrNoHandles:
      return "no file handle left";
    case kErrAccessDenied:
      return "access denied";
    case kErrNoMoreFiles:
      return "end of file";
    case kErrNotReady:
      return "device I/O error";
    case kErrSharing:
      return "locked by another program";
    case kErrDiskFull:
      return "disk full";
    case kErrFileExists:
      return "file exists";
    // Codes without a text keep their number: kErrBadArgument gives "DOS error 87". A DeleteTree
    // result needs kDeleteFailed subtracted first, or 261 gives "DOS error 261" instead of "access
    // denied".
    default:
      return "DOS error " + std::to_string(code);
  }
}

}  // namespace morv
