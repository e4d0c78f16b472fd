#include "catalogue/btree/node_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "catalogue/btree/btree_internal.h"

namespace morv {

NodeCache::NodeCache(int node_size, std::uint64_t committed_length, std::size_t capacity)
    : node_size_(static_cast<std::size_t>(node_size)),
      capacity_nodes_(capacity / static_cast<std::size_t>(node_size) + 1),
      committed_length_(committed_length) {}

std::size_t NodeCache::Slot(std::uint32_t pos) const {
  constexpr std::uint32_t kFirstNode = 16;
  // Positions are 32 bits: a 32-bit division.
  return pos < kFirstNode ? SIZE_MAX : (pos - kFirstNode) / static_cast<std::uint32_t>(node_size_);
}

NodeCache::Place* NodeCache::Held(std::uint32_t pos) {
  const std::size_t slot = Slot(pos);
  if (slot >= where_.size() || where_[slot].bytes == nullptr) return nullptr;
  return &where_[slot];
}

const NodeCache::Place* NodeCache::Held(std::uint32_t pos) const {
  const std::size_t slot = Slot(pos);
  if (slot >= where_.size() || where_[slot].bytes == nullptr) return nullptr;
  return &where_[slot];
}

const unsigned char* NodeCache::FindBytes(std::uint32_t pos, bool* checked) {
  Place* p = Held(pos);
  if (p == nullptr) return nullptr;
  p->used = true;
  *checked = p->checked;
  return p->bytes;
}

const std::string* NodeCache::Find(std::uint32_t pos, bool* checked) {
  if (FindBytes(pos, checked) == nullptr) return nullptr;
  return &entries_[Held(pos)->entry].bytes;
}

void NodeCache::MarkChecked(std::uint32_t pos) {
  if (Place* p = Held(pos)) p->checked = true;
}

NodeCache::Place& NodeCache::Touch(std::uint32_t pos, bool* fresh) {
  if (Place* p = Held(pos)) {
    *fresh = false;
    return *p;
  }
  *fresh = true;
  const std::size_t slot = Slot(pos);
  if (slot >= where_.size()) where_.resize(slot + 1);
  std::size_t i = entries_.size();
  if (unused_.empty()) {
    entries_.emplace_back();
  } else {
    i = unused_.back();
    unused_.pop_back();
  }
  Entry& e = entries_[i];
  e.position = pos;
  e.held = true;
  e.bytes.resize(node_size_);
  Place& p = where_[slot];
  p = Place{};
  p.bytes = reinterpret_cast<unsigned char*>(e.bytes.data());
  p.entry = static_cast<std::uint32_t>(i);
  return p;
}

void NodeCache::Release(std::size_t entry) {
  Entry& e = entries_[entry];
  where_[Slot(e.position)] = Place{};
  e.held = false;
  unused_.push_back(static_cast<std::uint32_t>(entry));
}

void NodeCache::PutClean(std::uint32_t pos, const void* node) {
  bool fresh = false;
  Place& p = Touch(pos, &fresh);
  // A dirty node is newer than the file.
  if (p.change != 0) return;
  std::memcpy(p.bytes, node, node_size_);
  p.checked = false;
  if (fresh) Evict();
}

std::uint32_t NodeCache::KeepOld(const void* node) {
  if (olds_used_ == olds_.size()) olds_.emplace_back();
  olds_[olds_used_].assign(static_cast<const char*>(node), node_size_);
  return ++olds_used_;
}

std::uint32_t NodeCache::TakeHanded(std::uint32_t pos) {
  for (auto it = handed_.begin(); it != handed_.end(); ++it) {
    if (it->first != pos) continue;
    const std::uint32_t old = it->second;
    handed_.erase(it);
    return old;
  }
  return 0;
}

bool NodeCache::NeedsOld(std::uint32_t pos) const {
  if (pos >= committed_length_ || Held(pos) != nullptr) return false;
  for (const auto& h : handed_)
    if (h.first == pos) return false;
  return true;
}

void NodeCache::SetOld(std::uint32_t pos, const void* node) {
  if (NeedsOld(pos)) handed_.emplace_back(pos, KeepOld(node));
}

void NodeCache::PutDirty(std::uint32_t pos, const void* node, bool checked) {
  bool fresh = false;
  Place& p = Touch(pos, &fresh);
  if (p.change == 0) {
    // A clean entry holds the committed bytes; NeedsOld covered the rest.
    std::uint32_t old = handed_.empty() ? 0 : TakeHanded(pos);
    if (old == 0 && !fresh && pos < committed_length_) old = KeepOld(p.bytes);
    dirty_.push_back(Change{pos, 0, old});
    p.change = static_cast<std::uint32_t>(dirty_.size());
  }
  std::memcpy(p.bytes, node, node_size_);
  p.checked = checked;
  dirty_[p.change - 1].sequence = ++sequence_;
  if (fresh) Evict();
}

std::vector<NodeCache::DirtyNode> NodeCache::TakeDirty() const {
  std::vector<DirtyNode> out;
  out.reserve(dirty_.size());
  for (const Change& c : dirty_) {
    const Entry& e = entries_[Held(c.position)->entry];
    out.push_back(
        DirtyNode{c.position, &e.bytes, c.old == 0 ? nullptr : &olds_[c.old - 1], c.sequence});
  }
  std::sort(out.begin(), out.end(),
            [](const DirtyNode& x, const DirtyNode& y) { return x.position < y.position; });
  return out;
}

void NodeCache::CommitDone(std::uint64_t committed_length) {
  for (const Change& c : dirty_) Held(c.position)->change = 0;
  dirty_.clear();
  olds_used_ = 0;
  handed_.clear();
  header_dirty_ = false;
  committed_length_ = committed_length;
  Evict();
}

void NodeCache::DropChanges() {
  for (const Change& c : dirty_) Release(Held(c.position)->entry);
  dirty_.clear();
  olds_used_ = 0;
  handed_.clear();
  header_dirty_ = false;
}

void NodeCache::Evict() {
  // Two rounds clear every mark and pass every entry once more: an entry
  // that is still kept then is dirty.
  std::size_t steps = 2 * entries_.size();
  while (size() > capacity_nodes_ && steps-- > 0) {
    if (hand_ >= entries_.size()) hand_ = 0;
    if (const Entry& e = entries_[hand_]; e.held) {
      Place& p = where_[Slot(e.position)];
      if (p.change != 0) {
        // Dirty: never taken out.
      } else if (p.used) {
        p.used = false;
      } else {
        Release(hand_);
        steps = 2 * entries_.size();
      }
    }
    ++hand_;
  }
}

namespace {

using btree_internal::Area;
using btree_internal::kScratch;

}  // namespace

void BtreeAttachCache(WorkWord* work_area, NodeCache* cache) {
  Area a = btree_internal::View(work_area);
  // The pointer itself is kept in the field.
  std::memcpy(a.b + kScratch, &cache, sizeof cache);  // NOLINT(bugprone-sizeof-expression)
}

void BtreeHeaderMirror(WorkWord* work_area, unsigned char* out) {
  std::memcpy(out, btree_internal::View(work_area).b + btree_internal::kHeader, ndx::kHeaderSize);
}

NodeCache* BtreeAttachedCache(WorkWord* work_area) {
  return btree_internal::AttachedCache(btree_internal::View(work_area));
}

}  // namespace morv
