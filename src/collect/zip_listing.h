// Listing of one ZIP archive into the member table, through the archive
// intake (archive/intake/intake.h), and the run log lines of listings.
#ifndef MORV_COLLECT_ZIP_LISTING_H_
#define MORV_COLLECT_ZIP_LISTING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collect_context.h"

namespace morv {

// Lists the archive at CurrentPath from row 0; afterwards the RowCursor
// names the last retained row (-1 for none) and "Member Files: " shows
// the count (the run's counters are the driver's). A full table is indexed and emptied on
// the way, so every member gives its row. The nested archives met are
// counted as rows but set aside in c.Listing for the nested pass. Not OK
// when a step check stops the run or the indexer fails.
Status ListZipMembers(CollectContext& c);

// After the whole-file row of a plain file: when its bytes hold an archive
// of another format (ListFormatFile), that archive's members as rows
// under the file's path and its nested archives (NestedArchivePass);
// format is its FormatName, or empty (nothing listed). Not OK when the
// indexer fails or a step check stops the run. decoded: the CRC-32s the
// archive test decoded (or nullptr), so that the listing decodes no member
// again.
Status ListFormatMembers(CollectContext& c, std::string& format,
                         const std::vector<std::optional<std::uint32_t>>* decoded = nullptr);

// The run log line for a walk that ended after a streamed member (sizes in
// a data descriptor) because no central directory gave its size: nothing
// after that member could be listed. Control characters of the name show
// as "?".
std::string StreamStopLine(std::string_view path, std::string_view member);
// The run log line for a file that cannot be opened or read (locked,
// unreadable, vanished, device error): "*** Cannot read " + path + " - " +
// the reason named from the DOS code. Such a file costs only itself.
std::string CannotReadLine(std::string_view path, int dos_code);

}  // namespace morv

#endif  // MORV_COLLECT_ZIP_LISTING_H_
