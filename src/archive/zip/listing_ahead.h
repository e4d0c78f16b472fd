// An archive's walk read ahead: a worker of the read-ahead
// (dos/fileutil/read_ahead.h) walks the archive as ArchiveReader would and
// keeps every entry it made current and how the walk ended; a reader given
// the result (ArchiveReader::UseAhead) then gives the same entries and the
// same end without reading the file.
#ifndef MORV_ARCHIVE_ZIP_LISTING_AHEAD_H_
#define MORV_ARCHIVE_ZIP_LISTING_AHEAD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "archive/zip/local_steps.h"
#include "dos/fileutil/read_ahead.h"

namespace morv {

class ArchiveReader;  // archive/zip/reader.h

// One entry of a walk as the reader made it current.
struct WalkedEntry {
  std::string name;  // stored name
  LocalHeader fields;
  std::vector<std::uint8_t> head;  // ArchiveReader::Head
};

// A whole walk: OpenArchive's status once the file was open (0 or
// kArchiveFailed), the entries in order, and the end (ArchiveReadError,
// ArchiveStreamStop, ArchiveStopReason).
struct ArchiveWalk {
  int open_status = 0;
  std::vector<WalkedEntry> entries;
  int read_error = 0;
  bool stream_stop = false;
  std::string stream_member;
  std::string stop_reason;  // ArchiveStopReason
};

// Asked of a stored member's first bytes (ArchiveReader::Head) whether
// they are worth keeping with its entry.
using HeadHint = bool (*)(std::span<const std::uint8_t> head);

class ListingAhead final : public AheadWork {
 public:
  // The walk of the archive at path (as OpenArchive is given it) with
  // filter, holding at most most_bytes. An entry keeps its first bytes
  // when keep_head says so of them (nullptr: always); the replay gives
  // none for the others.
  ListingAhead(std::string path, std::string filter, std::size_t most_bytes,
               HeadHint keep_head = nullptr);

  std::size_t MostBytes() const override { return most_bytes_; }
  // Walks the open file to its end. False (nothing to serve) when the path
  // or filter is refused before any read, a read error ended the walk,
  // go_on said stop, or the entries came to more than MostBytes.
  bool Run(DosFile& file, const CrcGoOn& go_on) override;
  std::size_t HeldBytes() const override { return held_bytes_; }

  const std::string& Filter() const { return filter_; }
  ArchiveWalk& Walk() { return walk_; }

 private:
  bool Keep(const ArchiveReader& reader);

  std::string path_;
  std::string filter_;
  std::size_t most_bytes_;
  HeadHint keep_head_;
  std::size_t base_bytes_ = 0;  // the work itself, path and filter
  std::size_t name_bytes_ = 0;  // the entries' names
  std::size_t held_bytes_ = 0;
  ArchiveWalk walk_;
};

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_LISTING_AHEAD_H_
