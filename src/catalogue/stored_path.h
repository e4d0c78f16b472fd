// The archive path a record stores, taken apart. A member of a plain
// archive stores the archive's path ("C:\FILES\OUTER.ZIP"); a member of a
// nested archive puts the nested archive's name in front, in parentheses and
// followed by a blank, once per level, innermost first:
// "(DEEPER.ZIP) (INNER.ZIP) C:\FILES\OUTER.ZIP" is a member of DEEPER.ZIP,
// held in INNER.ZIP, held in the file C:\FILES\OUTER.ZIP. A plain file
// stores its own path.
#ifndef MORV_CATALOGUE_STORED_PATH_H_
#define MORV_CATALOGUE_STORED_PATH_H_

#include <string>
#include <string_view>
#include <vector>

namespace morv {

struct StoredPathParts {
  std::string File;                 // the path of the file on disk (DOS form)
  std::vector<std::string> Nested;  // the nested archives, outermost first
};

// The file on disk of a stored path: "(INNER.ZIP) C:\FILES\OUTER.ZIP" gives
// "C:\FILES\OUTER.ZIP"; a path without decoration stays as it is. A nested
// name holds no "\": the file begins after the first ") " that is followed
// by a drive or a "\" (or, when none is, after the first ") ").
std::string StoredPathFile(std::string_view stored_path);

// Every level of a stored path.
StoredPathParts SplitStoredPath(std::string_view stored_path);

}  // namespace morv

#endif  // MORV_CATALOGUE_STORED_PATH_H_
