// Directory listings, pattern matching, and the queries on them.
#include "dos/fileutil/dir_listing.h"

#include <fcntl.h>

#include <cerrno>
#include <climits>

#include "dos/fileutil/errors.h"
#include "dos/fileutil/host_path.h"
#include "dos/fileutil/names.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

constexpr int kQueryNoMatch = -1;  // FileSize: nothing matched
constexpr int kFileFound = -1;     // FileExists: an ordinary file matched

// The kind, size and mark of a listed entry from its lstat (st) and, for a
// link, what it points at. EACCES from fstatat means the directory cannot
// be searched.
void Classify(int dfd, const char* name, struct stat& st, HostDirEntry& e) {
  if (S_ISDIR(st.st_mode)) {
    e.kind = kEntryDirectory;
    e.read_only = names::ReadOnlyMode(st.st_mode);
  } else if (S_ISREG(st.st_mode) || (S_ISLNK(st.st_mode) && Sys().fstatat(dfd, name, &st, 0) == 0 &&
                                     S_ISREG(st.st_mode))) {
    e.kind = kEntryOrdinary;
    e.size = std::uint64_t(st.st_size);
    e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    e.read_only = names::ReadOnlyMode(st.st_mode);
  }
}

// Reads every entry of the open directory. 0 or a DOS code.
Status ReadEntries(DIR* d, int dfd, std::vector<HostDirEntry>& entries) {
  errno = 0;
  // A directory that may be read but not searched gives its names and
  // nothing else: none of its files could be opened, so the listing fails
  // as a whole instead of looking like a directory without files.
  bool unsearchable = false;
  while (dirent* de = Sys().readdir(d)) {
    HostDirEntry e;
    e.name = de->d_name;
    e.hidden = e.name[0] == '.' && e.name != "." && e.name != "..";
    struct stat st;
    int got = Sys().fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW);
    if (got != 0 && errno == EACCES) unsearchable = true;
    if (got == 0) Classify(dfd, de->d_name, st, e);
    entries.push_back(std::move(e));
    errno = 0;
  }
  if (errno != 0) return DosStatus(DosErrorFromErrno(errno));
  return DosStatus(unsearchable ? kErrAccessDenied : 0);
}

// The host form of a DOS path as written (drive dropped, "\" as "/"): it
// names the file whenever one exists exactly so, and trying it first costs
// one system call where HostPath's lookup costs two. Empty for the device
// names HostPath maps.
std::string AsWritten(std::string_view name) {
  std::string_view p = name;
  if (p.size() >= 2 && p[1] == ':') p.remove_prefix(2);
  if (names::EqualNoCase(p, "NUL") || names::EqualNoCase(p, "NUL:")) return {};
  std::string host(p);
  for (char& c : host)
    if (c == '\\') c = '/';
  return host;
}

// The one entry a path without wildcards resolves to.
Status StatEntry(std::string_view name, HostDirEntry& e) {
  std::string host = AsWritten(name);
  struct stat lst, st;
  if (host.empty() || Sys().lstat(host.c_str(), &lst) != 0) {
    host = HostPath(name);
    if (Sys().lstat(host.c_str(), &lst) != 0) return DosStatus(DosErrorFromErrno(errno));
  }
  std::string::size_type slash = host.find_last_of('/');
  e.name = slash == std::string::npos ? host : host.substr(slash + 1);
  e.hidden = e.name.size() > 1 && e.name[0] == '.' && e.name != "..";
  if (S_ISDIR(lst.st_mode)) {
    e.kind = kEntryDirectory;
    e.read_only = names::ReadOnlyMode(lst.st_mode);
    return Status::OK();
  }
  // A link is taken for what it points at.
  if (S_ISREG(lst.st_mode)) {
    st = lst;
  } else if (!S_ISLNK(lst.st_mode) || Sys().stat(host.c_str(), &st) != 0) {
    return Status::OK();
  }
  if (S_ISREG(st.st_mode)) {
    e.kind = kEntryOrdinary;
    e.size = std::uint64_t(st.st_size);
    e.read_only = names::ReadOnlyMode(st.st_mode);
  }
  return Status::OK();
}

// One part (base or extension) of a DOS name against the same part of a
// pattern: "*" takes the rest, "?" one character or none at the end.
bool MatchPart(std::string_view pat, std::string_view name) {
  std::size_t i = 0;
  for (; i < pat.size(); ++i) {
    char p = pat[i];
    if (p == '*') return true;
    if (i >= name.size()) {
      for (std::size_t k = i; k < pat.size(); ++k)
        if (pat[k] != '?' && pat[k] != '*') return false;
      return true;
    }
    if (p != '?' && names::UpperChar(p) != names::UpperChar(name[i])) return false;
  }
  return i >= name.size();
}

void SplitDosName(std::string_view s, std::string_view& base, std::string_view& ext) {
  std::string_view::size_type dot = s.find('.');
  if (dot == std::string_view::npos) {
    base = s;
    ext = std::string_view();
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

// FileSize of a match list: the first directory (0) or ordinary file.
std::int32_t SizeOfFirst(const std::vector<HostDirEntry>& found) {
  for (const HostDirEntry& e : found) {
    if (e.kind == kEntryDirectory) return 0;
    if (e.kind == kEntryOrdinary)
      return e.size > std::uint64_t(INT32_MAX) ? INT32_MAX : std::int32_t(e.size);
  }
  return kQueryNoMatch;
}

}  // namespace

std::string HostPathAsWritten(std::string_view name) { return AsWritten(name); }

bool IsHostPathAsWritten(std::string_view name, std::string_view host) {
  std::string_view p = name;
  if (p.size() >= 2 && p[1] == ':') p.remove_prefix(2);
  if (names::EqualNoCase(p, "NUL") || names::EqualNoCase(p, "NUL:")) return host.empty();
  if (p.size() != host.size()) return false;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if ((p[i] == '\\' ? '/' : p[i]) != host[i]) return false;
  }
  return true;
}

namespace {

// Opens the directory (DOS form; "" the current one) for reading: d and
// dfd. 0 or a DOS code.
int OpenListing(std::string_view dos_dir, DIR*& d, int& dfd, std::string* host_dir) {
  std::string host = dos_dir.empty() ? std::string(".") : HostPath(dos_dir);
  if (host.empty()) host = ".";
  if (host_dir != nullptr) *host_dir = host;
  dfd = Sys().open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dfd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kErrPathNotFound;
    return DosErrorFromErrno(errno);
  }
  d = Sys().fdopendir(dfd);
  if (d == nullptr) {
    int rc = DosErrorFromErrno(errno);
    Sys().close(dfd);
    return rc;
  }
  return 0;
}

}  // namespace

int ListHostDirectory(std::string_view dos_dir, std::vector<HostDirEntry>& entries,
                      std::string* host_dir) {
  entries.clear();
  DIR* d = nullptr;
  int dfd = -1;
  if (int rc = OpenListing(dos_dir, d, dfd, host_dir); rc != 0) return rc;
  Status s = ReadEntries(d, dfd, entries);
  Sys().closedir(d);
  return DosCode(s);
}

int ListHostNames(std::string_view dos_dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = nullptr;
  int dfd = -1;
  if (int rc = OpenListing(dos_dir, d, dfd, nullptr); rc != 0) return rc;
  errno = 0;
  while (dirent* de = Sys().readdir(d)) {
    const std::string_view name = de->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int rc = errno != 0 ? DosErrorFromErrno(errno) : 0;
  Sys().closedir(d);
  return rc;
}

void SplitDirectory(std::string_view path, std::string_view& dir, std::string_view& last) {
  std::string_view::size_type cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) {
    dir = path.substr(0, cut + 1);
    last = path.substr(cut + 1);
  } else if (path.size() >= 2 && path[1] == ':') {
    dir = path.substr(0, 2);
    last = path.substr(2);
  } else {
    dir = std::string_view();
    last = path;
  }
}

int MatchEntries(std::string_view name, std::vector<HostDirEntry>& out) {
  out.clear();
  std::string_view dir, last;
  SplitDirectory(name, dir, last);
  if (last.empty()) return kErrFileNotFound;
  if (!names::HasWildcard(last)) {
    HostDirEntry e;
    if (Status s = StatEntry(name, e); !s.ok()) return DosCode(s);
    out.push_back(std::move(e));
    return 0;
  }
  std::vector<HostDirEntry> all;
  if (int rc = ListHostDirectory(dir, all); rc != 0) return rc;
  for (HostDirEntry& e : all)
    if (MatchDosPattern(last, e.name)) out.push_back(std::move(e));
  return 0;
}

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  std::string_view pb, pe, nb, ne;
  SplitDosName(pattern, pb, pe);
  SplitDosName(name, nb, ne);
  // The pattern is cut to 8.3 as DOS does; a stored name's longer parts
  // must be covered by "*".
  if (pb.size() > 8) pb = pb.substr(0, 8);
  if (pe.size() > 3) pe = pe.substr(0, 3);
  return MatchPart(pb, nb) && MatchPart(pe, ne);
}

int FileExists(std::string_view name) {
  if (name.empty()) return 0;
  std::vector<HostDirEntry> found;
  if (MatchEntries(name, found) != 0) return 0;
  for (const HostDirEntry& e : found)
    if (e.kind == kEntryOrdinary) return kFileFound;
  return 0;
}

std::int32_t FileSize(std::string_view name) {
  if (name.empty()) return kQueryNoMatch;
  std::vector<HostDirEntry> found;
  if (MatchEntries(name, found) != 0) return kQueryNoMatch;
  return SizeOfFirst(found);
}

std::int32_t NamedFileSize(std::string_view path) {
  std::string_view dir, last;
  SplitDirectory(path, dir, last);
  HostDirEntry e;
  if (last.empty() || !StatEntry(path, e).ok()) return kQueryNoMatch;
  return SizeOfFirst({e});
}

int FileStampOf(std::string_view name, FileStamp& stamp) {
  if (name.empty()) return kErrFileNotFound;
  // The path as written first; the lookup of HostPath when it does not
  // name a file.
  stamp.host_path = AsWritten(name);
  struct stat st;
  if (stamp.host_path.empty() || Sys().stat(stamp.host_path.c_str(), &st) != 0) {
    stamp.host_path = HostPath(name);
    if (Sys().stat(stamp.host_path.c_str(), &st) != 0) return DosErrorFromErrno(errno);
  }
  if (!S_ISREG(st.st_mode)) return kErrFileNotFound;
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return 0;
}

}  // namespace morv
