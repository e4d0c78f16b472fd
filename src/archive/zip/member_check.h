// The archive test of option "T" inside the program: every member of a ZIP
// archive (one with a program in front included) is decoded and its CRC-32
// checked, with nothing written anywhere. The central directory names the
// members; each one's local header must stand where the directory says,
// and no member's data may overlap the next member's header. Nothing here
// holds process-wide state.
#ifndef MORV_ARCHIVE_ZIP_MEMBER_CHECK_H_
#define MORV_ARCHIVE_ZIP_MEMBER_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/decode/stream.h"
#include "dos/base/status.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// What the test found of one member worth a line in the run log: the
// stored name and either the reason it failed or why it was not tested.
struct MemberFinding {
  std::string name;
  std::string reason;  // "inflate: invalid distance too far back", "not tested: ..."
  bool failed = false;
};

// passed is false when the directory cannot be read or a member fails;
// findings lists, in directory order, the members that failed (the
// archive itself, with an empty name, when its directory is damaged) and
// those that could not be tested.
// read_error is set when a failure came from a read error (a device
// fault rather than damage).
// format is the format tested ("zip", "arj", ...; FormatName), empty
// when the file held no archive to test.
struct ArchiveTestResult {
  bool passed = true;
  std::vector<MemberFinding> findings;
  bool read_error = false;
  std::string format;
  // The file was read and holds no archive to test (a plain file).
  bool no_archive = false;
  // An archive of another format: the CRC-32 of each member the test
  // decoded whole, by its index in the format's walk (nullopt for the
  // others), for the listing after it, which then decodes none again.
  std::vector<std::optional<std::uint32_t>> decoded_crcs;
};

// Tests the open archive (label names it in reasons). Returns Aborted (the
// result as far as it went) when limits.stop was set; otherwise OK, with
// the verdict in *result. A read error fails the archive like damage.
Status TestZipArchive(DosFile& file, std::string_view label, const DecodeLimits& limits,
                      ArchiveTestResult* result);

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_MEMBER_CHECK_H_
