// Directory search over a host directory.
//
// FindFirst reads the whole directory at once (in the directory's own
// order) into the one search state, so that anything the caller does to
// the file system between calls cannot change what FindNext reports. Long
// or awkward names are reported by the short aliases the listing made;
// those aliases are registered with HostPath for as long as this search is
// the current one.
#include "archive/dirsearch.h"

#include <algorithm>
#include <vector>

#include "dos/fileutil/fileutil.h"

namespace morv {

namespace {

struct SearchState {
  std::vector<HostDirEntry> entries;
  std::string pattern;
  int mask = 0;
  std::size_t next = 0;    // the entry after the current match
  std::string name;        // the current match's reported name
  bool active = false;
};

SearchState& State() {
  static SearchState state;
  return state;
}

// Ordinary files always pass; hidden ones need 2, directories need 16
// (and 2 as well when hidden). Nothing else is ever reported.
bool Admitted(const HostDirEntry& e, int mask) {
  if (e.kind == kEntryOther) return false;
  if (e.kind == kEntryDirectory && (mask & kAttrDirectory) == 0) return false;
  if (e.hidden && (mask & kAttrHidden) == 0) return false;
  return true;
}

// Moves to the next admitted match: 0, or kErrNoMoreFiles.
int Advance(SearchState& s) {
  while (s.next < s.entries.size()) {
    const HostDirEntry& e = s.entries[s.next++];
    if (Admitted(e, s.mask) && MatchDosPattern(s.pattern, e.reported)) {
      s.name = e.reported;
      return 0;
    }
  }
  s.active = false;
  return kErrNoMoreFiles;
}

}  // namespace

void FindFirst(std::string_view spec, int attribute_mask, int& result) {
  SearchState& s = State();
  s.active = false;
  s.entries.clear();
  s.next = 0;
  ClearSearchAliases();
  if (spec.empty()) {
    result = kErrPathNotFound;
    return;
  }
  std::string_view::size_type cut = spec.find_last_of("\\/:");
  std::string_view dir =
      cut == std::string_view::npos ? std::string_view() : spec.substr(0, cut + 1);
  std::string_view pattern =
      cut == std::string_view::npos ? spec : spec.substr(cut + 1);
  if (int rc = ListHostDirectory(dir, s.entries); rc != 0) {
    s.entries.clear();
    result = rc;
    return;
  }
  s.pattern = std::string(pattern);
  s.mask = attribute_mask;
  s.active = true;
  SetSearchAliases(dir, s.entries);
  result = pattern.empty() ? kErrFileNotFound
                           : (Advance(s) == 0 ? 0 : kErrFileNotFound);
  if (result != 0) s.active = false;
}

void FindNext(int& result) {
  SearchState& s = State();
  if (!s.active) {
    result = kErrNoMoreFiles;
    return;
  }
  result = Advance(s);
}

void MatchName(std::string& buffer, int& length) {
  if (buffer.size() < 12) return;
  const std::string& name = State().name;
  std::size_t n = std::min<std::size_t>(name.size(), 12);
  buffer.replace(0, n, name, 0, n);
  length = int(n);
}

}  // namespace morv
