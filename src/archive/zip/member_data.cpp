/*
 * Turns a directory entry into the file range of its data, by reading the local header and
 * checking the range against the source's size.
 */
#include "archive/zip/member_data.h"

#include "archive/zip/local_steps.h"

namespace morv {

Status FindMemberData(ByteSource& source, const CentralDirectory& directory,
                      const CentralEntry& entry, MemberData* where) {
  const std::uint64_t at = directory.LocalPosition(entry);
  std::uint8_t header[kLocalHeaderSize];
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(at, header, sizeof header, &got));
  LocalHeader local;
  if (got < sizeof header || !ParseLocalHeader(header, local))
    return Status::Corruption(source.Name(), "no local header for " + entry.name);
  const std::uint64_t length = source.Size();
  const std::uint64_t data = at + kLocalHeaderSize + local.name_length + local.extra_length;
  // The first test keeps length - data from wrapping below zero; subtracting also avoids a sum
  // that could overflow with a huge stated size.
  if (data > length || entry.compressed_size > length - data)
    return Status::Corruption(source.Name(), "member data cut short");
  *where = {at, data, entry.compressed_size};
  return Status::OK();
}

}  // namespace morv
