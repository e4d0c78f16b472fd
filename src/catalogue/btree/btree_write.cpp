// The write side of the index routines: insertion with node splits,
// deletion with borrowing and merging, node allocation and the free list.
#include <cstring>

#include "catalogue/btree/btree.h"
#include "catalogue/btree/btree_internal.h"

namespace morv {

using namespace btree_internal;

namespace {

// Flushes, then takes a position from the free list or the end of the file
// and makes buffer 0 an empty node there (dirty, not yet written).
int AllocateNode(Area& a) {
  if (FlushNode(a) != 0) return -1;
  if (a.FreeHead() != 0) {
    // A free list that names the root is damage: taking the root as a new
    // node would overwrite the tree.
    if (a.FreeHead() == a.Root()) return -1;
    a.SetCurrent(a.FreeHead());
    if (ReadNode(a, kFreeNode) != 0) return -1;
    a.Set32(kHeader + ndx::kHeaderFreeHead, DecodeFixed32(a.Buf(0) + ndx::kNodeLeftmost));
  } else {
    const std::uint64_t next =
        static_cast<std::uint64_t>(a.NextFree()) + static_cast<std::uint64_t>(a.NodeSize());
    if (next > 0xFFFFFFFFull) return -1;  // 32-bit positions are used up
    a.SetCurrent(a.NextFree());
    a.Set32(kHeader + ndx::kHeaderNextFree, static_cast<std::uint32_t>(next));
  }
  Byte* n = a.Buf(0);
  EncodeFixed32(n + ndx::kNodeOwn, a.Current());
  EncodeFixed32(n + ndx::kNodeLeftmost, 0);
  a.SetCount(n, 0);
  a.b[kHeaderDirty] = 1;
  a.b[kNodeDirty] = 1;
  return 0;
}

// Puts the node in buffer 0 on the free list and writes it and the header.
int FreeNode(Area& a) {
  Byte* n = a.Buf(0);
  EncodeFixed32(n + ndx::kNodeLeftmost, a.FreeHead());
  a.Set32(kHeader + ndx::kHeaderFreeHead, DecodeFixed32(n + ndx::kNodeOwn));
  a.b[kHeaderDirty] = 1;
  a.b[kNodeDirty] = 1;
  return FlushNode(a);
}

// Writes buffer i (any of 0 to 2) through the node layer.
int WriteBuffer(Area& a, int i) {
  if (i != 0) a.Swap(0, i);
  a.b[kNodeDirty] = 1;
  int rc = FlushNode(a);
  if (i != 0) a.Swap(0, i);
  return rc;
}

// Places the key buffer with the pending value and right child into node n,
// which has room for one more slot, at slot p (after the greatest smaller
// key).
void PlaceIntoNode(Area& a, Byte* n, int p) {
  const int count = a.Count(n), ss = a.SlotSize();
  std::memmove(a.Slot(n, p + 1), a.Slot(n, p),
               static_cast<std::size_t>(count - p) * static_cast<std::size_t>(ss));
  a.SetCount(n, count + 1);
  Byte* s = a.Slot(n, p);
  std::memcpy(s, a.KeyBuf(), static_cast<std::size_t>(a.KeyLength()));
  EncodeFixed32(s + a.KeyLength(), a.F32(kPendingValue));
  EncodeFixed32(s + a.KeyLength() + 4, a.F32(kPendingRight));
  if (n == a.Buf(0)) a.b[kNodeDirty] = 1;
}

// PlaceIntoNode where a search of node n puts the key buffer.
void InsertIntoNode(Area& a, Byte* n) {
  int index = -1;
  NodeSearch(a, n, index);
  PlaceIntoNode(a, n, index + 1);
}

// Splits the full node in buffer 0 around the pending entry; leaves the
// median as the pending entry, writes both halves and the header.
int SplitNode(Area& a) {
  const int order = a.Order(), ss = a.SlotSize(), kl = a.KeyLength();
  const auto ns = static_cast<std::size_t>(a.NodeSize());
  Byte* lower = a.Buf(0);
  Byte* upper = a.Buf(1);
  const std::uint32_t p = DecodeFixed32(lower + ndx::kNodeOwn);
  std::memcpy(upper, lower, ns);
  a.SetCount(lower, order);
  a.SetCount(upper, order);
  std::memmove(a.Slot(upper, 0), a.Slot(upper, order),
               static_cast<std::size_t>(order) * static_cast<std::size_t>(ss));
  Byte* median;
  if (Compare(a, a.KeyBuf(), a.Slot(lower, order - 1)) < 0) {
    InsertIntoNode(a, lower);
    median = a.Slot(lower, order);
    a.SetCount(lower, order);
    std::memcpy(a.KeyBuf(), median, static_cast<std::size_t>(kl));
    a.Set32(kPendingValue, DecodeFixed32(median + kl));
    EncodeFixed32(upper + ndx::kNodeLeftmost, DecodeFixed32(median + kl + 4));
  } else {
    InsertIntoNode(a, upper);
    median = a.Slot(upper, 0);
    std::memcpy(a.KeyBuf(), median, static_cast<std::size_t>(kl));
    a.Set32(kPendingValue, DecodeFixed32(median + kl));
    EncodeFixed32(upper + ndx::kNodeLeftmost, DecodeFixed32(median + kl + 4));
    std::memmove(a.Slot(upper, 0), a.Slot(upper, 1),
                 static_cast<std::size_t>(order) * static_cast<std::size_t>(ss));
    a.SetCount(upper, order);
  }
  a.Set32(kPendingLeft, p);
  a.b[kNodeDirty] = 1;
  if (AllocateNode(a) != 0) return -1;
  const std::uint32_t q = a.Current();
  EncodeFixed32(upper + ndx::kNodeOwn, q);
  a.Set32(kPendingRight, q);
  a.Swap(0, 1);
  a.b[kNodeDirty] = 1;
  return FlushNode(a);
}

// Places the pending entry on the way up from the end of the path: into
// the node of the top path entry, splitting a full node (its median goes
// on one level up), or into a new root; writes what changed. place: the
// slot in the top entry's node, which buffer 0 holds then, when known
// (-1: read the node and search it).
int PlacePending(Area& a, int place) {
  for (;;) {
    if (a.Depth() == 0) {
      if (AllocateNode(a) != 0) return -1;
      EncodeFixed32(a.Buf(0) + ndx::kNodeLeftmost, a.F32(kPendingLeft));
      a.Set32(kPendingLeft, 0);
      a.Set32(kHeader + ndx::kHeaderRoot, a.Current());
      InsertIntoNode(a, a.Buf(0));
      break;
    }
    const int d = a.Depth() - 1;
    a.SetDepth(d);
    a.SetCurrent(a.PathPos(d));
    if (place < 0 && ReadNode(a) != 0) return -1;
    if (a.Count(a.Buf(0)) >= 2 * a.Order()) {
      if (SplitNode(a) != 0) return -1;
      place = -1;
      continue;
    }
    if (place >= 0)
      PlaceIntoNode(a, a.Buf(0), place);
    else
      InsertIntoNode(a, a.Buf(0));
    break;
  }
  return FlushNode(a);
}

// Deletion, piece by piece. Each returns 0 or a result code.

// An inner key gives way to its successor, the first key of the leaf below
// its right child; the path then ends at that leaf's slot 0, and top is
// the leaf's path entry.
int ReplaceWithSuccessor(Area& a, int& top) {
  const int found = a.PathIndex(top);
  const std::uint32_t inner = a.PathPos(top);
  if (const int rc = Descend(a, false); rc != 0) return rc;
  // Buffer 1 is a spare: it carries the successor's slot.
  Byte* successor = a.Buf(1);
  std::memcpy(successor, a.Slot(a.Buf(0), 0), static_cast<std::size_t>(a.SlotSize()));
  a.SetCurrent(inner);
  if (ReadNode(a) != 0) return kChangeFailed;
  Byte* n = a.Buf(0);
  if (found >= a.Count(n)) return kChangeFailed;
  std::memcpy(a.Slot(n, found), successor, static_cast<std::size_t>(a.KeyLength()) + 4);
  a.b[kNodeDirty] = 1;
  if (FlushNode(a) != 0) return kChangeFailed;
  top = a.Depth() - 1;
  if (ReadPathNode(a, top) != 0) return kChangeFailed;
  a.SetPathIndex(top, 0);
  return kOk;
}

// Removes the slot of path entry top from the leaf in buffer 0.
int RemoveFromLeaf(Area& a, int top) {
  Byte* n = a.Buf(0);
  const int i = a.PathIndex(top), count = a.Count(n);
  if (i < 0 || i >= count) return kChangeFailed;
  std::memmove(a.Slot(n, i), a.Slot(n, i + 1),
               static_cast<std::size_t>(count - i - 1) * static_cast<std::size_t>(a.SlotSize()));
  a.SetCount(n, count - 1);
  return kOk;
}

// A node that has lost a key and its neighbour under one parent: buffer 1
// holds the node, buffer 2 the parent, buffer 0 the sibling; sep is the
// parent slot between left and right.
struct Siblings {
  bool from_right = false;
  int sep = 0;
  Byte* parent = nullptr;
  Byte* node = nullptr;
  Byte* sibling = nullptr;
  Byte* left = nullptr;
  Byte* right = nullptr;
};

// Loads the parent of path entry top and the node's sibling (the right one
// when there is one) around the node in buffer 0.
int LoadSiblings(Area& a, int top, Siblings& s) {
  a.Swap(0, 1);
  a.SetCurrent(a.PathPos(top - 1));
  if (ReadNode(a) != 0) return kChangeFailed;
  a.Swap(0, 2);
  s.parent = a.Buf(2);
  const int j = a.PathIndex(top - 1);
  s.from_right = j + 1 < a.Count(s.parent);
  if (!s.from_right && j < 0) return kChangeFailed;  // a parent without keys
  s.sep = s.from_right ? j + 1 : j;
  a.SetCurrent(a.Child(s.parent, s.from_right ? j + 1 : j - 1));
  if (ReadNode(a) != 0) return kChangeFailed;
  s.sibling = a.Buf(0);
  s.node = a.Buf(1);
  if (a.IsLeaf(s.sibling) != a.IsLeaf(s.node)) return kChangeFailed;
  s.left = s.from_right ? s.node : s.sibling;
  s.right = s.from_right ? s.sibling : s.node;
  return kOk;
}

// Copies the separator's key and value to slot d, with right's leftmost
// child as its right child.
void LowerSeparator(Area& a, Byte* d, const Byte* sslot, Byte* right) {
  const int kl = a.KeyLength();
  std::memcpy(d, sslot, static_cast<std::size_t>(kl) + 4);
  EncodeFixed32(d + kl + 4, a.Node(right).leftmost());
}

// The sibling has a key to spare: it moves through the parent into the
// node. Writes all three.
int Borrow(Area& a, const Siblings& s) {
  const int kl = a.KeyLength(), ss = a.SlotSize();
  Byte* left = s.left;
  Byte* right = s.right;
  Byte* sslot = a.Slot(s.parent, s.sep);
  const int lc = a.Count(left), rcnt = a.Count(right);
  if (s.from_right) {
    // The separator comes down to the end of the node, the sibling's first
    // key goes up.
    LowerSeparator(a, a.Slot(left, lc), sslot, right);
    std::memcpy(sslot, a.Slot(right, 0), static_cast<std::size_t>(kl) + 4);
    EncodeFixed32(right + ndx::kNodeLeftmost, a.Right(right, 0));
    std::memmove(a.Slot(right, 0), a.Slot(right, 1),
                 static_cast<std::size_t>(rcnt - 1) * static_cast<std::size_t>(ss));
  } else {
    std::memmove(a.Slot(right, 1), a.Slot(right, 0),
                 static_cast<std::size_t>(rcnt) * static_cast<std::size_t>(ss));
    LowerSeparator(a, a.Slot(right, 0), sslot, right);
    EncodeFixed32(right + ndx::kNodeLeftmost, a.Right(left, lc - 1));
    std::memcpy(sslot, a.Slot(left, lc - 1), static_cast<std::size_t>(kl) + 4);
  }
  a.SetCount(left, s.from_right ? lc + 1 : lc - 1);
  a.SetCount(right, s.from_right ? rcnt - 1 : rcnt + 1);
  if (WriteBuffer(a, 1) != 0 || WriteBuffer(a, 0) != 0 || WriteBuffer(a, 2) != 0)
    return kChangeFailed;
  return kOk;
}

// Left takes the separator and all of right; right is freed after the
// parent no longer names it. Buffer 0 holds the parent afterwards.
int Merge(Area& a, const Siblings& s) {
  const int ss = a.SlotSize();
  Byte* sslot = a.Slot(s.parent, s.sep);
  const int lc = a.Count(s.left), rcnt = a.Count(s.right);
  LowerSeparator(a, a.Slot(s.left, lc), sslot, s.right);
  std::memcpy(a.Slot(s.left, lc + 1), a.Slot(s.right, 0),
              static_cast<std::size_t>(rcnt) * static_cast<std::size_t>(ss));
  a.SetCount(s.left, lc + 1 + rcnt);
  const int pc = a.Count(s.parent);
  std::memmove(sslot, a.Slot(s.parent, s.sep + 1),
               static_cast<std::size_t>(pc - s.sep - 1) * static_cast<std::size_t>(ss));
  a.SetCount(s.parent, pc - 1);
  const int left_buf = s.from_right ? 1 : 0, right_buf = s.from_right ? 0 : 1;
  if (WriteBuffer(a, left_buf) != 0 || WriteBuffer(a, 2) != 0) return kChangeFailed;
  if (right_buf != 0) a.Swap(0, right_buf);
  if (FreeNode(a) != 0) return kChangeFailed;
  a.Swap(0, 2);  // the parent is the node to look at next
  return kOk;
}

// Writes the root in buffer 0; a root left without keys gives way to its
// leftmost child (0 when it was a leaf) and is freed.
int FinishAtRoot(Area& a) {
  Byte* x = a.Buf(0);
  if (a.Count(x) == 0) {
    a.Set32(kHeader + ndx::kHeaderRoot, a.Node(x).leftmost());
    return FreeNode(a) != 0 ? kChangeFailed : kOk;
  }
  return WriteBuffer(a, 0) != 0 ? kChangeFailed : kOk;
}

// Climbs while a node holds too few keys. Buffer 0 holds the changed node
// of path entry top, not yet written.
int Rebalance(Area& a, int top) {
  for (;; --top) {
    if (top == 0) return FinishAtRoot(a);
    if (a.Count(a.Buf(0)) >= a.Order()) return WriteBuffer(a, 0) != 0 ? kChangeFailed : kOk;
    Siblings s;
    if (const int rc = LoadSiblings(a, top, s); rc != kOk) return rc;
    if (a.Count(s.sibling) > a.Order()) return Borrow(a, s);
    if (const int rc = Merge(a, s); rc != kOk) return rc;
  }
}

}  // namespace

std::int16_t BtreeInsert(std::string_view key, WorkWord* work_area, std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return kBadIndex;
  LoadKey(a, key, ' ', key.size());
  std::int32_t stored = 0;
  const int rc = SearchPath(a, stored);
  a.b[kLastMissed] = rc == kNotFound;
  if (rc == 0) {
    value = stored;
    return kDuplicate;
  }
  if (rc != kNotFound) return static_cast<std::int16_t>(rc);
  a.Set32(kPendingValue, static_cast<std::uint32_t>(value));
  a.Set32(kPendingRight, 0);
  a.Set32(kPendingLeft, 0);
  // Buffer 0 still holds the leaf the search ended on, unchanged, and the
  // search's slot is where the key goes.
  int place = -1;
  if (const int d = a.Depth() - 1;
      d >= 0 && DecodeFixed32(a.Buf(0) + ndx::kNodeOwn) == a.PathPos(d))
    place = a.PathIndex(d) + 1;
  if (PlacePending(a, place) != 0) return kChangeFailed;
  a.SetDepth(0);  // the path no longer describes the tree
  return 0;
}

std::int16_t BtreeDelete(std::string_view key, WorkWord* work_area, std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return kBadIndex;
  LoadKey(a, key, ' ', key.size());
  int rc = SearchPath(a, value);
  a.b[kLastMissed] = 0;
  if (rc != kOk) return static_cast<std::int16_t>(rc);
  int top = a.Depth() - 1;
  if (!a.IsLeaf(a.Buf(0)) && (rc = ReplaceWithSuccessor(a, top)) != kOk)
    return static_cast<std::int16_t>(rc);
  if ((rc = RemoveFromLeaf(a, top)) != kOk || (rc = Rebalance(a, top)) != kOk)
    return static_cast<std::int16_t>(rc);
  a.SetDepth(0);
  return kOk;
}

}  // namespace morv
