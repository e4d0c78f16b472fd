// The nested-archive pass: the nested archives of an archive of any format
// (or self-extracting program), those its listing set aside by name and
// those found by their bytes, are listed into the same member table by the
// archive intake (archive/intake/intake.h says how
// they are extracted and bounded). Rows of a nested archive carry the path
// decorated once per level, innermost first, each level its stored name
// with its folders: "(DEEPER.ZIP) (DOCS/INNER.ZIP) C:\FILES\OUTER.ZIP".
#ifndef MORV_COLLECT_NESTED_ARCHIVE_H_
#define MORV_COLLECT_NESTED_ARCHIVE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "archive/intake/intake.h"
#include "collect/collect_context.h"

namespace morv {

// Runs after ListZipMembers for every ZIP archive, after the listing of a
// self-extracting program and after ListFormatMembers' listing, over
// c.Listing's nested archives (it empties them) and those found by their
// bytes (ExpandNested); "Member Files: " shows all rows of the file (the run's
// counters are the driver's) and FileRows grows by the rows appended. A
// full table is indexed and emptied on the way. The scratch directory of
// each top-level nested member is created before it and removed after it,
// also when a stop ends the pass. Not OK when a step check stops the run
// (also between two blocks of an extraction) or the indexer fails.
Status NestedArchivePass(CollectContext& c);

// Removes the scratch directories that runs which are gone left in the
// current directory, where the pass makes its own (ReclaimLeftScratch):
// the run's opening calls it once. Anything not provably such a directory
// is left as it is.
void ReclaimLeftScratchDirs();

// The run log lines of the pass that name a nested member: where is the
// archive that holds it, as its rows name it; member its name after the
// last "/"; scratch the scratch directory.
std::string NestedDamagedLine(std::string_view where, std::string_view member);
std::string NestedTooLargeLine(std::string_view where, std::string_view member, std::uint64_t size,
                               std::uint64_t allowed, std::string_view scratch);
// limit: the member's stated size, or the allowance when that is less.
std::string NestedInflatesLine(std::string_view where, std::string_view member,
                               std::uint64_t limit);
std::string NestedWriteFailedLine(std::string_view where, std::string_view member,
                                  std::string_view scratch, int dos_code);
std::string NestedTooDeepLine(std::string_view where, std::string_view member);
std::string NestedLoopLine(std::string_view where, std::string_view member);
// A note, no problem: "WHERE(MEMBER) not opened: encrypted" (or "method 98").
std::string NestedNotOpenedLine(std::string_view where, std::string_view member,
                                std::string_view reason);

}  // namespace morv

#endif  // MORV_COLLECT_NESTED_ARCHIVE_H_
