// Host directories as the DOS layers see them: whole listings, the DOS 8.3
// pattern match, and the existence and size queries built on them.
//
// Ordinary file: a regular file or a symbolic link to one. Hidden: a name
// beginning with ".". Read-only: owner write bit clear. No system files.
#ifndef MORV_DOS_FILEUTIL_DIR_LISTING_H_
#define MORV_DOS_FILEUTIL_DIR_LISTING_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morv {

// One entry of a host directory as the DOS layers see it.
enum : int { kEntryOrdinary = 0, kEntryDirectory = 1, kEntryOther = 2 };
struct HostDirEntry {
  std::string name;           // as stored on the host, whole
  int kind = kEntryOther;     // ordinary file, directory, or never reported
  bool hidden = false;        // name begins with "." ("." and ".." excepted)
  bool read_only = false;     // owner write bit clear
  std::uint64_t size = 0;     // bytes (0 for a directory)
  std::int64_t mtime_ns = 0;  // an ordinary file's modification time (ns since 1970, UTC)
};
// Reads the whole directory (DOS form; "" is the current directory) in its
// own order, "." and ".." included, every name as stored (whatever its
// length, case and bytes). 0 or a DOS code (3 when the directory does not
// exist).
// host_dir (when given) is set to the host path listed.
int ListHostDirectory(std::string_view dos_dir, std::vector<HostDirEntry>& entries,
                      std::string* host_dir = nullptr);
// The names of the directory's entries, as stored, in its own order ("."
// and ".." left out), without a query per entry: for a look-up by name
// where ListHostDirectory's kinds and sizes are not needed. 0 or a DOS code
// (3 when the directory does not exist).
int ListHostNames(std::string_view dos_dir, std::vector<std::string>& names);
// The host form of a DOS path as written (drive dropped, "\" as "/"), the
// first place FileStampOf looks; empty for the device names.
std::string HostPathAsWritten(std::string_view name);
// HostPathAsWritten(name) == host, without building the string.
bool IsHostPathAsWritten(std::string_view name, std::string_view host);

// Splits a DOS path into its directory part (up to the last "\" or "/",
// else a leading drive) and its last component.
void SplitDirectory(std::string_view path, std::string_view& dir, std::string_view& last);
// The entries a DOS name (wildcards in the last component) stands for, in
// directory order. Without wildcards it is the one entry the path resolves
// to. 0, or a DOS code when there is no last component or the directory
// cannot be read.
int MatchEntries(std::string_view name, std::vector<HostDirEntry>& out);

// DOS 8.3 pattern match: pattern and name split at the first "." into a
// base of up to 8 and an extension of up to 3 characters; "*" matches the
// rest of its part, "?" one character or none at the end of a part; other
// characters compare without regard to case. "*.*" matches every name.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

// -1 when an ordinary, read-only or hidden file matches the name (wildcards
// allowed in the last component); 0 otherwise (directories never count).
int FileExists(std::string_view name);
// Size of the first entry matching the name among all kinds (a directory
// gives 0); -1 for no match or an empty name. Sizes above 2^31-1 are
// reported as 2^31-1.
std::int32_t FileSize(std::string_view name);
// FileSize of the one entry the path names, its last component taken as
// written: "*" and "?" there are characters of the name, not wildcards (a
// host name may hold them). -1 when there is no such entry or no last
// component.
std::int32_t NamedFileSize(std::string_view path);

// Size and modification time of an ordinary file, without opening it.
struct FileStamp {
  std::string host_path;      // the host path the DOS path resolved to
  std::int64_t size = 0;      // bytes
  std::int64_t mtime_ns = 0;  // modification time, ns since 1970 (UTC)
};
// The stamp of the ordinary file (or link to one) a DOS path without
// wildcards names. 0, kErrFileNotFound for a directory or another kind, or
// the DOS code of the failed query.
int FileStampOf(std::string_view name, FileStamp& stamp);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_DIR_LISTING_H_
