// Archive reader: walks the local file headers of a ZIP archive from the
// start of the file, one entry at a time, never reading member data and
// never using the central directory. One reader state for the process;
// at most one archive open at a time. Results come back as status codes in
// out-parameters; nothing here stops the program or prompts.
//
// Calling order: OpenArchive; on status 0 the first entry is current
// (EntryName, EntryCrc, EntryDate); NextEntry while it gives 0; always
// CloseArchive, whatever OpenArchive gave.
#ifndef MORV_ARCHIVE_READER_H_
#define MORV_ARCHIVE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

// status 0: open with the first entry current. -1: an archive already open
// (its walk is then over), "*" in the path, an empty filter, or no first
// local header (the file stays open until CloseArchive). 3: empty path.
// 63: "?" in the path. Otherwise the DOS code of the failed open.
void OpenArchive(std::string_view path, std::string_view filter, int& status);
// status 0: the next entry is current; -1: no further entry (end, damage,
// filtered out, or no archive open); -1 stays -1 until CloseArchive.
void NextEntry(int& status);
// Copies the current entry's stored name into the start of buffer, cut to
// the buffer's size, and sets length to the stored name length n (which may
// exceed the buffer). A buffer shorter than 12: nothing copied, length -1.
void EntryName(std::string& buffer, int& length);
// The entry's CRC-32 field, unchanged.
void EntryCrc(std::int32_t& crc);
// month = (date >> 5) & 15, day = date & 31, year = (date >> 9) + 1980.
void EntryDate(int& month, int& day, int& year);
// Closes the open archive; nothing when none is open.
void CloseArchive();
// The DOS code of the read that ended the current or last walk (a device
// or access error), 0 when the walk ended at data that is not a local
// header or at the end of the file. Lets a caller tell an unreadable file
// from a damaged one.
int ArchiveReadError();

// The fields of a 30-byte ZIP local file header (layout in reader.cpp)
// that the walks over local headers use.
struct LocalHeader {
  std::uint16_t date = 0;             // DOS packed
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;  // the step over the data
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
};
constexpr std::size_t kLocalHeaderSize = 30;
// True when the kLocalHeaderSize bytes at p begin with the signature
// 50 4B 03 04; then header holds their fields. Otherwise header is unchanged.
bool ParseLocalHeader(const std::uint8_t* p, LocalHeader& header);

}  // namespace morv

#endif  // MORV_ARCHIVE_READER_H_
