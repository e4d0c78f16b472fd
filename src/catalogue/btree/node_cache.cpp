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

NodeCache::Entry& NodeCache::Touch(std::uint32_t pos, bool* fresh) {
  if (Place* p = Held(pos)) {
    *fresh = false;
    return entries_[p->entry];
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
  e.dirty = false;
  e.sequence = 0;
  e.bytes.resize(node_size_);
  where_[slot] = Place{reinterpret_cast<const unsigned char*>(e.bytes.data()),
                       static_cast<std::uint32_t>(i), false, false};
  return e;
}

void NodeCache::Release(std::size_t entry) {
  Entry& e = entries_[entry];
  where_[Slot(e.position)] = Place{};
  e.held = false;
  unused_.push_back(static_cast<std::uint32_t>(entry));
}

void NodeCache::PutClean(std::uint32_t pos, const void* node) {
  bool fresh = false;
  Entry& e = Touch(pos, &fresh);
  // A dirty node is newer than the file.
  if (e.dirty) return;
  std::memcpy(e.bytes.data(), node, node_size_);
  where_[Slot(pos)].checked = false;
  if (fresh) Evict();
}

bool NodeCache::NeedsOld(std::uint32_t pos) const {
  if (pos >= committed_length_) return false;
  return Held(pos) == nullptr && old_.find(pos) == old_.end();
}

void NodeCache::SetOld(std::uint32_t pos, const void* node) {
  old_.emplace(pos, std::string(static_cast<const char*>(node), node_size_));
}

void NodeCache::PutDirty(std::uint32_t pos, const void* node, bool checked) {
  bool fresh = false;
  Entry& e = Touch(pos, &fresh);
  if (!e.dirty) {
    // A clean entry holds the committed bytes; NeedsOld covered the rest.
    if (!fresh && pos < committed_length_) old_.try_emplace(pos, e.bytes);
    e.dirty = true;
    dirty_.push_back(pos);
  }
  std::memcpy(e.bytes.data(), node, node_size_);
  where_[Slot(pos)].checked = checked;
  e.sequence = ++sequence_;
  if (fresh) Evict();
}

std::vector<NodeCache::DirtyNode> NodeCache::TakeDirty() const {
  std::vector<DirtyNode> out;
  out.reserve(dirty_.size());
  for (std::uint32_t pos : dirty_) {
    const Entry& e = entries_[Held(pos)->entry];
    auto old = old_.find(pos);
    out.push_back(DirtyNode{pos, &e.bytes, old == old_.end() ? nullptr : &old->second, e.sequence});
  }
  std::sort(out.begin(), out.end(),
            [](const DirtyNode& x, const DirtyNode& y) { return x.position < y.position; });
  return out;
}

void NodeCache::CommitDone(std::uint64_t committed_length) {
  for (std::uint32_t pos : dirty_) entries_[Held(pos)->entry].dirty = false;
  dirty_.clear();
  old_.clear();
  header_dirty_ = false;
  committed_length_ = committed_length;
  Evict();
}

void NodeCache::DropChanges() {
  for (std::uint32_t pos : dirty_) Release(Held(pos)->entry);
  dirty_.clear();
  old_.clear();
  header_dirty_ = false;
}

void NodeCache::Evict() {
  // Two rounds clear every mark and pass every entry once more: an entry
  // that is still kept then is dirty.
  std::size_t steps = 2 * entries_.size();
  while (size() > capacity_nodes_ && steps-- > 0) {
    if (hand_ >= entries_.size()) hand_ = 0;
    Entry& e = entries_[hand_];
    if (e.held && !e.dirty) {
      if (bool& used = where_[Slot(e.position)].used) {
        used = false;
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
