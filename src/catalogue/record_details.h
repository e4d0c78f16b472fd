// Details of a catalogued record that the 38-byte record cannot hold: the
// member's full name (the record keeps 12 bytes of it) and its uncompressed
// size. A source of details is looked up by record number; a catalogue
// without such a source answers every lookup with "unknown" (NoRecordDetails),
// and every reader then works on the record's own fields alone.
#ifndef MORV_CATALOGUE_RECORD_DETAILS_H_
#define MORV_CATALOGUE_RECORD_DETAILS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/location.h"

namespace morv {

struct RecordDetail {
  std::string FullName;              // empty: unknown (use the record's name)
  std::optional<std::uint64_t> Size;  // uncompressed bytes; nullopt: unknown
};

// A read-only source of record details. Lookup fills *detail and returns
// true when the source knows the record, else returns false and leaves
// *detail as it was.
class RecordDetails {
 public:
  virtual ~RecordDetails() = default;
  virtual bool Lookup(std::int32_t record_number, RecordDetail* detail) = 0;
};

// The source of a catalogue without details: knows no record.
class NoRecordDetails final : public RecordDetails {
 public:
  bool Lookup(std::int32_t, RecordDetail*) override { return false; }
};

// The source of details of the catalogue in paths.Directory. Today every
// catalogue answers with NoRecordDetails; the extended catalogue beside the
// three files will be opened here.
std::unique_ptr<RecordDetails> OpenRecordDetails(const CataloguePaths& paths);

}  // namespace morv

#endif  // MORV_CATALOGUE_RECORD_DETAILS_H_
