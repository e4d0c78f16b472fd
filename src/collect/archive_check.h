// The archive test of option "T": every member of the archive in hand is
// decoded inside the program and its CRC-32 checked (archive/zip/member_check.h);
// no external program runs.
#ifndef MORV_COLLECT_ARCHIVE_CHECK_H_
#define MORV_COLLECT_ARCHIVE_CHECK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/intake/intake.h"
#include "collect/collect_context.h"

namespace morv {

// What the test of CurrentPath gave: passed, and the run log lines that
// go with it, in this order: for a failed archive, one per failing member
// ("PATH(MEMBER) reason") or, for damage outside the members, one
// "PATH reason"; then one per member that could not be tested
// ("PATH(MEMBER) not tested: encrypted, deflated, method 8"). The
// caller writes its "*** ERROR in " line for a failed archive before them.
struct ArchiveTestVerdict {
  bool passed = true;
  std::vector<std::string> lines;
  // The first failed_lines of lines name failing members (problems); the
  // rest name members not tested (notes).
  std::size_t failed_lines = 0;
  // The format tested (FormatName), empty when the file held no archive.
  std::string format;
  // The file was read and holds no archive: a plain file, nothing to list.
  bool no_archive = false;
  // The CRC-32s the test decoded of an archive of another format, for its
  // listing (IntakeFile::decoded_crcs).
  std::vector<std::optional<std::uint32_t>> decoded_crcs;
};

// Tests CurrentPath, a file of kind, into verdict (TestArchiveFile: a
// plain file is tested when it holds an archive of another format). A stop (F10, a signal) during
// the test ends it early: its status (Aborted, Interrupted) is returned, and the caller ends the
// run with it. A file that cannot be opened fails (OK, with a failed verdict).
Status ArchiveTest(CollectContext& c, IntakeKind kind, ArchiveTestVerdict& verdict);

}  // namespace morv

#endif  // MORV_COLLECT_ARCHIVE_CHECK_H_
