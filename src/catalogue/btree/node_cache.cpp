#include "catalogue/btree/node_cache.h"

#include <cstring>

#include "catalogue/btree/btree_internal.h"

namespace morv {

NodeCache::NodeCache(int node_size, std::uint64_t committed_length, std::size_t capacity)
    : node_size_(static_cast<std::size_t>(node_size)),
      capacity_nodes_(capacity / static_cast<std::size_t>(node_size) + 1),
      committed_length_(committed_length) {}

const std::string* NodeCache::Find(std::uint32_t pos) {
  auto it = where_.find(pos);
  if (it == where_.end()) return nullptr;
  entries_.splice(entries_.begin(), entries_, it->second);
  return &it->second->bytes;
}

NodeCache::Entry& NodeCache::Touch(std::uint32_t pos, const void* node) {
  auto it = where_.find(pos);
  if (it == where_.end()) {
    entries_.push_front(Entry{pos, false, 0, std::string(node_size_, '\0')});
    it = where_.emplace(pos, entries_.begin()).first;
  } else {
    entries_.splice(entries_.begin(), entries_, it->second);
  }
  Entry& e = *it->second;
  std::memcpy(e.bytes.data(), node, node_size_);
  return e;
}

void NodeCache::PutClean(std::uint32_t pos, const void* node) {
  auto it = where_.find(pos);
  // A dirty node is newer than the file.
  if (it != where_.end() && it->second->dirty) return;
  Touch(pos, node);
  Evict();
}

bool NodeCache::NeedsOld(std::uint32_t pos) const {
  if (pos >= committed_length_ || old_.count(pos) != 0) return false;
  auto it = where_.find(pos);
  return it == where_.end();
}

void NodeCache::SetOld(std::uint32_t pos, const void* node) {
  old_.emplace(pos, std::string(static_cast<const char*>(node), node_size_));
}

void NodeCache::PutDirty(std::uint32_t pos, const void* node) {
  if (pos < committed_length_ && old_.count(pos) == 0) {
    auto it = where_.find(pos);
    // A clean entry holds the committed bytes; NeedsOld covered the rest.
    if (it != where_.end() && !it->second->dirty) old_.emplace(pos, it->second->bytes);
  }
  Entry& e = Touch(pos, node);
  e.dirty = true;
  e.sequence = ++sequence_;
  dirty_[pos] = where_[pos];
  Evict();
}

std::vector<NodeCache::DirtyNode> NodeCache::TakeDirty() const {
  std::vector<DirtyNode> out;
  out.reserve(dirty_.size());
  for (const auto& [pos, it] : dirty_) {
    auto old = old_.find(pos);
    out.push_back(DirtyNode{pos, &it->bytes, old == old_.end() ? nullptr : &old->second,
                            it->sequence});
  }
  return out;
}

void NodeCache::CommitDone(std::uint64_t committed_length) {
  for (auto& [pos, it] : dirty_) it->dirty = false;
  dirty_.clear();
  old_.clear();
  header_dirty_ = false;
  committed_length_ = committed_length;
  Evict();
}

void NodeCache::DropChanges() {
  for (auto& [pos, it] : dirty_) {
    where_.erase(pos);
    entries_.erase(it);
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
    where_.erase(it->position);
    it = entries_.erase(it);
  }
}

namespace {

using btree_internal::Area;
using btree_internal::kScratch;

}  // namespace

void BtreeAttachCache(WorkWord* work_area, NodeCache* cache) {
  Area a = btree_internal::View(work_area);
  std::memcpy(a.b + kScratch, &cache, sizeof cache);
}

void BtreeHeaderMirror(WorkWord* work_area, unsigned char* out) {
  std::memcpy(out, btree_internal::View(work_area).b + btree_internal::kHeader, ndx::kHeaderSize);
}

NodeCache* BtreeAttachedCache(WorkWord* work_area) {
  return btree_internal::AttachedCache(btree_internal::View(work_area));
}

}  // namespace morv
