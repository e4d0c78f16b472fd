// File and system services: the one place where the program meets the host
// file system. Everything above this layer speaks DOS terms: paths are texts
// with "\" as separator (an optional drive "C:" in front), results are small
// integers with 0 for success, DOS error codes for failures.
//
// Host mapping (fixed for the whole program):
//  - HostPath drops a drive, turns "\" into "/", maps NUL/NUL: to /dev/null,
//    and looks each component up as written, then without regard to case,
//    then as a short alias made by the directory search.
//  - Ordinary file: a regular file or a symbolic link to one. Hidden: a name
//    beginning with ".". Read-only: owner write bit clear. No system files.
//  - Sharing: kShareExclusive takes flock(LOCK_EX|LOCK_NB), kShareDenyWrite
//    flock(LOCK_SH|LOCK_NB), kShareDenyNone and kSharePlain take no lock. A
//    refused lock fails the open with kErrSharing (32).
//  - errno maps to: 2 file not found, 3 path not found, 4 no handle left,
//    5 access denied, 18 no more files, 21 drive not ready (EIO),
//    32 sharing violation. A full disk (ENOSPC, EDQUOT, short write) is
//    reported as kErrDiskFull.
#ifndef MORV_DOS_FILEUTIL_FILEUTIL_H_
#define MORV_DOS_FILEUTIL_FILEUTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/base/text.h"

namespace morv {

// DOS error codes as the layers above see them.
enum : int {
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrNoHandles = 4,
  kErrAccessDenied = 5,
  kErrNoMoreFiles = 18,
  kErrNotReady = 21,
  kErrSharing = 32,
  kErrDiskFull = 39,   // DOS "disk full"
  kErrFileExists = 80,  // DOS "file exists"
  kErrBadArgument = 87,
};

// Access and sharing of DosOpen / DosCreate.
enum DosAccess : int { kAccessRead = 0, kAccessWrite = 1, kAccessReadWrite = 2 };
enum DosShare : int {
  kSharePlain = 0,      // compatibility mode: no lock
  kShareExclusive = 1,  // nobody else may hold the file
  kShareDenyWrite = 2,  // others may read, no exclusive holder
  kShareDenyNone = 3,   // no lock at all
};

// An open file. fd -1 = not open. Move-only: the file closes itself when
// its owner goes away (DosClose closes it earlier and reports the result).
// A borrowed DosFile names a handle that something else owns (the index
// keeps its handle in its work area) and never closes it by itself.
struct DosFile {
  int fd = -1;

  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  DosFile(DosFile&& other) noexcept : fd(other.fd), borrowed_(other.borrowed_) {
    other.fd = -1;
  }
  DosFile& operator=(DosFile&& other) noexcept;
  ~DosFile();

  // A view of a handle owned elsewhere.
  static DosFile Borrow(int handle) {
    DosFile f;
    f.fd = handle;
    f.borrowed_ = true;
    return f;
  }
  // Gives up ownership: the handle stays open and is returned; fd is -1.
  int Release() {
    const int handle = fd;
    fd = -1;
    return handle;
  }

 private:
  bool borrowed_ = false;
};

// Maps an errno value to the DOS code above.
int DosErrorFromErrno(int err);

// The reason a DOS code stands for, in a few words ("access denied").
std::string DosErrorText(int code);

// Host path of a DOS-form path (see the mapping above). For a path whose last
// component does not exist, the parent is resolved and the last component is
// kept as written, so the result can be created.
std::string HostPath(std::string_view dos_path);

// DOS form of a host path: "/" becomes "\". Used for the program's own path.
std::string DosPathFromHost(std::string_view host_path);

// Opens an existing file. 0 or a DOS code. Directories, FIFOs, sockets and
// devices (other than NUL) are refused with kErrAccessDenied and never
// opened in a way that could block.
int DosOpen(std::string_view path, int access, int share, DosFile& file);
// Creates a file, or empties an existing one, opened for reading and writing.
int DosCreate(std::string_view path, int share, DosFile& file);
// Creates a file that does not exist yet, opened for reading and writing;
// kErrFileExists when another program made it first.
int DosCreateNew(std::string_view path, int share, DosFile& file);
// Opens an existing file for reading and writing, creating it empty when it
// does not exist (the catalogue's record file and path store).
int DosOpenAlways(std::string_view path, int share, DosFile& file);
// Closes the file: 0, or -1 when the system reports a failure or the file
// was not open. The handle is -1 afterwards.
int DosClose(DosFile& file);

// Both reads go on until all n bytes are in or the end of the file is met:
// got < n only at the end of the file.
// Sequential read at the file position: got = bytes read (0 at the end).
int DosRead(DosFile& file, void* buf, std::size_t n, std::size_t& got);
// Positioned read (pread); does not move the file position.
int DosReadAt(DosFile& file, std::uint64_t pos, void* buf, std::size_t n,
              std::size_t& got);
// Sequential write of all n bytes; a short write is kErrDiskFull.
int DosWrite(DosFile& file, const void* buf, std::size_t n);
// Positioned write of all n bytes (pwrite); a short write is kErrDiskFull.
int DosWriteAt(DosFile& file, std::uint64_t pos, const void* buf,
               std::size_t n);
// Moves the file position to pos (absolute) or by delta (relative).
int DosSeek(DosFile& file, std::uint64_t pos);
int DosSeekRelative(DosFile& file, std::int64_t delta);
// Length of the open file.
int DosLength(DosFile& file, std::uint64_t& length);
// Cuts or extends the open file to length bytes (zeros are added); the
// file position is not moved. 0, or the DOS code of the failure.
int DosSetLength(DosFile& file, std::uint64_t length);

// Reads the next line of a text file opened with DosOpen. Lines end in LF or
// CR LF; the CR before the LF and a ^Z end-of-file mark are not part of any
// line, nor is a UTF-8 byte order mark (EF BB BF) that opens the file. A
// last line without a line end is a line. Returns 0 with the line,
// kErrNoMoreFiles at the end of the file, or a DOS code on a read error.
struct TextReader {
  DosFile* file = nullptr;
  std::string buffer;
  std::size_t pos = 0;
  bool eof = false;
  bool started = false;  // the first block has been read
};
int ReadTextLine(TextReader& reader, std::string& line);
// True when no further line can be read.
bool TextAtEnd(TextReader& reader);

// ---- File and system queries ------------------------------------------------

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
// 500: this platform reports DOS 5.00.
int DosVersion();
// 1-based position of the rightmost ch in text[1 .. LEN(text) - (start-1)];
// 0 when absent, for an empty text, or when start-1 >= LEN(text).
int LastCharPos(int start, int ch, std::string_view text);
// Deletes every file matching the pattern. flag 0: only files without the
// read-only or hidden mark; otherwise also those, their marks cleared first.
// 0 when something matched and all were handled; 258 when nothing matched;
// 256 + DOS code of the first failure (the rest stay); -1 for an empty
// pattern. Patterns of any length the host allows are accepted.
int DeleteMatching(int flag, std::string_view pattern);
// DOS form of the resolved path of the running program ("" when unknown).
std::string ProgramPath();
// -1: file sharing (flock) is available here.
int ShareInstalled();

// The local date and the time of day.
struct DosClock {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0;
};
DosClock DosNow();

// ---- CRC-32, scratch directories, child programs ----------------------------

// CRC-32 of the ZIP format. state is the finished CRC of the bytes so far
// (0 before the first byte); the result is the finished CRC including buf.
std::uint32_t CrcUpdate(std::uint32_t state, const void* buf, std::size_t n);
// The byte-wise table version, kept as the reference the fast one equals.
std::uint32_t CrcUpdateBytewise(std::uint32_t state, const void* buf,
                                std::size_t n);
// CRC-32 of a whole file as 4 bytes, least significant first; "" when the
// name is empty, the file cannot be opened or read, or is empty. The file
// is opened denying nothing to others. Large files are read by two threads
// at once; both have ended when the call returns.
std::string FileCrc(std::string_view path);
// Same, with the reason: 0 and the CRC, or a DOS code (kErrNoMoreFiles for
// an empty file, 8 when not even a 1,024-byte read buffer can be had). A
// read error in any part of the file fails the whole, also one met by a
// helper thread; without helper threads the caller's thread reads it all.
int FileCrc32(std::string_view path, std::uint32_t& crc);

// 0, or -1 when the directory cannot be made (exists, parent missing, ...).
int MakeDir(std::string_view path);
// Removes the directory and everything in it without following symbolic
// links (a link is removed as a link) and without changing the current
// directory; read-only files lose the mark first, and the owner's own
// unreadable directories are opened up to be emptied. 0; -1 for an empty
// path or one naming no directory entry (the root, ".", ".."); 256 + DOS
// code of the first failing step otherwise (the rest stays). Paths of any
// length the host allows are accepted: DOS's 64-character limit is its own.
int DeleteTree(std::string_view path);

// The command lines of the external unzip program, as texts.
std::string ExtractCommandLine(std::string_view archive_path,
                               std::string_view member_name);
std::string TestCommandLine(std::string_view archive_path);

// Exit-code capture around one unzip run: StartExitCapture clears the
// record; the run records the child's exit status; StopExitCapture returns
// it (0 to 255).
void StartExitCapture();
int StopExitCapture();
// Runs Info-ZIP unzip to write the named member of the archive into the
// scratch directory under its own name (no shell, no terminal, stdin and
// stdout on /dev/null). The member is the first stored name whose last
// component is member_name, from whichever folder; its wildcard characters
// match only themselves; a member stored as a symbolic link is not kept.
// 0 when unzip ran (its status goes to the capture), kUnzipNotStarted when
// it could not be started.
enum : int { kUnzipNotStarted = -2 };
int RunUnzipExtract(std::string_view archive_path, std::string_view scratch_dir,
                    std::string_view member_name);
// Runs unzip's test of the archive. Same results as RunUnzipExtract.
int RunUnzipTest(std::string_view archive_path);
// True when an unzip test status means the archive is sound (0, 1, 81, 82).
bool UnzipTestPassed(int status);
// A pattern for unzip's own matcher that matches only the name itself:
// "[", "]", "*", "?" and "\" (and a leading "-") are escaped with "\".
std::string UnzipLiteralPattern(std::string_view name);

// ---- Host directory listing ------------------------------------------------

// One entry of a host directory as the DOS layers see it.
enum : int { kEntryOrdinary = 0, kEntryDirectory = 1, kEntryOther = 2 };
struct HostDirEntry {
  std::string name;       // as stored on the host
  std::string reported;   // as reported: the stored name, or its short alias
  int kind = kEntryOther; // ordinary file, directory, or never reported
  bool hidden = false;    // name begins with "." ("." and ".." excepted)
  bool read_only = false; // owner write bit clear
  std::uint64_t size = 0; // bytes (0 for a directory)
};
// Reads the whole directory (DOS form; "" is the current directory) in its
// own order, "." and ".." included. Names longer than 12 bytes, and names
// holding "\", ":", "*" or "?", get a short alias unique in the directory
// and never equal to a stored name there (case ignored). 0 or a DOS code
// (3 when the directory does not exist).
int ListHostDirectory(std::string_view dos_dir,
                      std::vector<HostDirEntry>& entries);
// Makes the aliases of a listing of dos_dir the ones HostPath resolves,
// replacing those of any earlier listing. ClearSearchAliases drops them.
void SetSearchAliases(std::string_view dos_dir,
                      const std::vector<HostDirEntry>& entries);
void ClearSearchAliases();

// The portable (slicing) CRC, equal to CrcUpdateBytewise; the one
// CrcUpdate falls back to on processors without carry-less multiply.
std::uint32_t CrcUpdatePortable(std::uint32_t state, const void* buf,
                                std::size_t n);
// The CRC of A followed by B from the CRCs of A and B and the length of B.
std::uint32_t CrcCombine(std::uint32_t crc_a, std::uint32_t crc_b,
                         std::uint64_t length_b);
// The name of the method CrcUpdate uses here: "vpclmulqdq", "pclmulqdq"
// or "slicing".
const char* CrcMethod();
// Makes CrcUpdate use the named method ("vpclmulqdq", "pclmulqdq",
// "slicing", or "auto" for the best one here). False, with nothing
// changed, when the processor lacks it. For tests and measurements.
bool CrcUseMethod(std::string_view method);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_FILEUTIL_H_
