// morvfind's output: catalogue bytes as text, the lines and JSON of a
// lookup, the rows of an export and the lines of --stats.
#ifndef MORV_FIND_OUTPUT_H_
#define MORV_FIND_OUTPUT_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalogue/lookup.h"
#include "catalogue/record_details.h"
#include "dos/base/text.h"
#include "dos/fileutil/host_path.h"

namespace morv {

// ---- Texts -------------------------------------------------------------------

// Catalogue bytes as UTF-8 (TextToUtf8): a field that is valid UTF-8 stays
// as it is (host file names are UTF-8); any other field is read as code
// page 437, the code page of DOS archive names, byte by byte.
std::string DecodeField(std::string_view bytes);
// DecodeField for a lookup line on a terminal: control characters (C0, DEL
// and C1) become "?", so that a name from an archive cannot split the line
// or send the terminal a command.
std::string ShownField(std::string_view bytes);
// A CSV field (RFC 4180 quoting when it holds a comma, quote, CR or LF).
std::string CsvField(std::string_view text);
// A JSON string literal of UTF-8 text.
std::string JsonString(std::string_view text);
// XML character data or attribute text of UTF-8 text: "&", "<", ">", "\""
// and "'" as entities, and the characters XML 1.0 does not admit (C0
// controls, U+FFFE, U+FFFF) as "?".
std::string XmlText(std::string_view text);
// A record date MMDDYY as an ISO date YYYY-MM-DD (years 80 to 99 are 19xx,
// 00 to 79 20xx); "" when it is not six digits of a month 01-12 and a day
// 01-31.
std::string IsoDate(std::string_view mmddyy);
// The archive path of a stored path: "(INNER.ZIP) C:\FILES\OUTER.ZIP" gives
// "C:\FILES\OUTER.ZIP"; other paths stay as they are.
std::string OuterArchivePath(std::string_view stored_path);

// ---- Lookups -----------------------------------------------------------------

// True when the file (DOS path) opens for reading, deny-none.
bool OpensForReading(std::string_view dos_path);

// The file on disk of a stored path, as a path of this machine, and whether
// it opens (a short alias "NAME~1.ZIP" of a long name is resolved through a
// listing of its directory).
struct HostInfo {
  std::string Path;
  bool Exists = false;
};
HostInfo HostOf(std::string_view stored_path);
// HostOf's path alone, without looking at the file.
std::string HostPathOf(std::string_view stored_path);

// HostPathOf for the copies of a whole walk: each stored path's once, each
// directory resolved once (HostPathCache).
class StoredHostPaths {
 public:
  const std::string& Of(const std::string& stored);

 private:
  HostPathCache dirs_;
  std::unordered_map<std::string, std::string> hosts_;  // by stored path
};

// The output of -l: each copy's host path (HostOf) on a line of its own,
// the first time it comes, as it is (a host path is the file's own name).
// Lines end with end ('\n', or '\0' for -0).
class HostPathList {
 public:
  explicit HostPathList(char end = '\n') : end_(end) {}
  void Add(const FoundCopy& copy, std::ostream& out);

 private:
  char end_;
  StoredHostPaths hosts_;
  std::unordered_set<std::string> stored_seen_, host_seen_;
};

// The lines of one looked-up CRC, each beginning with prefix: one per copy
// (with host paths: "  ->  " and the outer archive's host path, " (missing)"
// when it does not exist), or "CRC: not in the catalogue"; each line ends
// with end ('\n', or '\0' for -0).
void WriteCopyLines(const std::string& prefix, const std::string& crc,
                    const std::vector<FoundCopy>& copies, bool host_paths, std::ostream& out,
                    char end = '\n');
// One copy's line; suffix goes at its end, before end.
void WriteCopyLine(const std::string& prefix, const FoundCopy& copy, bool host_paths,
                   std::ostream& out, char end = '\n', const std::string& suffix = {});
// One copy as a JSON object; with a known detail (FullName not empty) also
// "full_name" and "size" (null when unknown).
std::string CopyJson(const FoundCopy& c, bool host_paths, const RecordDetail& detail = {});
// The copies as a JSON array, each with its details (when given).
std::string CopiesJson(const std::vector<FoundCopy>& copies, bool host_paths,
                       RecordDetails* details = nullptr);

// ---- Details -----------------------------------------------------------------

// The details of a copy's record, or an unknown detail (no FullName, no
// Size) when the source does not know the record or its row names another
// CRC than the record (a MORV.DB left from another catalogue).
RecordDetail DetailOf(RecordDetails& details, const FoundCopy& copy);
// The member name of a detail as text: the full name when known, else the
// record's (trailing blanks off); decoded (DecodeField).
std::string MemberNameText(const RecordDetail& detail, const FoundCopy& copy);
// "  [FULL-NAME, SIZE bytes]" (", SIZE bytes" only when the size is known;
// the name as ShownField shows it) for a known detail, "" otherwise.
std::string DetailSuffix(const RecordDetail& detail);

// ---- Export and statistics -----------------------------------------------------

// The export's header line ("csv" only; nothing for "jsonl").
void WriteExportHeader(std::string_view format, std::ostream& out);
// One key with its record and path as a CSV row or a JSON line: key,
// record, crc, name, member_date, run_date, path_position, path_length,
// path (the record's fields), then full_name (the detail's, else the
// record's name), size (the detail's; CSV "", JSON null when unknown) and
// host_path (HostOf the path).
// WriteExportRow's bytes, appended to out.
void AppendExportRow(std::string_view format, const FoundCopy& copy, const RecordDetail& detail,
                     std::string_view host_path, std::string* out);
void WriteExportRow(std::string_view format, const FoundCopy& copy, const RecordDetail& detail,
                    std::string_view host_path, std::ostream& out);

struct CatalogueStats {
  std::uint64_t Keys = 0, DistinctCrcs = 0, KeysWithoutRecord = 0;
  // The records a key names (the catalogue's), and those of MORV.DAT that no
  // key names (retired by update runs, or left by a run that stopped).
  std::uint64_t Records = 0, RecordsWithoutKey = 0;
  int TreeHeight = 0;
  CatalogueLengths Lengths;
  // (number of keys, CRC) per CRC, in key order.
  std::vector<std::pair<std::uint64_t, std::string>> CopiesPerCrc;
};
// The lines of --stats; the ten CRCs with the most copies (two or more).
void WriteStats(CatalogueStats stats, std::ostream& out);
// --stats --json: one object, {"keys", "records", "records_without_key",
// "distinct_crcs", "keys_without_record", "tree_height", "bytes":
// {"MORV.NDX", "MORV.DAT", "MORV.PTH"}, "most_copies": [{"crc",
// "copies"}]} (the CRCs of WriteStats).
void WriteStatsJson(CatalogueStats stats, std::ostream& out);

}  // namespace morv

#endif  // MORV_FIND_OUTPUT_H_
