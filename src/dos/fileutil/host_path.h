// DOS-form paths and host paths, in one place.
//
// HostPath drops a drive, turns "\" into "/", maps NUL/NUL: to /dev/null,
// and looks each component up as written, then without regard to case: an
// entry of the exact name always wins, so a path built from a listed name
// opens that very entry.
#ifndef MORV_DOS_FILEUTIL_HOST_PATH_H_
#define MORV_DOS_FILEUTIL_HOST_PATH_H_

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace morv {

// Host path of a DOS-form path (see above). For a path whose last
// component does not exist, the parent is resolved and the last component is
// kept as written, so the result can be created.
std::string HostPath(std::string_view dos_path);

// HostPath for many paths in few directories (the archives of a
// catalogue): each directory is resolved once, the first time a path in it
// does not exist as written; the answers are HostPath's while the
// directories do not change.
class HostPathCache {
 public:
  std::string Of(std::string_view dos_path);
  // False when dos_path, a name in the current directory (no "/" or "\\"),
  // names nothing there in any case: the directory is listed once. True
  // otherwise (it may then exist, or be of another form).
  bool MayExist(std::string_view dos_path);

 private:
  bool listed_ = false;
  std::unordered_set<std::string> here_;  // the current directory's names, upper-cased

  struct Dir {
    std::string Host;
    bool Whole = false;  // every component was found
  };
  std::unordered_map<std::string, Dir> dirs_;  // by the directory as written
};

// DOS form of a host path: "/" becomes "\". Used for the program's own path.
std::string DosPathFromHost(std::string_view host_path);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_HOST_PATH_H_
