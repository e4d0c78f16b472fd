// Short aliases of long or awkward host names (internal to the file
// layer): made by the directory listing, resolved by HostPath while the
// directory search that made them is current. SetSearchAliases and
// ClearSearchAliases (dir_listing.h) set and drop the current ones.
#ifndef MORV_DOS_FILEUTIL_ALIASES_H_
#define MORV_DOS_FILEUTIL_ALIASES_H_

#include <string>
#include <string_view>
#include <vector>

#include "dos/fileutil/dir_listing.h"

namespace morv {

// Sets reported of every entry: the stored name, or for names longer than
// 12 bytes and names holding "\", ":", "*" or "?" a short alias unique in
// the listing and never equal to a stored name there (case ignored).
void AssignShortAliases(std::vector<HostDirEntry>& entries);

// True, with the stored name, when comp is a current alias of the host
// directory host_dir.
bool FindSearchAlias(const std::string& host_dir, std::string_view comp,
                     std::string& stored_name);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_ALIASES_H_
