// The details of every record held in memory, read from their source in
// one pass in record order: for the walks in key order that want each
// record's details (the exports), where a query per record would cost more
// than the walk itself. About 20 bytes a record and its full name's bytes.
#ifndef MORV_FIND_HELD_DETAILS_H_
#define MORV_FIND_HELD_DETAILS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/record_details.h"

namespace morv {

class HeldRecordDetails final : public RecordDetails {
 public:
  // Holds the details source knows of records 1 to records (those of
  // MORV.DAT when the walk begins); lookups of other numbers, and all of
  // them when the pass fails, go to source, which must outlive this.
  HeldRecordDetails(RecordDetails& source, std::uint64_t records);

  bool Lookup(std::int32_t record_number, RecordDetail* detail) override;
  bool Available() const override { return source_.Available(); }
  bool ForEach(const DetailVisitor& visit) override { return source_.ForEach(visit); }

 private:
  static constexpr std::uint64_t kUnknownSize = UINT64_MAX;

  RecordDetails& source_;
  bool held_ = false;
  // Per record number: the CRC of its row (0: no row), its size and the end
  // of its full name in names_ (it begins where the one before ends).
  std::vector<std::uint32_t> crcs_;
  std::vector<std::uint64_t> sizes_, name_ends_;
  std::string names_;
};

}  // namespace morv

#endif  // MORV_FIND_HELD_DETAILS_H_
