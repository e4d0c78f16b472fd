// Small name rules the file layer's parts share (internal to the layer).
#ifndef MORV_DOS_FILEUTIL_NAMES_H_
#define MORV_DOS_FILEUTIL_NAMES_H_

#include <sys/stat.h>

#include <cstddef>
#include <string_view>

namespace morv::names {

inline char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

// Equal without regard to ASCII case.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

inline bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// Read-only: the owner write bit is clear.
inline bool ReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

}  // namespace morv::names

#endif  // MORV_DOS_FILEUTIL_NAMES_H_
