#include "driver/known_files.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <limits>

namespace morv {

namespace {

constexpr std::size_t kFewestSlots = 16;

std::size_t Hash(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

std::uint32_t Narrow(std::size_t n) {
  assert(n <= std::numeric_limits<std::uint32_t>::max());
  return static_cast<std::uint32_t>(n);
}

}  // namespace

void KnownFiles::Clear() {
  bytes_.clear();
  files_.clear();
  slots_.clear();
  by_dir_.clear();
}

void KnownFiles::Add(const LiveFileStamp& stamp) {
  assert(slots_.empty());  // not sealed yet
  File f;
  f.id = stamp.id;
  f.size = stamp.size;
  f.mtime_ns = stamp.mtime_ns;
  f.outcome = stamp.outcome;
  f.host_at = bytes_.size();
  f.host_size = Narrow(stamp.host_path.size());
  bytes_.append(stamp.host_path);
  f.dos_at = bytes_.size();
  f.dos_size = Narrow(stamp.dos_path.size());
  bytes_.append(stamp.dos_path);
  const std::size_t slash = stamp.host_path.rfind('/');
  f.dir_size = slash == std::string_view::npos ? 0 : Narrow(slash + 1);
  files_.push_back(f);
}

void KnownFiles::Seal() {
  std::size_t slots = kFewestSlots;
  while (slots < 2 * files_.size()) slots *= 2;
  slots_.assign(slots, 0);
  for (std::size_t n = 0; n < files_.size(); ++n) {
    const std::string_view host = HostPathOf(files_[n]);
    std::size_t slot = Hash(host) & (slots_.size() - 1);
    while (slots_[slot] != 0) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = Narrow(n + 1);
    if (files_[n].dir_size != 0) by_dir_[host.substr(0, files_[n].dir_size)].push_back(Narrow(n));
  }
}

// The slot of host_path's file, or the free slot where the probe ended.
std::size_t KnownFiles::SlotOf(std::string_view host_path) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = Hash(host_path) & mask;
  while (slots_[slot] != 0 && HostPathOf(files_[slots_[slot] - 1]) != host_path)
    slot = (slot + 1) & mask;
  return slot;
}

KnownFiles::File* KnownFiles::Find(std::string_view host_path) {
  if (slots_.empty()) return nullptr;
  const std::uint32_t n = slots_[SlotOf(host_path)];
  return n == 0 ? nullptr : &files_[n - 1];
}

const KnownFiles::File* KnownFiles::Find(std::string_view host_path) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t n = slots_[SlotOf(host_path)];
  return n == 0 ? nullptr : &files_[n - 1];
}

bool KnownFiles::DosPathIs(const File& f, std::string_view dir, std::string_view name) const {
  const std::string_view dos = DosPathOf(f);
  return dos.size() == dir.size() + name.size() && dos.substr(0, dir.size()) == dir &&
         dos.substr(dir.size()) == name;
}

void KnownFiles::TakeWaitingIn(std::string_view host_dir, std::vector<std::int64_t>& ids) {
  const auto dir = by_dir_.find(host_dir);
  if (dir == by_dir_.end()) return;
  std::vector<std::uint32_t> waiting;
  for (const std::uint32_t n : dir->second) {
    if (files_[n].state != State::kWaiting) continue;
    files_[n].state = State::kGone;
    waiting.push_back(n);
  }
  std::sort(waiting.begin(), waiting.end(), [this](std::uint32_t a, std::uint32_t b) {
    return HostPathOf(files_[a]) < HostPathOf(files_[b]);
  });
  for (const std::uint32_t n : waiting) ids.push_back(files_[n].id);
}

}  // namespace morv
