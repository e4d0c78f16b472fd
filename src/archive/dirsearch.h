// Directory search: the ordinary files of one directory, one at a time, in
// the directory's own order, matched against a DOS 8.3 pattern.
//
// One search state for the process; a new FindFirst abandons the last
// search. Other file operations between calls (opening, deleting, FileSize,
// DeleteTree, running unzip) do not change what FindNext reports. Names
// longer than 12 bytes are reported as short aliases (MYARCH~1.ZIP) that
// HostPath resolves while this search is current, so directory + reported
// name always opens the file. FIFOs, sockets and devices are never
// reported.
#ifndef MORV_ARCHIVE_DIRSEARCH_H_
#define MORV_ARCHIVE_DIRSEARCH_H_

#include <string>
#include <string_view>

namespace morv {

// Attribute mask bits: 0 admits ordinary files only (read-only included).
enum : int { kAttrHidden = 2, kAttrSystem = 4, kAttrDirectory = 16 };

// spec = directory part (up to the last "\" or ":") + pattern.
// result 0: a first match is current; 2 no match; 3 directory not found or
// empty spec; 18 no more files; another DOS code on failure.
void FindFirst(std::string_view spec, int attribute_mask, int& result);
// result 0: the next match is current; 18 (or another code): search over.
void FindNext(int& result);
// Copies the current match's name (1 to 12 characters) into the start of
// buffer and sets length. A buffer shorter than 12 is left alone and length
// is not written.
void MatchName(std::string& buffer, int& length);

}  // namespace morv

#endif  // MORV_ARCHIVE_DIRSEARCH_H_
