/*
 * Copies a source's rows into arrays indexed by record number, with the full names joined in one
 * string, so that a lookup is an index and a substring. The constructor makes the one pass and
 * sets held_ from its result; Lookup reads the arrays when held_ is set and otherwise asks
 * source_.
 */
#include "find/held_details.h"

#include "catalogue/record.h"

namespace morv {
namespace {

// The value of CRC text of 8 hexadecimal digits; 0 for any other text.
std::uint32_t CrcValueOf(const std::string& text) {
  if (text.size() != 8) return 0;
  std::uint32_t v = 0;
  for (char c : text) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return 0;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace

HeldRecordDetails::HeldRecordDetails(RecordDetails& source, std::uint64_t records)
    : source_(source) {
  if (!source.Available()) return;
  crcs_.assign(records + 1, 0);
  sizes_.assign(records + 1, kUnknownSize);
  name_ends_.assign(records + 1, 0);
  std::uint64_t filled = 0;  // the name ends are set up to this number
  held_ = source.ForEach([&](std::int32_t n, const RecordDetail& d) {
    if (n < 1 || static_cast<std::uint64_t>(n) > records) return true;
    const auto i = static_cast<std::size_t>(n);
    // Numbers without a row get an empty name: with names of 10 and 1 bytes at records 2 and 3 of
    // 6, the ends from 0 on are 0, 0, 10, 11, 11, 11, 11.
    for (; filled < i; ++filled) name_ends_[filled + 1] = names_.size();
    crcs_[i] = CrcValueOf(d.Crc);
    sizes_[i] = d.Size.value_or(kUnknownSize);
    names_ += d.FullName;
    name_ends_[i] = names_.size();
    filled = i;
    return true;
  });
  for (; filled < records; ++filled) name_ends_[filled + 1] = names_.size();
  if (!held_) {
    // Swapping with an empty temporary gives the memory back, which clear() need not do.
    std::vector<std::uint32_t>().swap(crcs_);
    std::vector<std::uint64_t>().swap(sizes_);
    std::vector<std::uint64_t>().swap(name_ends_);
    std::string().swap(names_);
  }
}

bool HeldRecordDetails::Lookup(std::int32_t record_number, RecordDetail* detail) {
  if (!held_ || record_number < 1 || static_cast<std::size_t>(record_number) >= crcs_.size())
    return source_.Lookup(record_number, detail);
  const auto i = static_cast<std::size_t>(record_number);
  if (crcs_[i] == 0) return false;
  detail->Crc = CrcText(crcs_[i]);
  detail->Size.reset();
  if (sizes_[i] != kUnknownSize) detail->Size = sizes_[i];
  detail->FullName.assign(names_, name_ends_[i - 1], name_ends_[i] - name_ends_[i - 1]);
  return true;
}

}  // namespace morv
