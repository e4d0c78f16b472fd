// CRC-32 of a whole file.
#ifndef MORV_DOS_FILEUTIL_FILE_CRC_H_
#define MORV_DOS_FILEUTIL_FILE_CRC_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morv {

class AheadResults;   // dos/fileutil/read_ahead.h
struct DosFile;       // dos/fileutil/file_io.h
class AlignedBuffer;  // dos/fileutil/aligned_buffer.h

// CRC-32 of a whole file as 4 bytes, least significant first; "" when the
// name is empty, the file cannot be opened or read, or is empty. The file
// is opened denying nothing to others. Large files are read by two threads
// at once; both have ended when the call returns.
std::string FileCrc(std::string_view path);
// The size of the block OpenFileCrc32 reads through.
constexpr std::size_t kFileCrcBlock = 256 * 1024;
// The cancellation hook of a CRC: asked on the caller's thread once the
// file is open and then between the blocks of the read (at most 256 KiB
// apart; every 20 ms while the caller's thread waits for a helper's last
// block); false stops the CRC.
using CrcGoOn = std::function<bool()>;
// FileCrc32's result when the hook stopped it.
constexpr int kCrcStopped = -1;
// Same, with the reason: 0 and the CRC, or a DOS code (kErrNoMoreFiles for
// an empty file, kErrNoMemory (8) when not even a 1,024-byte read buffer can
// be had), or kCrcStopped. A read error in any part of the file fails the
// whole, also one met by a helper thread; without helper threads the
// caller's thread reads it all. A stopped CRC has closed the file and
// ended its helpers when it returns. With ahead, the file once open is
// taken from it (AheadResults::Take, which asks go_on while it waits):
// a CRC read ahead of this very file is the result (go_on asked once),
// else the file is read here. checked (when given) is set to the answer of
// the check the read-ahead made of the file with its CRC (CrcAhead), false
// when the CRC was not read ahead.
int FileCrc32(std::string_view path, std::uint32_t& crc, const CrcGoOn& go_on = nullptr,
              AheadResults* ahead = nullptr, bool* checked = nullptr);
// FileCrc32 of a file the caller has open (it stays open), read with
// positioned reads from its start to its end. block: a buffer of
// kFileCrcBlock bytes to read through, for a caller that sums file after
// file (a fresh block for each file costs a page fault a page); nullptr,
// or a block of another size, and one is made for the call.
int OpenFileCrc32(DosFile& file, std::uint32_t& crc, const CrcGoOn& go_on = nullptr,
                  AlignedBuffer* block = nullptr);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_FILE_CRC_H_
