// Where a ZIP member's compressed data lies: after its local header (whose
// name and extra field lengths are the local header's own), for the
// compressed size the central directory states.
#ifndef MORV_ARCHIVE_ZIP_MEMBER_DATA_H_
#define MORV_ARCHIVE_ZIP_MEMBER_DATA_H_

#include <cstdint>

#include "archive/format/byte_source.h"
#include "archive/zip/central_directory.h"
#include "dos/base/status.h"

namespace morv {

struct MemberData {
  std::uint64_t header = 0;  // file position of the local header
  std::uint64_t offset = 0;  // of the first byte of data
  std::uint64_t size = 0;    // compressed bytes
};

// Reads the entry's local header from source. Corruption "no local
// header for NAME" when the signature is not there, "member data cut
// short" when the data would run beyond the source; IoError on a read
// error.
Status FindMemberData(ByteSource& source, const CentralDirectory& directory,
                      const CentralEntry& entry, MemberData* where);

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_MEMBER_DATA_H_
