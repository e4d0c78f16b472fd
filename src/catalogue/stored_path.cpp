/*
 * Finds where the disk file's path begins in a stored path, then reads the nested names from what
 * stands in front of it.
 */
#include "catalogue/stored_path.h"

namespace morv {

std::string StoredPathFile(std::string_view stored_path) {
  if (stored_path.empty() || stored_path[0] != '(') return std::string(stored_path);
  std::size_t first = std::string_view::npos;
  for (std::size_t p = stored_path.find(") ", 1); p != std::string_view::npos;
       p = stored_path.find(") ", p + 1)) {
    if (first == std::string_view::npos) first = p;
    const std::string_view rest = stored_path.substr(p + 2);
    if ((rest.size() >= 2 && rest[1] == ':') || (!rest.empty() && rest[0] == '\\'))
      return std::string(rest);
    // A "\" before this ") " means the search has reached the file's own path: "(A) B\X (1) Y.ZIP"
    // gives "B\X (1) Y.ZIP".
    if (stored_path.substr(1, p - 1).find('\\') != std::string_view::npos) break;
  }
  if (first == std::string_view::npos) return std::string(stored_path);
  return std::string(stored_path.substr(first + 2));
}

StoredPathParts SplitStoredPath(std::string_view stored_path) {
  StoredPathParts parts;
  // File is always a tail of stored_path, so the subtraction below cannot wrap.
  parts.File = StoredPathFile(stored_path);
  // The decoration: "(A) (B) " in front of the file's path.
  std::string_view rest = stored_path.substr(0, stored_path.size() - parts.File.size());
  std::vector<std::string> innermost_first;
  while (rest.size() >= 3 && rest[0] == '(') {
    // Each level ends at the first ") (" or at the decoration's end ") ".
    std::size_t end = rest.find(") (", 1);
    // The last level takes all up to the closing ") ": "(A) B.ZIP) " has 11 characters, end is 9,
    // the name "A) B.ZIP".
    if (end == std::string_view::npos) end = rest.size() - 2;
    innermost_first.emplace_back(rest.substr(1, end - 1));
    rest.remove_prefix(end + 2);
  }
  parts.Nested.assign(innermost_first.rbegin(), innermost_first.rend());
  return parts;
}

}  // namespace morv
