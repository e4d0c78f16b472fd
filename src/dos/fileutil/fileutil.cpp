// File and system services on a POSIX host: the path mapping, open files,
// text lines, directory listings with short aliases, the queries, deletion
// by pattern, scratch directories and the exit-code capture.
#include "dos/fileutil/fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace morv {

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool HasWildcard(std::string_view s) {
  return s.find_first_of("*?") != std::string_view::npos;
}

// The aliases HostPath resolves: those of the directory search in
// progress, keyed by the identity of its directory.
struct AliasRegistry {
  bool active = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::unordered_map<std::string, std::string> aliases;  // ALIAS -> name
};
AliasRegistry& Aliases() {
  static AliasRegistry registry;
  return registry;
}

// Finds the stored name of a component in a host directory: exactly, then
// without regard to case, then as a current short alias. Empty when absent.
std::string LookUpComponent(const std::string& dir, std::string_view comp) {
  std::string host_dir = dir.empty() ? "." : dir;
  std::string exact = dir + std::string(comp);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return std::string(comp);
  // An alias is never equal to a stored name of its directory, so it may
  // be looked for before the (slower) case-blind pass over the directory.
  AliasRegistry& reg = Aliases();
  if (reg.active && stat(host_dir.c_str(), &st) == 0 && st.st_dev == reg.dev &&
      st.st_ino == reg.ino) {
    auto it = reg.aliases.find(UpperAscii(comp));
    if (it != reg.aliases.end()) return it->second;
  }
  std::string found;
  if (DIR* d = opendir(host_dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (EqualNoCase(e->d_name, comp)) {
        found = e->d_name;
        break;
      }
    }
    closedir(d);
  }
  return found;
}

// Owner write bit clear.
bool ReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

bool IsDevNull(const struct stat& st) {
  struct stat null_st;
  return S_ISCHR(st.st_mode) && stat("/dev/null", &null_st) == 0 &&
         st.st_rdev == null_st.st_rdev;
}

// ENOENT means "path not found" when the parent itself is missing.
int OpenError(int err, const std::string& host) {
  if (err != ENOENT) return DosErrorFromErrno(err);
  std::string::size_type slash = host.find_last_of('/');
  if (slash == std::string::npos) return kErrFileNotFound;
  std::string parent = slash == 0 ? "/" : host.substr(0, slash);
  struct stat st;
  if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return kErrPathNotFound;
  return kErrFileNotFound;
}

int TakeLock(int fd, int share) {
  int op = 0;
  if (share == kShareExclusive) op = LOCK_EX | LOCK_NB;
  if (share == kShareDenyWrite) op = LOCK_SH | LOCK_NB;
  if (op == 0) return 0;
  while (flock(fd, op) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return kErrSharing;
    return DosErrorFromErrno(errno);
  }
  return 0;
}

// Opens without ever blocking (O_NONBLOCK until the kind is known), refuses
// everything but regular files and the null device, then takes the lock.
// A write past the process's file size limit (ulimit -f) would end the
// process with SIGXFSZ in the middle of a record; ignored, the write fails
// with EFBIG and comes back as a full disk, like any other device error.
void IgnoreFileSizeSignal() {
  static const bool ignored = [] {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = SIG_IGN;
    return sigaction(SIGXFSZ, &sa, nullptr) == 0;
  }();
  (void)ignored;
}

int OpenHost(std::string_view dos_path, int flags, int share, bool truncate,
             DosFile& file) {
  file.fd = -1;
  if (dos_path.empty()) return kErrFileNotFound;
  if ((flags & O_ACCMODE) != O_RDONLY) IgnoreFileSizeSignal();
  std::string host = HostPath(dos_path);
  int fd;
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENXIO || errno == EISDIR) return kErrAccessDenied;
    return OpenError(errno, host);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || IsDevNull(st))) {
    close(fd);
    return kErrAccessDenied;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (int rc = TakeLock(fd, share); rc != 0) {
    close(fd);
    return rc;
  }
  if (truncate && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    int rc = DosErrorFromErrno(errno);
    close(fd);
    return rc;
  }
  file.fd = fd;
  return 0;
}

int OpenFlags(int access) {
  if (access == kAccessWrite) return O_WRONLY;
  if (access == kAccessReadWrite) return O_RDWR;
  return O_RDONLY;
}

// Splits a DOS pattern into its directory part (up to the last "\" or "/",
// else a leading drive) and its last component.
void SplitDirectory(std::string_view path, std::string_view& dir,
                    std::string_view& last) {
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

// The entries a DOS name (wildcards in the last component) stands for, in
// directory order. Without wildcards it is the one entry the path resolves
// to. 0, or a DOS code when the directory cannot be read.
int MatchEntries(std::string_view name, std::vector<HostDirEntry>& out) {
  out.clear();
  std::string_view dir, last;
  SplitDirectory(name, dir, last);
  if (last.empty()) return kErrFileNotFound;
  std::vector<HostDirEntry> all;
  if (!HasWildcard(last)) {
    std::string host = HostPath(name);
    struct stat lst, st;
    if (lstat(host.c_str(), &lst) != 0) return DosErrorFromErrno(errno);
    HostDirEntry e;
    std::string::size_type slash = host.find_last_of('/');
    e.name = slash == std::string::npos ? host : host.substr(slash + 1);
    e.reported = e.name;
    e.hidden = e.name.size() > 1 && e.name[0] == '.' && e.name != "..";
    if (S_ISDIR(lst.st_mode)) {
      e.kind = kEntryDirectory;
      e.read_only = ReadOnlyMode(lst.st_mode);
    } else if (stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      e.kind = kEntryOrdinary;
      e.size = std::uint64_t(st.st_size);
      e.read_only = ReadOnlyMode(st.st_mode);
    }
    out.push_back(e);
    return 0;
  }
  if (int rc = ListHostDirectory(dir, all); rc != 0) return rc;
  for (HostDirEntry& e : all)
    if (MatchDosPattern(last, e.reported)) out.push_back(std::move(e));
  return 0;
}

// Characters a short alias may hold: upper-case ASCII without the ones DOS
// names cannot carry.
std::string AliasPart(std::string_view s, std::size_t limit) {
  std::string out;
  for (char c : s) {
    if (out.size() >= limit) break;
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '.') continue;
    if (u < 0x20 || u >= 0x7F || std::strchr("\"*+,/:;<=>?[\\]|", c))
      out += '_';
    else
      out += UpperChar(c);
  }
  return out;
}

bool NeedsAlias(std::string_view name) {
  return name.size() > 12 ||
         name.find_first_of("\\:*?") != std::string_view::npos;
}

}  // namespace

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrNoHandles;
    case EIO:
    case ENXIO:
    case ENODEV: return kErrNotReady;
    case EWOULDBLOCK: return kErrSharing;
    case EEXIST: return kErrFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case EBADF: return 6;  // DOS "invalid handle"
    case EINVAL: return kErrBadArgument;
    default: return kErrAccessDenied;  // EACCES, EPERM, EROFS, EISDIR, ...
  }
}

std::string DosErrorText(int code) {
  switch (code) {
    case kErrFileNotFound: return "file not found";
    case kErrPathNotFound: return "path not found";
    case kErrNoHandles: return "no file handle left";
    case kErrAccessDenied: return "access denied";
    case kErrNoMoreFiles: return "end of file";
    case kErrNotReady: return "device I/O error";
    case kErrSharing: return "locked by another program";
    case kErrDiskFull: return "disk full";
    case kErrFileExists: return "file exists";
    default: return "DOS error " + std::to_string(code);
  }
}

std::string HostPath(std::string_view dos_path) {
  std::string_view p = dos_path;
  if (p.size() >= 2 && p[1] == ':' &&
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
    p.remove_prefix(2);
  if (EqualNoCase(p, "NUL") || EqualNoCase(p, "NUL:")) return "/dev/null";
  std::string host(p);
  for (char& c : host)
    if (c == '\\') c = '/';
  if (host.empty()) return host;
  struct stat st;
  if (lstat(host.c_str(), &st) == 0) return host;  // the common case
  // Resolve component by component; once one is missing the rest stays as
  // written (a path to be created).
  std::string out;
  std::size_t i = 0;
  if (host[0] == '/') {
    out = "/";
    i = 1;
  }
  bool resolving = true;
  while (i < host.size()) {
    std::size_t j = host.find('/', i);
    if (j == std::string::npos) j = host.size();
    std::string_view comp(host.data() + i, j - i);
    if (!comp.empty()) {
      std::string name;
      if (resolving && comp != "." && comp != "..") {
        name = LookUpComponent(out, comp);
        if (name.empty()) resolving = false;
      }
      out += name.empty() ? std::string(comp) : name;
    }
    if (j < host.size()) out += '/';
    i = j + 1;
  }
  return out;
}

std::string DosPathFromHost(std::string_view host_path) {
  std::string out(host_path);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

int DosOpen(std::string_view path, int access, int share, DosFile& file) {
  return OpenHost(path, OpenFlags(access), share, false, file);
}

int DosCreate(std::string_view path, int share, DosFile& file) {
  return OpenHost(path, O_RDWR | O_CREAT, share, true, file);
}

int DosCreateNew(std::string_view path, int share, DosFile& file) {
  return OpenHost(path, O_RDWR | O_CREAT | O_EXCL, share, false, file);
}

int DosOpenAlways(std::string_view path, int share, DosFile& file) {
  return OpenHost(path, O_RDWR | O_CREAT, share, false, file);
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    if (fd >= 0 && !borrowed_) close(fd);
    fd = other.fd;
    borrowed_ = other.borrowed_;
    other.fd = -1;
  }
  return *this;
}

DosFile::~DosFile() {
  if (fd >= 0 && !borrowed_) close(fd);
}

int DosClose(DosFile& file) {
  if (file.fd < 0) return -1;
  int rc = close(file.fd);  // closing also releases the lock
  file.fd = -1;
  return rc == 0 || errno == EINTR ? 0 : -1;
}

namespace {

// Repeats a read (io(done) returns what read() or pread() returned for the
// bytes after the first done) until n bytes are in or the end is met.
// 0 with got, or the DOS code of the failing call.
template <typename Io>
int ReadFully(std::size_t n, std::size_t& got, Io io) {
  got = 0;
  while (got < n) {
    ssize_t r = io(got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (r == 0) break;
    got += std::size_t(r);
  }
  return 0;
}

// The same for writes: all n bytes, or a DOS code; a write that takes
// nothing is a full disk.
template <typename Io>
int WriteFully(std::size_t n, Io io) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = io(done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno);
    }
    if (r == 0) return kErrDiskFull;
    done += std::size_t(r);
  }
  return 0;
}

}  // namespace

int DosRead(DosFile& file, void* buf, std::size_t n, std::size_t& got) {
  char* p = static_cast<char*>(buf);
  return ReadFully(n, got, [&](std::size_t done) {
    return read(file.fd, p + done, n - done);
  });
}

int DosReadAt(DosFile& file, std::uint64_t pos, void* buf, std::size_t n,
              std::size_t& got) {
  got = 0;
  char* p = static_cast<char*>(buf);
  if (pos > std::uint64_t(INT64_MAX)) return kErrBadArgument;
  return ReadFully(n, got, [&](std::size_t done) {
    return pread(file.fd, p + done, n - done, off_t(pos + done));
  });
}

int DosWrite(DosFile& file, const void* buf, std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  return WriteFully(n, [&](std::size_t done) {
    return write(file.fd, p + done, n - done);
  });
}

int DosWriteAt(DosFile& file, std::uint64_t pos, const void* buf,
               std::size_t n) {
  const char* p = static_cast<const char*>(buf);
  if (pos > std::uint64_t(INT64_MAX)) return kErrBadArgument;
  return WriteFully(n, [&](std::size_t done) {
    return pwrite(file.fd, p + done, n - done, off_t(pos + done));
  });
}

int DosSeek(DosFile& file, std::uint64_t pos) {
  if (pos > std::uint64_t(INT64_MAX)) return kErrBadArgument;
  if (lseek(file.fd, off_t(pos), SEEK_SET) < 0) return DosErrorFromErrno(errno);
  return 0;
}

int DosSeekRelative(DosFile& file, std::int64_t delta) {
  if (lseek(file.fd, off_t(delta), SEEK_CUR) < 0)
    return DosErrorFromErrno(errno);
  return 0;
}

int DosLength(DosFile& file, std::uint64_t& length) {
  struct stat st;
  if (fstat(file.fd, &st) != 0) return DosErrorFromErrno(errno);
  length = std::uint64_t(st.st_size);
  return 0;
}

int DosSetLength(DosFile& file, std::uint64_t length) {
  if (length > std::uint64_t(INT64_MAX)) return kErrBadArgument;
  while (ftruncate(file.fd, off_t(length)) != 0)
    if (errno != EINTR) return DosErrorFromErrno(errno);
  return 0;
}

// ---- Text lines ---------------------------------------------------------------

namespace {

// Refills the reader's buffer; keeps the unread rest. A ^Z ends the text.
int FillText(TextReader& r) {
  if (r.eof) return 0;
  if (r.file == nullptr) {
    r.eof = true;
    return 0;
  }
  r.buffer.erase(0, r.pos);
  r.pos = 0;
  std::size_t old = r.buffer.size();
  const std::size_t kBlock = 4096;
  r.buffer.resize(old + kBlock);
  std::size_t got = 0;
  int rc = DosRead(*r.file, r.buffer.data() + old, kBlock, got);
  r.buffer.resize(old + got);
  if (rc != 0) return rc;
  // Editors that save UTF-8 put a byte order mark in front; left in, it
  // would stand invisibly before the first path and make it not found.
  if (!r.started) {
    r.started = true;
    if (r.buffer.compare(0, 3, "\xEF\xBB\xBF") == 0) r.buffer.erase(0, 3);
  }
  std::size_t z = r.buffer.find('\x1A', old);
  if (z != std::string::npos) {
    r.buffer.resize(z);
    r.eof = true;
  }
  if (got == 0) r.eof = true;
  return 0;
}

}  // namespace

int ReadTextLine(TextReader& reader, std::string& line) {
  line.clear();
  std::size_t scan = reader.pos;
  for (;;) {
    std::size_t lf = reader.buffer.find('\n', scan);
    if (lf != std::string::npos) {
      std::size_t end = lf;
      if (end > reader.pos && reader.buffer[end - 1] == '\r') --end;
      line.assign(reader.buffer, reader.pos, end - reader.pos);
      reader.pos = lf + 1;
      return 0;
    }
    if (reader.eof) {
      if (reader.pos >= reader.buffer.size()) return kErrNoMoreFiles;
      line.assign(reader.buffer, reader.pos, std::string::npos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      reader.pos = reader.buffer.size();
      return 0;
    }
    std::size_t unread = reader.buffer.size() - reader.pos;
    if (int rc = FillText(reader); rc != 0) return rc;
    scan = reader.pos + unread;
  }
}

bool TextAtEnd(TextReader& reader) {
  while (reader.pos >= reader.buffer.size() && !reader.eof)
    if (FillText(reader) != 0) return true;
  return reader.pos >= reader.buffer.size();
}

// ---- Directory listings ---------------------------------------------------------

int ListHostDirectory(std::string_view dos_dir,
                      std::vector<HostDirEntry>& entries) {
  entries.clear();
  std::string host = dos_dir.empty() ? std::string(".") : HostPath(dos_dir);
  if (host.empty()) host = ".";
  int dfd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return kErrPathNotFound;
    return DosErrorFromErrno(errno);
  }
  DIR* d = fdopendir(dfd);
  if (d == nullptr) {
    int rc = DosErrorFromErrno(errno);
    close(dfd);
    return rc;
  }
  errno = 0;
  // A directory that may be read but not searched gives its names and
  // nothing else: none of its files could be opened, so the listing fails
  // as a whole instead of looking like a directory without files.
  bool unsearchable = false;
  while (dirent* de = readdir(d)) {
    HostDirEntry e;
    e.name = de->d_name;
    e.hidden = e.name[0] == '.' && e.name != "." && e.name != "..";
    struct stat st;
    int got = fstatat(dfd, de->d_name, &st, AT_SYMLINK_NOFOLLOW);
    if (got != 0 && errno == EACCES) unsearchable = true;
    if (got == 0) {
      if (S_ISDIR(st.st_mode)) {
        e.kind = kEntryDirectory;
        e.read_only = ReadOnlyMode(st.st_mode);
      } else if (S_ISREG(st.st_mode) ||
                 (S_ISLNK(st.st_mode) && fstatat(dfd, de->d_name, &st, 0) == 0 &&
                  S_ISREG(st.st_mode))) {
        e.kind = kEntryOrdinary;
        e.size = std::uint64_t(st.st_size);
        e.read_only = ReadOnlyMode(st.st_mode);
      }
    }
    entries.push_back(std::move(e));
    errno = 0;
  }
  int rc = errno != 0 ? DosErrorFromErrno(errno) : 0;
  closedir(d);
  if (rc == 0 && unsearchable) rc = kErrAccessDenied;
  // Short aliases, in directory order, never equal to any stored name
  // (case ignored): the numbers of each stem are tried upwards from the
  // last one given.
  std::unordered_set<std::string> taken;
  for (const HostDirEntry& e : entries) taken.insert(UpperAscii(e.name));
  std::unordered_map<std::string, unsigned> next_number;
  for (HostDirEntry& e : entries) {
    if (!NeedsAlias(e.name)) {
      e.reported = e.name;
      continue;
    }
    std::string_view n = e.name;
    std::string_view::size_type dot = n.find_last_of('.');
    std::string base, ext;
    if (dot != std::string_view::npos && dot > 0) {
      base = AliasPart(n.substr(0, dot), 6);
      ext = AliasPart(n.substr(dot + 1), 3);
    } else {
      base = AliasPart(n, 6);
    }
    if (base.empty()) base = "_";
    unsigned& k = next_number[base + "." + ext];
    for (;;) {
      ++k;
      std::string num = "~" + std::to_string(k);
      std::string alias = base.substr(0, 8 - std::min<std::size_t>(num.size(), 8)) + num +
                          (ext.empty() ? "" : "." + ext);
      if (taken.insert(alias).second) {
        e.reported = alias;
        break;
      }
    }
  }
  return rc;
}

void SetSearchAliases(std::string_view dos_dir,
                      const std::vector<HostDirEntry>& entries) {
  AliasRegistry& reg = Aliases();
  reg.active = false;
  reg.aliases.clear();
  std::string host = dos_dir.empty() ? std::string(".") : HostPath(dos_dir);
  if (host.empty()) host = ".";
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return;
  for (const HostDirEntry& e : entries)
    if (e.reported != e.name) reg.aliases.emplace(e.reported, e.name);
  reg.dev = st.st_dev;
  reg.ino = st.st_ino;
  reg.active = !reg.aliases.empty();
}

void ClearSearchAliases() {
  Aliases().active = false;
  Aliases().aliases.clear();
}

// ---- Queries ----------------------------------------------------------------

namespace {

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
    if (p != '?' && UpperChar(p) != UpperChar(name[i])) return false;
  }
  return i >= name.size();
}

void SplitDosName(std::string_view s, std::string_view& base,
                  std::string_view& ext) {
  std::string_view::size_type dot = s.find('.');
  if (dot == std::string_view::npos) {
    base = s;
    ext = std::string_view();
  } else {
    base = s.substr(0, dot);
    ext = s.substr(dot + 1);
  }
}

}  // namespace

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
    if (e.kind == kEntryOrdinary) return -1;
  return 0;
}

std::int32_t FileSize(std::string_view name) {
  if (name.empty()) return -1;
  std::vector<HostDirEntry> found;
  if (MatchEntries(name, found) != 0) return -1;
  for (const HostDirEntry& e : found) {
    if (e.kind == kEntryDirectory) return 0;
    if (e.kind == kEntryOrdinary)
      return e.size > std::uint64_t(INT32_MAX) ? INT32_MAX
                                               : std::int32_t(e.size);
  }
  return -1;
}

int DosVersion() { return 500; }

int LastCharPos(int start, int ch, std::string_view text) {
  std::size_t skip = start > 1 ? std::size_t(start - 1) : 0;
  if (text.empty() || skip >= text.size()) return 0;
  char c = static_cast<char>(ch & 0xFF);
  for (std::size_t i = text.size() - skip; i > 0; --i)
    if (text[i - 1] == c) return int(i);
  return 0;
}

int DeleteMatching(int flag, std::string_view pattern) {
  if (pattern.empty()) return -1;
  std::vector<HostDirEntry> found;
  if (int rc = MatchEntries(pattern, found); rc != 0) return 256 + rc;
  std::string_view dir, last;
  SplitDirectory(pattern, dir, last);
  std::string host_dir = dir.empty() ? std::string() : HostPath(dir);
  if (!host_dir.empty() && host_dir.back() != '/') host_dir += '/';
  bool any = false;
  for (const HostDirEntry& e : found) {
    if (e.kind != kEntryOrdinary) continue;
    bool marked = e.read_only || e.hidden;
    if (marked && flag == 0) {
      if (e.hidden) continue;  // hidden files are not searched for flag 0
      any = true;              // read-only: matched, left alone
      continue;
    }
    any = true;
    std::string host = host_dir + e.name;
    if (e.read_only) {
      struct stat st;
      if (lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          chmod(host.c_str(), st.st_mode | S_IWUSR) != 0)
        return 256 + DosErrorFromErrno(errno);
    }
    if (unlink(host.c_str()) != 0) return 256 + DosErrorFromErrno(errno);
  }
  return any ? 0 : 256 + kErrFileNotFound;
}

std::string ProgramPath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return std::string();
  return DosPathFromHost(std::string_view(buf, std::size_t(n)));
}

int ShareInstalled() { return -1; }

DosClock DosNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  DosClock c;
  c.Year = tm.tm_year + 1900;
  c.Month = tm.tm_mon + 1;
  c.Day = tm.tm_mday;
  c.Hour = tm.tm_hour;
  c.Minute = tm.tm_min;
  c.Second = tm.tm_sec;
  return c;
}

// ---- Whole-file CRC ---------------------------------------------------------

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Reads go through a 256 KiB page-aligned block (reads into buffers
// aligned to less run several times slower), small enough to be still in
// the processor's cache when the CRC reads it.
constexpr std::size_t kCrcBlock = 256 * 1024;
// Large files are cut into chunks that several threads read and sum at
// once; the chunk CRCs are then joined in the file's order. The threads
// take the chunks in turn, so the reads stay close to one another and
// advance through the file together.
constexpr std::uint64_t kCrcChunk = 8u << 20;
constexpr int kCrcThreads = 2;  // this one and the helpers

struct CrcChunks {
  DosFile* file = nullptr;
  std::size_t block = kCrcBlock;  // bytes per read
  std::uint64_t count = 0;
  std::atomic<std::uint64_t> next{0};
  // Each slot is written by the one thread that took the chunk and read
  // only after every thread has been joined.
  std::vector<std::uint32_t> crc;
  std::vector<std::int64_t> length;  // bytes summed, or -(DOS code)
};

// Takes chunks until none is left: each read block by block into buf.
void SumChunks(CrcChunks& c, void* buf) {
  for (;;) {
    std::uint64_t i = c.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= c.count) return;
    std::uint32_t state = 0;
    std::int64_t done = 0;
    while (std::uint64_t(done) < kCrcChunk) {
      std::size_t got = 0;
      if (int rc = DosReadAt(*c.file, i * kCrcChunk + std::uint64_t(done), buf,
                             c.block, got);
          rc != 0) {
        done = -rc;
        break;
      }
      state = CrcUpdate(state, buf, got);
      done += std::int64_t(got);
      if (got < c.block) break;
    }
    c.crc[i] = state;
    c.length[i] = done;
  }
}

void* AlignedBlock(std::size_t n) {
  void* raw = nullptr;
  return posix_memalign(&raw, 4096, n) == 0 ? raw : nullptr;
}

// The chunks of a large file in parallel: 0 with the CRC of the whole
// chunks and the bytes they covered (the caller goes on from there), or a
// DOS code. covered is 0 when no helper thread could be had: the caller
// then reads the whole file itself.
int ParallelCrc(DosFile& file, std::uint64_t length, void* buf,
                std::uint32_t& state, std::uint64_t& covered) {
  covered = 0;
  CrcChunks c;
  c.file = &file;
  c.count = length / kCrcChunk;
  c.crc.assign(c.count, 0);
  c.length.assign(c.count, 0);
  std::unique_ptr<void, FreeDeleter> bufs[kCrcThreads];
  // The helpers take no signals: they stay with the program's own thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  std::thread helpers[kCrcThreads];
  int started = 0;
  for (int j = 1; j < kCrcThreads; ++j) {
    bufs[j].reset(AlignedBlock(kCrcBlock));
    if (!bufs[j]) break;
    try {
      helpers[j] = std::thread(SumChunks, std::ref(c), bufs[j].get());
    } catch (...) {
      break;
    }
    ++started;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (started == 0) return 0;
  SumChunks(c, buf);
  for (int j = 1; j <= started; ++j) helpers[j].join();
  for (std::uint64_t i = 0; i < c.count; ++i) {
    if (c.length[i] < 0) return int(-c.length[i]);
    state = CrcCombine(state, c.crc[i], std::uint64_t(c.length[i]));
    covered += std::uint64_t(c.length[i]);
    if (std::uint64_t(c.length[i]) < kCrcChunk) break;  // the file shrank
  }
  return 0;
}

}  // namespace

int FileCrc32(std::string_view path, std::uint32_t& crc) {
  crc = 0;
  if (path.empty()) return kErrFileNotFound;
  DosFile f;
  if (int rc = DosOpen(path, kAccessRead, kShareDenyNone, f); rc != 0)
    return rc;
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  // When memory is short, small blocks of 1,024 bytes still do.
  std::size_t block = kCrcBlock;
  std::unique_ptr<void, FreeDeleter> buf(AlignedBlock(block));
  if (!buf) {
    block = 1024;
    buf.reset(AlignedBlock(block));
  }
  if (!buf) {
    DosClose(f);
    return 8;  // DOS "insufficient memory"
  }
  std::uint64_t length = 0;
  DosLength(f, length);
  std::uint32_t state = 0;
  std::uint64_t pos = 0;
  int rc = 0;
  if (length >= 4 * kCrcChunk && block == kCrcBlock)
    rc = ParallelCrc(f, length, buf.get(), state, pos);
  // The rest (all of a small file), up to the end as it is now.
  while (rc == 0) {
    std::size_t got = 0;
    rc = DosReadAt(f, pos, buf.get(), block, got);
    if (rc != 0 || got == 0) break;
    state = CrcUpdate(state, buf.get(), got);
    pos += got;
  }
  DosClose(f);
  if (rc != 0) return rc;
  if (pos == 0) return kErrNoMoreFiles;
  crc = state;
  return 0;
}

std::string FileCrc(std::string_view path) {
  std::uint32_t crc;
  if (FileCrc32(path, crc) != 0) return std::string();
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
  return out;
}

// ---- Scratch directories ------------------------------------------------------

int MakeDir(std::string_view path) {
  if (path.empty()) return -1;
  // The new directory keeps its name as written: resolving it without
  // regard to case would make a user's "morv.tmp" look like the scratch
  // directory, which is emptied and removed afterwards.
  std::string_view dos = path;
  while (dos.size() > 1 && (dos.back() == '\\' || dos.back() == '/'))
    dos.remove_suffix(1);
  std::size_t cut = dos.find_last_of("\\/:");
  std::string host;
  if (cut == std::string_view::npos) {
    host = std::string(dos);
  } else {
    host = HostPath(dos.substr(0, cut + 1));
    if (!host.empty() && host.back() != '/') host += '/';
    host += dos.substr(cut + 1);
  }
  return mkdir(host.c_str(), 0777) == 0 ? 0 : -1;
}

namespace {

// Empties the directory open as dfd: files and links are unlinked, never
// followed; subdirectories on the same file system are emptied and removed.
int EmptyDirectory(int dfd, dev_t dev) {
  int dup_fd = dup(dfd);
  if (dup_fd < 0) return 256 + DosErrorFromErrno(errno);
  DIR* d = fdopendir(dup_fd);
  if (d == nullptr) {
    int rc = 256 + DosErrorFromErrno(errno);
    close(dup_fd);
    return rc;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* de = readdir(d)) {
    if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, "..") != 0)
      names.emplace_back(de->d_name);
    errno = 0;
  }
  int read_err = errno;
  closedir(d);
  if (read_err != 0) return 256 + DosErrorFromErrno(read_err);
  for (const std::string& name : names) {
    struct stat st;
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return 256 + DosErrorFromErrno(errno);
    if (S_ISDIR(st.st_mode)) {
      if (st.st_dev != dev) return 256 + kErrAccessDenied;  // a mount point
      // The owner may make an unreadable directory readable to empty it.
      if ((st.st_mode & S_IRWXU) != S_IRWXU)
        fchmodat(dfd, name.c_str(), st.st_mode | S_IRWXU, 0);
      int sub = openat(dfd, name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return 256 + DosErrorFromErrno(errno);
      int rc = EmptyDirectory(sub, dev);
      close(sub);
      if (rc != 0) return rc;
      if (unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0)
        return 256 + DosErrorFromErrno(errno);
    } else {
      // A read-only file first loses its mark (links carry no marks).
      if (S_ISREG(st.st_mode) && ReadOnlyMode(st.st_mode) &&
          fchmodat(dfd, name.c_str(), st.st_mode | S_IWUSR, 0) != 0)
        return 256 + DosErrorFromErrno(errno);
      if (unlinkat(dfd, name.c_str(), 0) != 0)
        return 256 + DosErrorFromErrno(errno);
    }
  }
  return 0;
}

}  // namespace

int DeleteTree(std::string_view path) {
  if (path.empty()) return -1;
  std::string host = HostPath(path);
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  std::string parent, base;
  std::string::size_type slash = host.find_last_of('/');
  if (slash == std::string::npos) {
    parent = ".";
    base = host;
  } else {
    parent = slash == 0 ? "/" : host.substr(0, slash);
    base = host.substr(slash + 1);
  }
  if (base.empty() || base == "." || base == "..") return -1;
  int pfd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (pfd < 0)
    return 256 + (errno == ENOENT ? kErrPathNotFound : DosErrorFromErrno(errno));
  struct stat st;
  int rc = 0;
  if (fstatat(pfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    rc = 256 + (errno == ENOENT ? kErrPathNotFound : DosErrorFromErrno(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    rc = 256 + kErrPathNotFound;  // a file or a link is not a tree
  } else {
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
      fchmodat(pfd, base.c_str(), st.st_mode | S_IRWXU, 0);
    int dfd = openat(pfd, base.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) {
      rc = 256 + DosErrorFromErrno(errno);
    } else {
      rc = EmptyDirectory(dfd, st.st_dev);
      close(dfd);
      if (rc == 0 && unlinkat(pfd, base.c_str(), AT_REMOVEDIR) != 0)
        rc = 256 + DosErrorFromErrno(errno);
    }
  }
  close(pfd);
  return rc;
}

}  // namespace morv
