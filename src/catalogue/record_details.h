// Details of a catalogued record that the 38-byte record cannot hold: the
// member's full name (the record keeps 12 bytes of it) and its uncompressed
// size. A source of details is looked up by record number; a catalogue
// without such a source answers every lookup with "unknown" (NoRecordDetails),
// and every reader then works on the record's own fields alone.
//
// The source of a catalogue is its extended catalogue "MORV.DB" beside the
// three files, read directly (SQLite, read-only, never the writer's code):
// the row of table records whose record_number is the record's. A record
// without a row (catalogued before MORV.DB existed, by another program, or
// by a build run whose batch is not committed yet) is unknown.
#ifndef MORV_CATALOGUE_RECORD_DETAILS_H_
#define MORV_CATALOGUE_RECORD_DETAILS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/location.h"

namespace morv {

// The schema versions of MORV.DB this reader knows (PRAGMA user_version 1
// to 5 hold the same records table). A newer database is not read.
constexpr int kDetailsSchemaVersion = 5;
// MORV.DB's PRAGMA application_id ("MORV").
constexpr std::int32_t kDetailsApplicationId = 0x4D4F5256;

struct RecordDetail {
  std::string FullName;               // bytes as stored; empty: unknown (use the record's name)
  std::optional<std::uint64_t> Size;  // uncompressed bytes; nullopt: unknown
  std::string Crc;                    // the CRC text of the row; empty: unknown
  bool Live = true;                   // false: the row says the record was retired
};

// A host file as MORV.DB's files table holds it (live or retired).
struct FileFact {
  std::string HostPath;  // bytes as on disk
  std::string DosPath;   // as MORV.PTH stores it
  std::uint64_t Size = 0;
  std::string Kind;     // "zip", "sfx", "plain", or another format's name
  std::string Outcome;  // "catalogued", "damaged", "test_failed", ...
  bool Live = false;
};

// A build run as MORV.DB's runs table holds it.
struct RunFact {
  std::int64_t Id = 0;
  std::string Started, Ended, Options, Outcome;  // Ended: "" while running or cut
  std::int64_t Files = 0, Members = 0, NewFiles = 0, ChangedFiles = 0, GoneFiles = 0;
  std::int64_t UnchangedFiles = 0;
};

// The records table summed up: all rows, the live ones, and the live ones'
// uncompressed and compressed bytes (where known).
struct RecordTotals {
  std::uint64_t Records = 0, Live = 0, UncompressedBytes = 0, CompressedBytes = 0;
};

// Called with each known record in record number order; false stops.
using DetailVisitor = std::function<bool(std::int32_t record_number, const RecordDetail& detail)>;

// A read-only source of record details. Lookup fills *detail and returns
// true when the source knows the record, else returns false and leaves
// *detail as it was. Available: the catalogue has a source (a record may
// still be unknown to it). ForEach calls visit for every record the source
// knows, in record number order, in one pass (apart from Lookup's place);
// false when the pass could not be made to its end (or visit stopped it).
class RecordDetails {
 public:
  virtual ~RecordDetails() = default;
  virtual bool Lookup(std::int32_t record_number, RecordDetail* detail) = 0;
  virtual bool Available() const = 0;
  virtual bool ForEach(const DetailVisitor& visit) = 0;
  // The host files (in id order) and the runs (in run order) of the
  // source, and the records summed; false (nothing given) when the source
  // has none of them or they cannot be read.
  virtual bool ForEachFile(const std::function<bool(const FileFact&)>& /*visit*/) { return false; }
  virtual bool Runs(std::vector<RunFact>* /*runs*/) { return false; }
  virtual bool Totals(RecordTotals* /*totals*/) { return false; }
};

// The source of a catalogue without details: knows no record.
class NoRecordDetails final : public RecordDetails {
 public:
  bool Lookup(std::int32_t, RecordDetail*) override { return false; }
  bool Available() const override { return false; }
  bool ForEach(const DetailVisitor&) override { return true; }
};

// The source of details of the catalogue in paths.Directory: MORV.DB when
// it is there and readable, else NoRecordDetails. A MORV.DB that is there
// but is not read (a newer schema, not an extended catalogue, cannot be
// opened) sets *note (when given) to a line saying why; otherwise *note is
// left empty. Lookups in record number order step through the table; any
// other order costs one indexed query each.
std::unique_ptr<RecordDetails> OpenRecordDetails(const CataloguePaths& paths,
                                                 std::string* note = nullptr);

// The name of the extended catalogue in a catalogue directory.
constexpr const char kDetailsFileName[] = "MORV.DB";

}  // namespace morv

#endif  // MORV_CATALOGUE_RECORD_DETAILS_H_
