// CRC-32 of a whole file.
#ifndef MORV_DOS_FILEUTIL_FILE_CRC_H_
#define MORV_DOS_FILEUTIL_FILE_CRC_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

// CRC-32 of a whole file as 4 bytes, least significant first; "" when the
// name is empty, the file cannot be opened or read, or is empty. The file
// is opened denying nothing to others. Large files are read by two threads
// at once; both have ended when the call returns.
std::string FileCrc(std::string_view path);
// Same, with the reason: 0 and the CRC, or a DOS code (kErrNoMoreFiles for
// an empty file, kErrNoMemory (8) when not even a 1,024-byte read buffer can
// be had). A read error in any part of the file fails the whole, also one
// met by a helper thread; without helper threads the caller's thread reads
// it all.
int FileCrc32(std::string_view path, std::uint32_t& crc);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_FILE_CRC_H_
