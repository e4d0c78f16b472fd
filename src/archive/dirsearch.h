// Directory search: the ordinary files of one directory, one at a time, in
// the directory's own order, matched against a DOS 8.3 pattern.
//
// The caller owns the search state (a DirectorySearch); a new FindFirst on
// it abandons its last search. Other file operations between calls
// (opening, deleting, FileSize, DeleteTree) do not change
// what FindNext reports. Names are reported as stored on the host, whatever
// their length, case and bytes: MatchName gives the first 12 bytes (for
// fields of that width), MatchFullName the whole name, and directory + the
// whole name opens exactly the file reported while it is there (an entry
// of the exact name wins over one that differs only in case). No short
// alias is ever made.
// FIFOs, sockets and devices are never reported.
#ifndef MORV_ARCHIVE_DIRSEARCH_H_
#define MORV_ARCHIVE_DIRSEARCH_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dos/fileutil/dir_listing.h"

namespace morv {

// Attribute mask bits: 0 admits ordinary files only (read-only included).
enum : int { kAttrHidden = 2, kAttrSystem = 4, kAttrDirectory = 16 };

// The state of one search: the whole directory as read by FindFirst, the
// pattern, the mask, the position reached and the current match.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  void First(std::string_view spec, int attribute_mask, int& result);
  void Next(int& result);
  void Name(std::string& buffer, int& length) const;
  const std::string& FullName() const { return name_; }
  // Looking ahead without moving the search: the whole name of the first
  // match at or after position at of the directory as FindFirst read it,
  // which FindNext reports in its turn; at moves past it. False when no
  // match is left there. Ahead() is the position after the current match.
  // With stamp, also the match's stamp as MatchStamp gives it (its host
  // path empty when it is no ordinary file).
  bool PeekMatch(std::size_t& at, std::string& name, FileStamp* stamp = nullptr) const;
  std::size_t Ahead() const { return active_ ? next_ : entries_.size(); }
  // True when PeekMatch from at finds nothing, whatever the pattern.
  bool PeekDone(std::size_t at) const { return !active_ || at >= entries_.size(); }
  // The current match's stamp as the listing found it (its host path the
  // listed directory's joined with the name): false when it is no ordinary
  // file or no match is current.
  bool MatchStamp(FileStamp& stamp) const;

 private:
  int Advance();
  // An entry's stamp: false (host path empty) for no ordinary file.
  bool StampOf(const HostDirEntry& e, FileStamp& stamp) const;

  std::vector<HostDirEntry> entries_;
  std::string host_dir_;  // the host path listed
  std::string pattern_;
  int mask_ = 0;
  std::size_t next_ = 0;  // the entry after the current match
  std::string name_;      // the current match's name, whole
  bool active_ = false;
};

// spec = directory part (up to the last "\" or ":") + pattern.
// result 0: a first match is current; 2 no match; 3 directory not found or
// empty spec; 18 no more files; another DOS code on failure.
void FindFirst(DirectorySearch& search, std::string_view spec, int attribute_mask, int& result);
// result 0: the next match is current; 18 (or another code): search over.
void FindNext(DirectorySearch& search, int& result);
// Copies the current match's name (1 to 12 characters) into the start of
// buffer and sets length. A buffer shorter than 12 is left alone and length
// is not written.
void MatchName(const DirectorySearch& search, std::string& buffer, int& length);
// The current match's whole name as stored on the host (empty before the
// first match; after a failed search whatever the search last held).
const std::string& MatchFullName(const DirectorySearch& search);

}  // namespace morv

#endif  // MORV_ARCHIVE_DIRSEARCH_H_
