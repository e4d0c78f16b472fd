// An update run's live files as they were when it began, read from MORV.DB
// in one pass and looked up by the bytes of a host path: every path lives
// in one buffer and the table holds positions into it, so that a lookup
// builds no string and the table costs a few allocations whatever the
// number of files. Each file is waiting until the run meets it (met) or
// finds it gone (gone); a file is met or gone once.
#ifndef MORV_DRIVER_KNOWN_FILES_H_
#define MORV_DRIVER_KNOWN_FILES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/extended/extended_catalogue.h"

namespace morv {

class KnownFiles {
 public:
  enum class State : std::uint8_t { kWaiting, kMet, kGone };
  struct File {
    std::int64_t id = 0;
    std::int64_t size = 0, mtime_ns = 0;
    FileOutcome outcome = FileOutcome::kPending;
    State state = State::kWaiting;
    std::size_t host_at = 0, dos_at = 0;  // where the paths begin in the buffer
    std::uint32_t host_size = 0, dos_size = 0;
    std::uint32_t dir_size = 0;  // the host path's directory, with its "/"
  };

  // Empties the table for a new load.
  void Clear();
  // Adds a live file (its paths copied); Seal after the last.
  void Add(const LiveFileStamp& stamp);
  // Builds the lookups: no Add after it.
  void Seal();
  [[nodiscard]] std::size_t size() const { return files_.size(); }

  // The file of that host path, whatever its state; nullptr when none.
  [[nodiscard]] File* Find(std::string_view host_path);
  [[nodiscard]] const File* Find(std::string_view host_path) const;
  [[nodiscard]] std::string_view HostPathOf(const File& f) const {
    return {bytes_.data() + f.host_at, f.host_size};
  }
  [[nodiscard]] std::string_view DosPathOf(const File& f) const {
    return {bytes_.data() + f.dos_at, f.dos_size};
  }
  // True when the stored path of f is dir followed by name.
  [[nodiscard]] bool DosPathIs(const File& f, std::string_view dir, std::string_view name) const;
  // The ids of the files directly in host_dir (with its "/") still
  // waiting, in byte order of host path; they are gone from here on.
  void TakeWaitingIn(std::string_view host_dir, std::vector<std::int64_t>& ids);

 private:
  [[nodiscard]] std::size_t SlotOf(std::string_view host_path) const;

  std::string bytes_;  // every path, one after the other
  std::vector<File> files_;
  // Open addressing: a file's number + 1, 0 for a free slot; a power of
  // two of slots, at most half of them used.
  std::vector<std::uint32_t> slots_;
  // The files of each host directory, by number.
  std::unordered_map<std::string_view, std::vector<std::uint32_t>> by_dir_;
};

}  // namespace morv

#endif  // MORV_DRIVER_KNOWN_FILES_H_
