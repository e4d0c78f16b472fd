/*
 * Keeps index nodes in memory by node number: where_ maps a number to a slot in nodes_, or to no
 * slot when the bytes come from the view. PutClean and PutDirty fill slots through Touch, and
 * FindBytes reads a held slot before it turns to the view. The first change of a node also records
 * its committed bytes, taken from the held copy, the view or an image given to SetOld beforehand.
 * TakeDirty lists the changes without ending them; CommitDone, DropChanges or RollBack does that.
 * The ring orders clean nodes for Evict and may contain stale entries, so each entry is tested
 * when it comes up.
 */
#include "catalogue/btree/node_cache.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "catalogue/btree/btree_internal.h"

namespace morv {

// Reuses the slot given back last; otherwise the block is made before extent_ grows, so At works
// for every slot handed out.
std::uint32_t NodeSlab::Take() {
  if (!free_.empty()) {
    const std::uint32_t i = free_.back();
    free_.pop_back();
    return i;
  }
  Reach(extent_);
  return extent_++;
}

void NodeSlab::Give(std::uint32_t slot) { free_.push_back(slot); }

unsigned char* NodeSlab::Reach(std::uint32_t i) {
  // Slot 256 is the first of block 1, so with one block present 1 <= 256 / 256 holds and a second
  // is added.
  while (blocks_.size() <= i / kBlockNodes)
    blocks_.push_back(std::make_unique<unsigned char[]>(kBlockNodes * node_size_));
  return At(i);
}

NodeCache::NodeCache(int node_size, std::uint64_t committed_length, std::size_t capacity)
    : node_size_(static_cast<std::size_t>(node_size)),
      capacity_nodes_(capacity / static_cast<std::size_t>(node_size) + 1),
      committed_length_(committed_length),
      nodes_(static_cast<std::size_t>(node_size)),
      olds_(static_cast<std::size_t>(node_size)) {}

void NodeCache::SetFileView(const unsigned char* bytes, std::uint64_t reserved) {
  view_ = bytes;
  // Without a view the reserved length is 0, which makes view_end_ 0 too.
  view_reserved_ = bytes == nullptr ? 0 : reserved;
  view_end_ = std::min(view_reserved_, committed_length_);
}

// Positions below 16 give SIZE_MAX, which fails every bounds check against where_. With 1024-byte
// nodes, position 2064 gives (2064 - 16) / 1024 = 2.
std::size_t NodeCache::Number(std::uint32_t pos) const {
  constexpr std::uint32_t kFirstNode = 16;
  // Positions are 32 bits: a 32-bit division.
  return pos < kFirstNode ? SIZE_MAX : (pos - kFirstNode) / static_cast<std::uint32_t>(node_size_);
}

NodeCache::Place* NodeCache::Held(std::uint32_t pos) {
  const std::size_t k = Number(pos);
  if (k >= where_.size() || where_[k].slot == 0) return nullptr;
  return &where_[k];
}

const NodeCache::Place* NodeCache::Held(std::uint32_t pos) const {
  const std::size_t k = Number(pos);
  if (k >= where_.size() || where_[k].slot == 0) return nullptr;
  return &where_[k];
}

const unsigned char* NodeCache::FindBytes(std::uint32_t pos, bool* checked) {
  const std::size_t k = Number(pos);
  if (k < where_.size()) {
    Place& p = where_[k];
    if (p.slot != 0) {
      p.used = true;
      *checked = p.checked;
      return Bytes(p);
    }
    // A node that is not held can still have a place, because MarkChecked records its mark for
    // nodes served from the view as well. On a null return *checked is left unset.
    if (!InView(pos)) return nullptr;
    *checked = p.checked;
    return view_ + pos;
  }
  if (k == SIZE_MAX || !InView(pos)) return nullptr;
  *checked = false;
  return view_ + pos;
}

const unsigned char* NodeCache::Committed(std::uint32_t pos) const {
  if (const Place* p = Held(pos)) return p->change == 0 ? Bytes(*p) : nullptr;
  return Number(pos) != SIZE_MAX && InView(pos) ? view_ + pos : nullptr;
}

void NodeCache::MarkChecked(std::uint32_t pos) {
  const std::size_t k = Number(pos);
  if (k == SIZE_MAX || (!InView(pos) && Held(pos) == nullptr)) return;
  if (k >= where_.size()) where_.resize(k + 1);
  where_[k].checked = true;
}

// The reference lasts only until where_ next grows, since a resize may move the places.
NodeCache::Place& NodeCache::Touch(std::uint32_t pos, bool* fresh) {
  const std::size_t k = Number(pos);
  assert(k != SIZE_MAX);
  if (k >= where_.size()) where_.resize(k + 1);
  Place& p = where_[k];
  *fresh = p.slot == 0;
  if (*fresh) {
    p.slot = nodes_.Take() + 1;
    p.change = 0;
    p.checked = false;
    p.used = false;
  }
  return p;
}

// Leaves checked alone: after a commit the view serves the same bytes, so the mark still holds.
// Callers that discard the bytes clear it themselves.
void NodeCache::Release(Place& p) {
  nodes_.Give(p.slot - 1);
  p.slot = 0;
  p.change = 0;
  p.used = false;
}

void NodeCache::PutClean(std::uint32_t pos, const void* node) {
  if (InView(pos) && Held(pos) == nullptr) return;  // the view has it
  bool fresh = false;
  Place& p = Touch(pos, &fresh);
  // A dirty node is newer than the file.
  if (p.change != 0) return;
  std::memcpy(Bytes(p), node, node_size_);
  p.checked = false;
  if (fresh) {
    ring_.push_back(static_cast<std::uint32_t>(Number(pos)));
    // The new node can itself go out at once, when dirty nodes already fill the bound and the ring
    // has no other clean node.
    Evict();
  }
}

// Slots of olds_ are used in sequence through Reach, not Take, so setting olds_used_ to 0 frees
// them all at once.
std::uint32_t NodeCache::KeepOld(const void* node) {
  std::memcpy(olds_.Reach(olds_used_), node, node_size_);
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
  if (pos >= committed_length_ || Held(pos) != nullptr || InView(pos)) return false;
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
  // Only the first change since the commit records an old image; later puts replace the bytes and
  // the sequence. The image must be copied before the memcpy below overwrites the held committed
  // bytes.
  if (p.change == 0) {
    // A clean node held is the committed bytes, and so is the view's;
    // NeedsOld covered the rest.
    std::uint32_t old = handed_.empty() ? 0 : TakeHanded(pos);
    if (old == 0 && pos < committed_length_) {
      if (!fresh)
        old = KeepOld(Bytes(p));
      else if (InView(pos))
        old = kOldInView;
    }
    dirty_.push_back(Change{pos, 0, old});
    p.change = static_cast<std::uint32_t>(dirty_.size());
  }
  std::memcpy(Bytes(p), node, node_size_);
  p.checked = checked;
  dirty_[p.change - 1].sequence = ++sequence_;
  if (fresh) Evict();
}

std::vector<NodeCache::DirtyNode> NodeCache::TakeDirty() const {
  std::vector<DirtyNode> out;
  out.reserve(dirty_.size());
  const auto image = [&](const unsigned char* b) {
    return std::string_view(reinterpret_cast<const char*>(b), node_size_);
  };
  for (const Change& c : dirty_) {
    DirtyNode d{c.position, image(Bytes(*Held(c.position))), {}, c.sequence};
    if (c.old == kOldInView)
      d.old = image(view_ + c.position);
    else if (c.old != 0)
      d.old = image(olds_.At(c.old - 1));
    out.push_back(d);
  }
  // dirty_ is in order of first change. Each node has one entry there, so no two positions are
  // equal.
  std::sort(out.begin(), out.end(),
            [](const DirtyNode& x, const DirtyNode& y) { return x.position < y.position; });
  return out;
}

void NodeCache::CommitDone(std::uint64_t committed_length) {
  committed_length_ = committed_length;
  // Must precede the loop, so that InView judges nodes appended by this commit against the new
  // length.
  view_end_ = std::min(view_reserved_, committed_length_);
  for (const Change& c : dirty_) {
    Place& p = *Held(c.position);
    // The file holds the node now: the view serves it.
    if (InView(c.position)) {
      Release(p);
    } else {
      p.change = 0;
      // An older entry of the same node may still be in the ring; Evict copes with both.
      ring_.push_back(static_cast<std::uint32_t>(Number(c.position)));
    }
  }
  dirty_.clear();
  olds_used_ = 0;
  handed_.clear();
  header_dirty_ = false;
  // Runs after dirty_ is cleared, because the sweep stops once the nodes held number no more than
  // dirty_.
  Evict();
}

void NodeCache::DropChanges() {
  for (const Change& c : dirty_) {
    Place& p = *Held(c.position);
    Release(p);
    // The mark was for the dropped bytes, not for the committed ones a later lookup finds.
    p.checked = false;
  }
  dirty_.clear();
  olds_used_ = 0;
  handed_.clear();
  header_dirty_ = false;
}

void NodeCache::RollBack(std::uint64_t committed_length) {
  // Has to come first: it looks up each dirty node through Held, which would return null once the
  // loop below had released them.
  DropChanges();
  for (Place& p : where_) {
    if (p.slot != 0) Release(p);
    p.checked = false;
  }
  ring_.clear();
  committed_length_ = committed_length;
  view_end_ = std::min(view_reserved_, committed_length_);
}

void NodeCache::Evict() {
  // Each entry of the ring is passed once, or twice when its node was used
  // since: a sweep ends.
  while (size() > capacity_nodes_ && size() > dirty_.size() && !ring_.empty()) {
    const std::uint32_t k = ring_.front();
    ring_.pop_front();
    Place& p = where_[k];
    if (p.slot == 0 || p.change != 0) continue;  // gone or dirty since it was put in
    if (p.used) {
      p.used = false;
      ring_.push_back(k);
    } else {
      Release(p);
    }
  }
  // With 10 nodes held, the ring is rebuilt once it passes 2 * 10 + 256 = 276 entries. The rebuilt
  // ring has one entry for each clean node, in order of position rather than age; used marks stay.
  if (ring_.size() > 2 * size() + NodeSlab::kBlockNodes) {
    // Entries of nodes gone or dirty since pile up between evictions.
    ring_.clear();
    for (std::size_t k = 0; k < where_.size(); ++k)
      if (where_[k].slot != 0 && where_[k].change == 0)
        ring_.push_back(static_cast<std::uint32_t>(k));
  }
}

namespace {

using btree_internal::Area;
using btree_internal::kScratch;

}  // namespace

// Stores only the pointer, so the caller keeps ownership of the cache.
void BtreeAttachCache(WorkWord* work_area, NodeCache* cache) {
  Area a = btree_internal::View(work_area);
  // The pointer itself is kept in the field.
  std::memcpy(a.b + kScratch, &cache, sizeof cache);  // NOLINT(bugprone-sizeof-expression)
}

// out must have room for ndx::kHeaderSize bytes.
void BtreeHeaderMirror(WorkWord* work_area, unsigned char* out) {
  std::memcpy(out, btree_internal::View(work_area).b + btree_internal::kHeader, ndx::kHeaderSize);
}

NodeCache* BtreeAttachedCache(WorkWord* work_area) {
  return btree_internal::AttachedCache(btree_internal::View(work_area));
}

}  // namespace morv
