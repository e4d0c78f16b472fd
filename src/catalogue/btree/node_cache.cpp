/*
 * Holds index nodes in a list ordered by use, with a vector indexed by node number pointing into
 * that list, so lookup needs no search. Splicing and erasing list entries leave the other
 * iterators valid, which keeps those pointers right. A change goes through NeedsOld, SetOld if
 * asked, then PutDirty; TakeDirty lists the result, and CommitDone or DropChanges ends the round.
 */
#include "catalogue/btree/node_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "catalogue/btree/btree_internal.h"

namespace morv {

// The extra one keeps the bound above zero: a capacity of 4096 with 1024-byte nodes allows 5.
NodeCache::NodeCache(int node_size, std::uint64_t committed_length, std::size_t capacity)
    : node_size_(static_cast<std::size_t>(node_size)),
      capacity_nodes_(capacity / static_cast<std::size_t>(node_size) + 1),
      committed_length_(committed_length) {}

// A position inside the header gives SIZE_MAX, which Holds refuses. With 1024-byte nodes, position
// 2064 gives (2064 - 16) / 1024 = 2.
std::size_t NodeCache::Slot(std::uint32_t pos) const {
  constexpr std::uint32_t kFirstNode = 16;
  return pos < kFirstNode ? SIZE_MAX : (pos - kFirstNode) / node_size_;
}

const std::string* NodeCache::Find(std::uint32_t pos, bool* checked) {
  const std::size_t slot = Slot(pos);
  if (!Holds(slot)) return nullptr;
  List::iterator it = where_[slot];
  if (it != entries_.begin()) entries_.splice(entries_.begin(), entries_, it);
  *checked = it->checked;
  return &it->bytes;
}

void NodeCache::MarkChecked(std::uint32_t pos) {
  const std::size_t slot = Slot(pos);
  if (Holds(slot)) where_[slot]->checked = true;
}

// Does not evict: the callers do so once the entry is filled, as the returned reference must stay
// valid until then.
NodeCache::Entry& NodeCache::Touch(std::uint32_t pos, bool* fresh) {
  const std::size_t slot = Slot(pos);
  *fresh = !Holds(slot);
  if (*fresh) {
    if (slot >= held_.size()) {
      where_.resize(slot + 1, entries_.end());
      held_.resize(slot + 1, false);
    }
    entries_.push_front(Entry{pos, false, false, 0, std::string(node_size_, '\0')});
    where_[slot] = entries_.begin();
    held_[slot] = true;
  } else if (where_[slot] != entries_.begin()) {
    entries_.splice(entries_.begin(), entries_, where_[slot]);
  }
  return *where_[slot];
}

void NodeCache::PutClean(std::uint32_t pos, const void* node) {
  bool fresh = false;
  Entry& e = Touch(pos, &fresh);
  // A dirty node is newer than the file.
  if (e.dirty) return;
  std::memcpy(e.bytes.data(), node, node_size_);
  e.checked = false;
  if (fresh) Evict();
}

// A held node needs nothing: if clean, its bytes are the committed ones; if dirty, its old image
// was settled at its first change.
bool NodeCache::NeedsOld(std::uint32_t pos) const {
  if (pos >= committed_length_) return false;
  return !Holds(Slot(pos)) && old_.find(pos) == old_.end();
}

void NodeCache::SetOld(std::uint32_t pos, const void* node) {
  old_.emplace(pos, std::string(static_cast<const char*>(node), node_size_));
}

void NodeCache::PutDirty(std::uint32_t pos, const void* node) {
  bool fresh = false;
  Entry& e = Touch(pos, &fresh);
  if (!e.dirty) {
    // A clean entry holds the committed bytes; NeedsOld covered the rest.
    if (!fresh && pos < committed_length_) old_.try_emplace(pos, e.bytes);
    e.dirty = true;
    dirty_.push_back(pos);
  }
  // Must follow the saving of the old image, which copies these same bytes.
  std::memcpy(e.bytes.data(), node, node_size_);
  e.checked = false;
  e.sequence = ++sequence_;
  if (fresh) Evict();
}

// Clears nothing, and the pointers lead into the cache, so they must be used before CommitDone or
// DropChanges.
std::vector<NodeCache::DirtyNode> NodeCache::TakeDirty() const {
  std::vector<DirtyNode> out;
  out.reserve(dirty_.size());
  for (std::uint32_t pos : dirty_) {
    const Entry& e = *where_[Slot(pos)];
    auto old = old_.find(pos);
    out.push_back(DirtyNode{pos, &e.bytes, old == old_.end() ? nullptr : &old->second, e.sequence});
  }
  std::sort(out.begin(), out.end(),
            [](const DirtyNode& x, const DirtyNode& y) { return x.position < y.position; });
  return out;
}

void NodeCache::CommitDone(std::uint64_t committed_length) {
  for (std::uint32_t pos : dirty_) where_[Slot(pos)]->dirty = false;
  dirty_.clear();
  old_.clear();
  header_dirty_ = false;
  committed_length_ = committed_length;
  // Dirty nodes may have pushed the list past its bound; with their flags cleared they can now go.
  Evict();
}

void NodeCache::DropChanges() {
  for (std::uint32_t pos : dirty_) {
    const std::size_t slot = Slot(pos);
    entries_.erase(where_[slot]);
    held_[slot] = false;
  }
  dirty_.clear();
  old_.clear();
  header_dirty_ = false;
}

void NodeCache::Evict() {
  auto it = entries_.end();
  while (entries_.size() > capacity_nodes_ && it != entries_.begin()) {
    --it;
    if (it->dirty) continue;
    held_[Slot(it->position)] = false;
    // erase returns the entry behind the removed one, so the next step back reaches the one before
    // it.
    it = entries_.erase(it);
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

// out needs room for ndx::kHeaderSize bytes.
void BtreeHeaderMirror(WorkWord* work_area, unsigned char* out) {
  std::memcpy(out, btree_internal::View(work_area).b + btree_internal::kHeader, ndx::kHeaderSize);
}

NodeCache* BtreeAttachedCache(WorkWord* work_area) {
  return btree_internal::AttachedCache(btree_internal::View(work_area));
}

}  // namespace morv
