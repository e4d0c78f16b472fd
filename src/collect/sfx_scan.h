// Self-extracting programs: does an ".EXE" carry a ZIP archive, and the
// listing of its members straight from the file.
#ifndef MORV_COLLECT_SFX_SCAN_H_
#define MORV_COLLECT_SFX_SCAN_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/run.h"

namespace morv {

// 1 when an end-of-central-directory signature is found by the backward
// window search (then byte search), else 0 (also when the file cannot be
// opened).
int IsSelfExtracting(std::string_view path, bool sharing);
// Lists the members of the program at CurrentPath and indexes them.
void ListSfxMembers(RunRecord& run);
// ListSfxMembers without the indexing: the rows, the run log lines,
// Members and "Member Files: "; RowCursor names the last row (-1 for none).
void CollectSfxRows(RunRecord& run);
// month "/" day "/" (years since 1900), month and day with two digits.
std::string PackedDateText(std::uint16_t packed_date);

}  // namespace morv

#endif  // MORV_COLLECT_SFX_SCAN_H_
