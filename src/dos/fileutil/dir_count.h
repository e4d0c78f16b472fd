// A quick count of a directory's ordinary files, for an estimate of a
// run's size before it starts.
#ifndef MORV_DOS_FILEUTIL_DIR_COUNT_H_
#define MORV_DOS_FILEUTIL_DIR_COUNT_H_

#include <cstdint>
#include <string_view>

namespace morv {

// The number of ordinary files (regular files and symbolic links to one)
// of a DOS-form directory that are not hidden, from its entries' types; an
// entry is looked at only when its type is not known from the listing or
// it is a link. 0, or a DOS code (kErrPathNotFound for no such directory)
// with count 0. Reads nothing but the directory.
int CountOrdinaryFiles(std::string_view dos_dir, std::int64_t& count);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_DIR_COUNT_H_
