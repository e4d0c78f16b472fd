/*
 * Walks an archive on behalf of a later reader and records its entries and its end, within a
 * memory bound. Run drives an ArchiveReader over the lent file and passes each current entry to
 * Keep, which counts the memory before taking it. A false result means the walk must not be
 * served.
 */
#include "archive/zip/listing_ahead.h"

#include <utility>

#include "archive/zip/reader.h"

namespace morv {

ListingAhead::ListingAhead(std::string path, std::string filter, std::size_t most_bytes,
                           HeadHint keep_head)
    : path_(std::move(path)),
      filter_(std::move(filter)),
      most_bytes_(most_bytes),
      keep_head_(keep_head) {
  base_bytes_ = sizeof(*this) + path_.capacity() + filter_.capacity();
  held_bytes_ = base_bytes_;
}

// Keeps the current entry; false when the walk would outgrow MostBytes.
// The entries grow by doubling, counted before they are had.
bool ListingAhead::Keep(const ArchiveReader& reader) {
  const std::string& name = reader.StoredName();
  const std::vector<std::uint8_t>& head = reader.Head();
  const bool keep = !head.empty() && (keep_head_ == nullptr || keep_head_(head));
  std::vector<WalkedEntry>& entries = walk_.entries;
  std::size_t capacity = entries.capacity();
  if (entries.size() == capacity) capacity = capacity < 64 ? 64 : 2 * capacity;
  name_bytes_ += name.capacity() + 1 + (keep ? head.size() : 0);
  // Summed afresh, since a new capacity replaces the old one instead of adding to it.
  held_bytes_ = base_bytes_ + capacity * sizeof(WalkedEntry) + name_bytes_;
  if (held_bytes_ > most_bytes_) return false;
  entries.reserve(capacity);
  entries.push_back(WalkedEntry{name, reader.Fields(), {}});
  if (keep) entries.back().head = head;
  return true;
}

bool ListingAhead::Run(DosFile& file, const CrcGoOn& go_on) {
  ArchiveReader reader;
  int status = 0;
  reader.OpenLent(file, path_, filter_, status);
  walk_.open_status = status;
  if (status > 0) return false;  // refused before the file was read
  // A negative open status skips the loop, leaving a walk without entries that can still be
  // served.
  while (status == 0) {
    if (!Keep(reader)) return false;
    if (go_on && !go_on()) return false;
    reader.Next(status);
  }
  walk_.read_error = reader.ReadError();
  walk_.stream_stop = reader.StreamStop(walk_.stream_member);
  walk_.stop_reason = reader.StopReason();
  // These strings are known only now, so the bound is tested once more on return.
  held_bytes_ += walk_.stream_member.capacity() + walk_.stop_reason.capacity();
  reader.Close();
  return walk_.read_error == 0 && held_bytes_ <= most_bytes_;
}

}  // namespace morv
