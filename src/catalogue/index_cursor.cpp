#include "catalogue/index_cursor.h"

#include <cassert>
#include <cstring>

#include "catalogue/btree/btree.h"

namespace morv {
namespace {

// -1, 0 or 1 as the stored key compares with the caller's (over the
// caller's length; a stored key that begins with a shorter caller's key is
// above it unless that key is as long as the stored one).
int CompareKey(std::string_view stored, std::string_view key) {
  const std::size_t n = key.size() < stored.size() ? key.size() : stored.size();
  const int c = n == 0 ? 0 : std::memcmp(stored.data(), key.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  return stored.size() == key.size() ? 0 : (stored.size() < key.size() ? -1 : 1);
}

}  // namespace

int IndexCursor::Push(std::uint32_t pos) {
  if (depth_ >= kMaxDepth) return kBtreeTooDeep;
  if (!ndx::IsNodePosition(pos, kNodeSize, limit_)) {
    // A node a build run appended since the cursor was placed.
    DosLength(index_, limit_);
    if (!ndx::IsNodePosition(pos, kNodeSize, limit_)) return kBtreeBadIndex;
  }
  Frame& f = frames_[static_cast<std::size_t>(depth_)];
  if (const auto it = kept_.find(pos); it != kept_.end()) {
    f.bytes = it->second;
  } else {
    std::size_t got = 0;
    if (DosReadAt(index_, pos, f.bytes.data(), f.bytes.size(), got) != 0 || got != f.bytes.size())
      return kBtreeBadIndex;
    if (keep_ && !View(f).is_leaf() && kept_.size() < kKeptNodes) kept_.emplace(pos, f.bytes);
  }
  const ndx::NodeView node = View(f);
  f.count = node.count();
  f.leaf = node.is_leaf();
  f.slot = 0;
  if (node.own() != pos || f.count > ndx::MaxKeys(kOrder) || (f.count == 0 && depth_ > 0))
    return kBtreeBadIndex;
  // An inner node's children are all nodes, a leaf's none.
  for (int i = 0; i < f.count; ++i)
    if ((node.right(i) == 0) != f.leaf) return kBtreeBadIndex;
  ++depth_;
  return kBtreeOk;
}

int IndexCursor::DescendLeftmost(std::uint32_t child) {
  for (;;) {
    if (int code = Push(child); code != kBtreeOk) return code;
    const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
    if (f.leaf) return f.count > 0 ? kBtreeOk : Settle();
    child = View(f).leftmost();
  }
}

int IndexCursor::Settle() {
  while (depth_ > 0) {
    const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
    if (f.slot < f.count) return kBtreeOk;
    --depth_;
  }
  return kBtreeNotFound;
}

int IndexCursor::Seek(std::string_view key, bool after) {
  depth_ = 0;
  unsigned char header[ndx::kHeaderSize];
  std::size_t got = 0;
  if (DosLength(index_, limit_) != 0 || DosReadAt(index_, 0, header, sizeof header, got) != 0 ||
      got != sizeof header)
    return kBtreeBadIndex;
  std::uint32_t pos = ndx::DecodeHeader(header).root;
  if (pos == 0) return kBtreeNotFound;
  for (;;) {
    if (int code = Push(pos); code != kBtreeOk) return code;
    Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
    const ndx::NodeView node = View(f);
    // The first slot whose key is above key (after), or not below it.
    int low = 0, high = f.count;
    while (low < high) {
      const int mid = (low + high) / 2;
      const int c = CompareKey(node.key(mid), key);
      if (c > 0 || (c == 0 && !after))
        high = mid;
      else
        low = mid + 1;
    }
    f.slot = low;
    if (f.leaf) return Settle();
    // An inner key equal to the one sought is the answer itself.
    if (!after && low < f.count && CompareKey(node.key(low), key) == 0) return kBtreeOk;
    pos = node.child(low - 1);
  }
}

int IndexCursor::Next() {
  assert(depth_ > 0);
  Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
  const int slot = f.slot++;
  if (f.leaf) return Settle();
  // After an inner key: the first key of its right subtree.
  return DescendLeftmost(View(f).right(slot));
}

std::string_view IndexCursor::key() const {
  assert(depth_ > 0);
  const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
  return View(f).key(f.slot);
}

std::int32_t IndexCursor::value() const {
  assert(depth_ > 0);
  const Frame& f = frames_[static_cast<std::size_t>(depth_ - 1)];
  return static_cast<std::int32_t>(View(f).value(f.slot));
}

}  // namespace morv
