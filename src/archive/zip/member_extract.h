// Extraction of one ZIP member inside the program: the member's data is
// decoded (archive/decode, every method it reads) from the open archive
// into a new file, streaming through fixed buffers, never more than a
// byte bound.
// The central entry is trusted for the method, the compressed size and
// the CRC-32 (they are true also for streamed members); the local header
// only for where the data begins. A stored member is its compressed size
// of bytes. What came out is checked by its CRC-32 alone: an uncompressed
// size stated wrongly is no damage when the CRC-32 matches. Nothing here
// holds process-wide state.
#ifndef MORV_ARCHIVE_ZIP_MEMBER_EXTRACT_H_
#define MORV_ARCHIVE_ZIP_MEMBER_EXTRACT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "archive/zip/central_directory.h"
#include "dos/base/status.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// What became of an extraction; the caller acts on it.
enum class ExtractOutcome {
  kExtracted,    // the output holds the member; its CRC-32 checked
  kUnsupported,  // encrypted, or a method no decoder reads (PPMd, AES):
                 // nothing written
  kTooLarge,     // the member is, or inflates to, more than the bound
  kDamaged,      // bad local header, inflate error, cut short, CRC-32 wrong
  kReadFailed,   // the archive could not be read (a device error)
  kWriteFailed,  // the output could not be created or written (exists, disk full)
  kStopped,      // stop said so between two blocks (status Aborted)
};

// The outcome, its reason (OK only for kExtracted; Corruption, IoError with
// the DOS code, or InvalidArgument for the refusals) and the bytes that
// came out (the complete member's for kExtracted).
struct ExtractResult {
  ExtractOutcome outcome = ExtractOutcome::kDamaged;
  Status status;
  std::uint64_t bytes_out = 0;
};

// Bytes of each of the two working buffers (compressed and inflated).
constexpr std::size_t kExtractBufferBytes = 256 * 1024;

// Extracts the member of the archive that entry (from directory, which
// gives the offset delta) describes into output_path (DOS form), which is
// created and must not exist yet. At most bound bytes are ever written:
// an entry stating more (uncompressed, or stored) is refused before
// anything is created, and data
// that inflates beyond the bound stops the extraction. On every outcome but
// kExtracted no output file is left behind (a partial one is deleted; an
// existing file of that name is never touched). The archive's file
// position is not used; reads are positioned. stop, when given, is asked
// once per block of output (64 KiB at most) on the calling thread; true
// ends the extraction as kStopped.
ExtractResult ExtractMember(DosFile& archive, const CentralDirectory& directory,
                            const CentralEntry& entry, std::string_view output_path,
                            std::uint64_t bound, const std::function<bool()>& stop = {});

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_MEMBER_EXTRACT_H_
