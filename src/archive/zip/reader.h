// Archive reader: walks the local file headers of a ZIP archive from the
// start of the file, one entry at a time, never reading member data. The
// archive's central directory is read only when the walk needs it (read
// once, lazily; an ordinary archive never needs it):
//  - streamed members (flag bit 3) and zip64 members are stepped over as
//    archive/zip/local_steps.h says, a streamed one with its directory entry's
//    CRC and date;
//  - when the walk stops at anything but the central directory (damage, a
//    header cut short, bytes in front of the archive), the directory
//    entries whose local headers the walk did not read follow, in
//    directory order, with the directory's CRC, name and date.
// The caller owns the reader state (an ArchiveReader); each holds at most
// one archive open at a time. Results come back as status codes in
// out-parameters; nothing here stops the program or prompts.
//
// Calling order: OpenArchive; on status 0 the first entry is current
// (EntryName, EntryCrc, EntryDate); NextEntry while it gives 0;
// CloseArchive, whatever OpenArchive gave (a reader that goes away closes
// its archive itself).
//
// Read ahead: a reader given AheadResults (UseAhead) takes the walk of a
// worker (archive/zip/listing_ahead.h) for the archive it opens when there is
// one for that very file, and then gives its entries and its end instead
// of reading them: the same entries, in the same order, with the same end.
#ifndef MORV_ARCHIVE_ZIP_READER_H_
#define MORV_ARCHIVE_ZIP_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip/block_reader.h"
#include "archive/zip/central_directory.h"
#include "archive/zip/local_steps.h"
#include "dos/base/status.h"
#include "dos/fileutil/file_io.h"
#include "dos/fileutil/read_ahead.h"

namespace morv {

struct ArchiveWalk;  // archive/zip/listing_ahead.h

// OpenArchive's results besides 0 and a DOS code of the open.
enum : int { kArchiveFailed = -1, kArchiveBadPath = 63 };

// The state of one archive walk, owned by the caller: the open archive, the
// filter, the current entry and the read-ahead block. Neither copied nor
// moved.
class ArchiveReader {
 public:
  static constexpr std::size_t kFormWidth = 12;  // 8.3 form with its "."

  ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  ~ArchiveReader();  // the file closes itself

  // From now on Open first asks ahead for a walk of the file it opened
  // (go_on is asked while a worker is still on it); nullptr: never.
  void UseAhead(AheadResults* ahead, CrcGoOn go_on) {
    ahead_ = ahead;
    ahead_go_on_ = std::move(go_on);
  }
  void Open(std::string_view path, std::string_view filter, int& status);
  // Open on a file the caller has open and keeps (Close lets it go
  // without closing it); status as OpenArchive's once the file is open.
  void OpenLent(DosFile& file, std::string_view path, std::string_view filter, int& status);
  void Next(int& status);
  void Name(std::string& buffer, int& length) const;
  std::int32_t Crc() const { return static_cast<std::int32_t>(fields_.crc); }
  std::uint16_t Date() const { return fields_.date; }
  // The current entry's stored name in full, its sizes (FFFFFFFFh: more
  // than 32 bits hold) and compression method.
  const std::string& StoredName() const { return name_; }
  std::uint32_t UncompressedSize() const { return fields_.uncompressed_size; }
  std::uint32_t CompressedSize() const { return fields_.compressed_size; }
  std::uint16_t Method() const { return fields_.method; }
  // The current entry's local header fields (from the central directory
  // for an entry found there).
  const LocalHeader& Fields() const { return fields_; }
  // The current entry's first data bytes when it is stored as is and was
  // read from its local header (StoredHead: at most kStoredHeadBytes, out
  // of the walk's block); empty otherwise. Valid until the next entry.
  const std::vector<std::uint8_t>& Head() const { return head_; }
  void Close();
  int ReadError() const { return last_read_error_; }
  bool StreamStop(std::string& member) const;
  const std::string& StopReason() const { return stop_reason_; }

 private:
  static constexpr std::size_t kPathField = 78;
  static constexpr std::size_t kFilterField = 12;

  // The steps of an open. A refusal carries OpenArchive's result code: an
  // IoError's DOS code (63 for "?" in the path), any other error -1.
  Status StartOpen(std::string_view path, std::string_view filter);
  Status OpenOwned(std::string_view path, std::string_view filter);
  Status Begin();
  Status Replay(std::string_view path, std::string_view filter, bool* taken);
  int ReplayEntry();
  bool FilterAdmits(std::string_view name) const;
  int ReadEntry();
  int ReadLocalEntry(bool& early_stop);
  std::uint64_t NextHeader(std::uint64_t at, LocalHeader& header, bool& unresolved);
  void CollectVisited(std::uint64_t stop);
  int NextFromCentral();

  DosFile file_;                    // fd -1: closed
  bool failed_ = false;             // set by a failed operation
  bool zip_mode_ = true;            // every archive is read as ZIP here
  std::string path_;                // the path as recorded: cut to kPathField
  std::string filter_;              // cut to kFilterField
  char filter83_[kFormWidth] = {};  // filter in 8.3 form
  int last_read_error_ = 0;         // DOS code of the read that ended the walk
  std::uint64_t next_ = 0;          // file position of the next local header
  LocalHeader fields_;              // of the current entry
  std::string name_;                // of the current entry, as stored
  std::vector<std::uint8_t> head_;  // of the current entry: StoredHead
  BlockReader blocks_;
  LocalSteps steps_{file_, blocks_};
  std::vector<std::uint64_t> visited_;  // after an early stop: the headers read
  bool from_central_ = false;           // the walk has gone over to the directory
  std::size_t central_next_ = 0;        // next directory entry to look at
  bool unresolved_stream_ = false;      // current entry: streamed, sizes unknown
  bool stream_stop_ = false;            // the walk ended after that entry
  std::string stream_member_;           // its stored name
  std::string local_stop_;              // where and why the local walk stopped
  std::string stop_reason_;             // the walk ended early and nothing took over
  bool lent_ = false;                   // file_ is the caller's
  AheadResults* ahead_ = nullptr;
  CrcGoOn ahead_go_on_;
  std::unique_ptr<ArchiveWalk> replay_;  // the walk read ahead, when given
  std::size_t replay_next_ = 0;          // its next entry
};

// status 0: open with the first entry current. -1: an archive already open
// (its walk is then over), "*" in the path, an empty filter, or no first
// entry: neither a first local header nor, behind bytes that are not one,
// a central directory entry (the file stays open until CloseArchive).
// 3: empty path.
// 63: "?" in the path. Otherwise the DOS code of the failed open.
void OpenArchive(ArchiveReader& reader, std::string_view path, std::string_view filter,
                 int& status);
// status 0: the next entry is current; -1: no further entry (end, damage,
// filtered out, or no archive open); -1 stays -1 until CloseArchive.
void NextEntry(ArchiveReader& reader, int& status);
// Copies the current entry's stored name into the start of buffer, cut to
// the buffer's size, and sets length to the stored name length n (which may
// exceed the buffer). A buffer shorter than 12: nothing copied, length -1.
void EntryName(const ArchiveReader& reader, std::string& buffer, int& length);
// The entry's CRC-32 field, unchanged.
void EntryCrc(const ArchiveReader& reader, std::int32_t& crc);
// month = (date >> 5) & 15, day = date & 31, year = (date >> 9) + 1980.
void EntryDate(const ArchiveReader& reader, int& month, int& day, int& year);
// Closes the open archive; nothing when none is open.
void CloseArchive(ArchiveReader& reader);
// The DOS code of the read that ended the current or last walk (a device
// or access error), 0 when the walk ended at data that is not a local
// header or at the end of the file. Lets a caller tell an unreadable file
// from a damaged one.
int ArchiveReadError(const ArchiveReader& reader);
// True when the current or last walk ended right after a streamed member
// whose sizes no readable central directory gave, so that whatever follows
// it could not be listed; member is then that member's stored name.
bool ArchiveStreamStop(const ArchiveReader& reader, std::string& member);
// Why the current or last walk listed nothing or ended before the archive's
// end without a central directory to go on from: where the local headers
// stopped and why ("local header cut short at byte 1234; start of central
// directory not found"). "" when the walk ended where the archive ends (its
// central directory, or the directory's last member), after a streamed
// member (ArchiveStreamStop), or at a read error (ArchiveReadError).
const std::string& ArchiveStopReason(const ArchiveReader& reader);

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_READER_H_
