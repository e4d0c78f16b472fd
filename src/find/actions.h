// morvfind's actions over the whole catalogue beyond lookups and --stats:
// the search by member name, the exports of plain files (SFV), of archives
// (Logiqx datafile) and of every copy (SQLite), the groups of archives of
// the same content (--dupes) and the archives that hold the members of a
// given one (--contained). Each reads the catalogue only and works while a
// build run is writing it (lookup.h, record_scan.h say how).
#ifndef MORV_FIND_ACTIONS_H_
#define MORV_FIND_ACTIONS_H_

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/lookup.h"
#include "catalogue/record_details.h"
#include "dos/base/status.h"
#include "find/options.h"

namespace morv {

// Calls visit with every key's copy (WalkKeys): the CRCs in ascending
// order, the copies of one CRC in path order (SortCopiesByPath). A record
// not (yet) written is passed over; a damaged one is passed over and
// reported at the end, after the whole walk, as a Corruption.
// wanted, when given, is asked first of the records, in record order, with
// each record's number and 38 bytes: the copy of a record it does not want
// is not given where it reads without a fault (what a visitor that passes
// over that copy would show).
using WantedCopy = std::function<bool(std::int32_t record_number, std::string_view record)>;
Status WalkCopies(CatalogueReader& reader, const std::function<Status(const FoundCopy&)>& visit,
                  const WantedCopy& wanted = nullptr);

// Orders copies by the file on disk of their stored path (StoredPathFile,
// bytes), then by the stored path itself (a nested archive's copies after
// or between those of the file's other levels), then by record number: the
// order every answer lists the copies of one CRC in (the keys' random
// suffixes would give another order each build).
void SortCopiesByPath(std::vector<FoundCopy>* copies);

// The records of the catalogue: those some key names. A record that no key
// names (retired by an update run, which deleted its key, or left without
// its key by a run that stopped) stays in MORV.DAT but is in no answer;
// what MORV.DB says of it does not matter (the keys are what every program
// reading the catalogue goes by). One bit a record.
class KeyedRecords {
 public:
  // Walks the keys once. The records are those MORV.DAT holds when the walk
  // begins; a key naming a record outside them is not counted.
  Status Read(CatalogueReader& reader);
  // True when a key names the record.
  [[nodiscard]] bool Has(std::int32_t record_number) const {
    return record_number >= 1 && static_cast<std::size_t>(record_number) < keyed_.size() &&
           keyed_[static_cast<std::size_t>(record_number)];
  }
  // The records MORV.DAT held, and how many of them a key names.
  [[nodiscard]] std::uint64_t records() const { return records_; }
  [[nodiscard]] std::uint64_t keyed() const { return keyed_count_; }

 private:
  std::vector<bool> keyed_;  // by record number; [0] unused
  std::uint64_t records_ = 0, keyed_count_ = 0;
};

// True for the copy of a plain file: a stored path without decoration whose
// last component is the record's name (trailing blanks off).
bool IsPlainFileCopy(const FoundCopy& copy);
// The same for a record and its stored path: the file's whole-file record
// (a plain file's one record, or the row an archive of another format than
// ZIP keeps beside its members').
bool IsWholeFileRecord(const CatalogueRecord& record, std::string_view path);

// --name: the copies whose member name (as UTF-8) matches the shell
// pattern (fnmatch; case-insensitive unless --case): the full name with its
// folders where the details know it, else the record's 12-byte name
// (trailing blanks off). A pattern without "/" is matched against the
// name's last part (the name without its folders), one with "/" against
// the whole. Written as lookup lines (with DetailSuffix), -l paths or one
// JSON object. *found: some copy matched.
Status FindByName(CatalogueReader& reader, RecordDetails& details, const FindOptions& options,
                  std::ostream& out, bool* found);

// --export sfv: "HOST-PATH CRC" per plain file (each host path once), the
// format rhash -c and cksfv read; one comment line first, beginning with
// ";" (control characters of the catalogue's directory shown as "?"). A
// host path the format cannot carry (a control character, tabs aside; a
// blank or tab at its end) is left out, and *left_out counts such paths.
Status ExportSfv(CatalogueReader& reader, std::ostream& out, long* left_out);

// --export dat: a Logiqx datafile; one game per archive file (its host
// path), one rom per member (nested members named "INNER.ZIP/NAME"). Sizes
// come from details; an unknown size is written as "0" (the format
// requires the attribute).
Status ExportDatafile(CatalogueReader& reader, RecordDetails& details, std::ostream& out);

// --export sqlite FILE: a new SQLite database (FILE must not exist) with
// one row per copy in the table "copies".
Status ExportSqlite(CatalogueReader& reader, RecordDetails& details, const std::string& host_file);

// One archive of a group of --dupes: its stored path, its member count and
// its size on disk (none for a nested archive or a missing file).
struct DupeArchive {
  std::string Path;
  std::uint32_t Members = 0;
  std::optional<std::uint64_t> Size;
};
// A group: identical archives (in catalogue order, the copy catalogued
// first first), or a container first and the archives it holds wholly;
// the bytes freed by deleting all but the smallest (identical) or all but
// the container (contained), none when a size is unknown.
struct DupeGroup {
  bool Identical = true;
  std::vector<DupeArchive> Archives;
  std::optional<std::uint64_t> Free;
};
// The groups of --dupes, the most bytes to free first, of the records a
// key names (KeyedRecords): a retired archive is in no group.
Status CollectDupes(CatalogueReader& reader, RecordDetails& details,
                    std::vector<DupeGroup>* groups);

// --dupes: archives and plain files grouped by content, as text or JSON
// lines. *found: some group was found.
Status FindDupes(CatalogueReader& reader, RecordDetails& details, const FindOptions& options,
                 std::ostream& out, bool* found);

// --contained FILE: the catalogued archives that hold members of FILE (by
// CRC), the most first. *found: one of them holds all of them.
Status FindContaining(CatalogueReader& reader, const FindOptions& options, std::ostream& out,
                      bool* found);

}  // namespace morv

#endif  // MORV_FIND_ACTIONS_H_
