/*
 * Counts a directory's entries in one pass over a single descriptor, which serves both the listing
 * and the lookup of entries whose listed type does not settle the matter.
 */
#include "dos/fileutil/dir_count.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "dos/fileutil/errors.h"
#include "dos/fileutil/host_path.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

// True for an entry the directory search reports as an ordinary file.
bool IsOrdinary(int dfd, const dirent& de) {
  if (de.d_name[0] == '.') return false;  // hidden, "." and ".." too
  if (de.d_type == DT_REG) return true;
  if (de.d_type != DT_LNK && de.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  // Flags of 0 make this follow a link, so one that dangles or leads to a directory is not
  // counted.
  return Sys().fstatat(dfd, de.d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int CountOrdinaryFiles(std::string_view dos_dir, std::int64_t& count) {
  count = 0;
  std::string host = dos_dir.empty() ? std::string(".") : HostPath(dos_dir);
  if (host.empty()) host = ".";
  const int dfd = Sys().open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kErrPathNotFound;
    return DosErrorFromErrno(errno);
  }
  DIR* d = Sys().fdopendir(dfd);
  if (d == nullptr) {
    // Taken before close, which may change errno; dfd is still ours to close here, whereas after
    // success closedir releases it.
    const int rc = DosErrorFromErrno(errno);
    Sys().close(dfd);
    return rc;
  }
  std::int64_t n = 0;
  while (const dirent* de = Sys().readdir(d))
    if (IsOrdinary(dfd, *de)) ++n;
  Sys().closedir(d);
  count = n;
  return 0;
}

}  // namespace morv
