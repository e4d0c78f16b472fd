// morvfind: answers "where are all copies of this file?" from a catalogue
// that morvdbb built ("MORV.NDX", "MORV.DAT", "MORV.PTH"). It opens the three
// files read-only and deny-none, so it works while a build run is writing
// them, and never writes them. A key whose record is not yet in "MORV.DAT"
// (a build run writes the record before the key, but a reader may look in
// between, or the record file may be short) is passed over in lookups.
//
// Exit status, like grep: 0 something was found (or --check found the
// catalogue sound), 1 nothing was found (or --check found problems), 2 an
// error (a file that cannot be read, a damaged catalogue met in a lookup).
#ifndef MORV_FIND_FIND_H_
#define MORV_FIND_FIND_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/btree/btree.h"
#include "catalogue/catalogue.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

struct FindOptions {
  enum ActionKind { kLookup, kCheck, kStats, kExport, kHelp, kVersion };
  enum ArgumentKind { kAuto, kCrc, kFile };
  ActionKind Action = kLookup;
  ArgumentKind Kind = kAuto;  // how lookup arguments are read
  bool HostPaths = false;     // also show each archive path as a host path
  bool Members = false;       // FILE arguments: also each member of a ZIP
  bool Json = false;          // lookups: one JSON object per argument
  std::string ExportFormat;   // "csv" or "jsonl"
  std::string CatalogueArg;   // --catalogue, as given (host form); "" = cfg
  std::vector<std::string> Arguments;  // CRCs, files, "-" for stdin
};

// One catalogued copy: the key, its record number, the record and the
// archive path read from the path store.
struct FoundCopy {
  std::string Key;  // 12 bytes
  std::int32_t RecordNumber = 0;
  CatalogueRecord Record;
  std::string Path;  // bytes as stored
};

// The state of one morvfind run.
struct FindRun {
  FindOptions Options;
  std::string CatalogueDirectory;  // DOS form, no trailing "\"
  std::string IndexPath, RecordFilePath, PathStorePath;
  // The same as host paths, for messages.
  std::string IndexName, RecordFileName, PathStoreName;
  std::vector<WorkWord> WorkArea;
  bool IndexOpen = false;
  // A second handle on the index: its header is read before each lookup,
  // and the index is opened afresh when a build run has moved the root
  // since (an old root still reads as a node, but holds only part of the
  // keys).
  DosFile IndexFile;
  std::uint32_t RootSeen = 0;
  // The last lookup failed after every retry: later ones try only once.
  bool IndexSuspect = false;
  DosFile RecordFile;
  DosFile PathStore;
};

// Parses the command line (without the program name). 0, or 2 with message.
int ParseFindOptions(const std::vector<std::string>& args, FindOptions& options,
                     std::string& message);

// Sets CatalogueDirectory and the three paths: from --catalogue, or from
// line 2 of "MORV.CFG" beside the program, read as morvdbb reads it
// (upper-cased, "/" as "\", one trailing "\" removed). 0, or 2 with message.
int LocateCatalogue(FindRun& run, std::string& message);
// Catalogue directory from a MORV.CFG given by its DOS path. 0 or 2.
int ReadConfigDirectory(std::string_view config_path, std::string& directory,
                        std::string& message);
// Sets the three paths from a catalogue directory in DOS form.
void SetCataloguePaths(FindRun& run, std::string_view directory);

// Opens the three files read-only, deny-none. 0, or 2 with a message naming
// the file and the reason. CloseCatalogue closes whatever is open.
int OpenCatalogue(FindRun& run, std::string& message);
void CloseCatalogue(FindRun& run);

// Every copy of the CRC (8 hexadecimal digits, upper case), in key order.
// Keys whose record is not yet in the record file are passed over. 0, or 2
// with message (index failure or damage); a transient failure while a build
// run rewrites a node is retried.
int FindCopies(FindRun& run, std::string_view crc, std::vector<FoundCopy>& copies,
               std::string& message);
// Reads the record and path of one key. 0; 1 when the record is not (yet) in
// the record file; 2 with message when it is damaged (CRC field differs from
// the key, path outside the path store) or cannot be read.
int ReadCopy(FindRun& run, std::string_view key, std::int32_t record_number,
             FoundCopy& copy, std::string& message);

// Verifies the catalogue from the bytes: index header, node grid, key order,
// node fill, leaf depth, free list, every key's record and path. Writes one
// line per problem to out and returns the number of problems (0 = sound),
// or -1 when a file cannot be opened (message). A note line says so when
// the files grew during the check (a build run was writing them).
long CheckCatalogue(FindRun& run, std::ostream& out, std::string& message);

// Counts: keys, records, distinct CRCs, the CRCs with the most copies, tree
// height, file sizes. 0, or 2 with message.
int PrintStats(FindRun& run, std::ostream& out, std::string& message);

// Every key in key order with its record ("csv" with a header line, or
// "jsonl"). 0, or 2 with message (what was written stays written). While a
// build run adds keys, each key is written at most once and in order, but a
// key that a split moves just as the walk passes may be missed: a complete
// export wants a catalogue no build run is writing. Stops at the first
// failed write (the caller reports it).
int ExportCatalogue(FindRun& run, std::string_view format, std::ostream& out,
                    std::string& message);

// The whole program: options, catalogue, action. Returns the exit status.
int RunFind(const std::vector<std::string>& args, std::istream& in,
            std::ostream& out, std::ostream& err);

// ---- Texts ----------------------------------------------------------------

// True for exactly 8 hexadecimal digits (any case).
bool IsCrcText(std::string_view text);
// Catalogue bytes as UTF-8: a field that is valid UTF-8 stays as it is (host
// file names are UTF-8); any other field is read as code page 437, the code
// page of DOS archive names, byte by byte.
std::string DecodeField(std::string_view bytes);
// DecodeField for a lookup line on a terminal: control characters (C0, DEL
// and C1) become "?", so that a name from an archive cannot split the line
// or send the terminal a command.
std::string ShownField(std::string_view bytes);
// A CSV field (RFC 4180 quoting when it holds a comma, quote, CR or LF).
std::string CsvField(std::string_view text);
// A JSON string literal of UTF-8 text.
std::string JsonString(std::string_view text);
// The archive path of a stored path: "(INNER.ZIP) C:\FILES\OUTER.ZIP" gives
// "C:\FILES\OUTER.ZIP"; other paths stay as they are.
std::string OuterArchivePath(std::string_view stored_path);

}  // namespace morv

#endif  // MORV_FIND_FIND_H_
