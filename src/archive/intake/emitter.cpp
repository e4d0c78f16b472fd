/*
 * Sorts each walked member into a catalogue row, a nested archive set aside for later, or nothing.
 * An archive by name goes to out_.nested without a row; one worth a look for its bytes goes to
 * out_.by_bytes and still reaches the sink as a row.
 */
#include "archive/intake/intake_internal.h"

namespace morv::intake_internal {

Status MemberEmitter::Member(WalkedMember m) {
  // Checked before the CRC test, so a folder entry with CRC 0 can trigger the notice too.
  if (!out_.folders_noted && HasFolders(m.stored_name)) {
    out_.folders_noted = true;
    IntakeNotice n;
    n.kind = IntakeNotice::kStoredWithFolders;
    n.where = std::string(file_path_);
    sink_.Notice(n);
  }
  if (m.crc == 0) return Status::OK();
  ++out_.rows;
  std::string name = MemberRowName(m.stored_name);
  if (IsNestedArchiveName(name)) {
    // Two members stored as "A/X.ZIP" get 0 and 1. Taken before the push, which moves the key
    // away.
    const int ordinal = seen_[m.stored_name]++;
    out_.nested.push_back(NestedMember{std::move(m.stored_name), std::move(name), m.crc, ordinal});
    return Status::OK();
  }
  // A name of blanks only comes from a malformed entry.
  if (name.find_first_not_of(' ') == std::string::npos) return Status::OK();
  // (A size of 0 with a CRC-32 not 0 is one the walk does not know.)
  const bool may_hold = m.uncompressed_size == 0 || m.uncompressed_size >= kSmallestNestedArchive;
  if (may_hold && WorthLookingInto(name, m.head)) {
    const int ordinal = seen_bytes_[m.stored_name]++;
    // Copied, not moved: the row below still needs both strings.
    out_.by_bytes.push_back(NestedMember{m.stored_name, name, m.crc, ordinal});
  }
  IntakeRow row;
  row.stored_name = std::move(m.stored_name);
  row.name = std::move(name);
  row.crc = m.crc;
  row.date = m.date;
  row.uncompressed_size = m.uncompressed_size;
  row.compressed_size = m.compressed_size;
  row.method = m.method;
  row.path = where_;
  row.nesting = &nesting_;
  return sink_.Row(row);
}

}  // namespace morv::intake_internal
