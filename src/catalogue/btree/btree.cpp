// Disk B-tree of fixed-length keys ("MORV.NDX").
//
// FILE FORMAT. All integers little-endian. A position is an unsigned 32-bit
// byte offset from the start of the file; position 0 means "no node" (the
// header lies there).
//
//   Header, 16 bytes at position 0:
//     0  4  next free position: where the next appended node goes (16 in a
//           new file); the file length equals it
//     4  4  root position, 0 while the tree is empty
//     8  4  free-list head, 0 when no node is free
//    12  2  key length (unsigned)
//    14  2  order (unsigned); a node holds at most 2 x order keys
//
//   Node, node size = 10 + 2 x order x (key length + 8) bytes (810 for key
//   length 12 and order 20), at positions 16 + k x node size:
//     0  4  own position
//     4  4  leftmost child: the subtree of keys below slot 0's key; 0 in a
//           leaf. In a free node: the next free node (0 ends the list)
//     8  2  key count, 0 to 2 x order
//    10     slots, slot i at 10 + i x (key length + 8):
//             0            key length  key, raw bytes
//             key length   4           value (signed 32-bit)
//             key length+4 4           right child: keys above this key and
//                                      below the next slot's key; 0 in a leaf
//
//   Keys compare as unsigned bytes over the full key length. Slots 0 to
//   count - 1 are strictly ascending and no key occurs twice in the tree.
//   Slot bytes beyond the count are not significant. Every node but the root
//   holds order to 2 x order keys; all leaves lie at one depth; an inner node
//   has non-zero children everywhere. Free nodes are chained through their
//   leftmost-child fields from the free-list head; allocation takes them
//   first. Nodes are never given back to the file system.
//
// WORK AREA. Every piece of state of one open index lives in the caller's
// array of 16-bit words, used here as bytes. The fixed fields take 136 bytes:
//
//     0  1  reserved: 0, or 'R' in a work area opened read-only
//     1 65  file name, zero-terminated, cut to 64 characters (the full name
//           is the one opened)
//    66  2  file handle (0xFFFF: not open)
//    68  2  node size
//    70  2  height factor: size of the path stack
//    72  4  pending value          76  4  pending left
//    80  4  pending right          84  2  path depth
//    86  2  search low             88  2  search high
//    90  4  current position       94  2  significant length
//    96  8  scratch words
//   104 12  buffer references: byte offsets inside the work area of the key
//           buffer, the path stack and node buffers 0 to 3
//   116  1  last search missed    117  1  previous flag
//   118  1  header dirty          119  1  node dirty
//   120 16  header mirror, laid out as in the file
//   136     key buffer (key length), path stack (height factor x 6: position
//           4, slot index 2 signed), node buffers 0 to 3 (node size each)
//
// Buffer 0 is the current node: every read lands in it, every node write
// comes from it. Buffers 1 and 2 are spares exchanged with it by swapping
// references. Buffer 3 caches the root as this run last wrote it.
//
// Nothing read from the file is trusted: other programs write this format.
// A node whose own position differs from where it was read, whose key count
// exceeds 2 x order, or whose children lie off the node grid or beyond the
// next free position fails the read; the height factor bounds every descent,
// so a cycle between nodes ends with a code instead of a hang.
#include "catalogue/btree/btree.h"

#include <cstring>

#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

using Byte = std::uint8_t;

// Fixed field offsets.
constexpr int kReserved = 0;
constexpr int kFileName = 1;
constexpr int kHandle = 66;
constexpr int kNodeSize = 68;
constexpr int kHeight = 70;
constexpr int kPendingValue = 72;
constexpr int kPendingLeft = 76;
constexpr int kPendingRight = 80;
constexpr int kPathDepth = 84;
constexpr int kSearchLow = 86;
constexpr int kSearchHigh = 88;
constexpr int kCurrent = 90;
constexpr int kSigLength = 94;
constexpr int kScratch = 96;  // 8 bytes, unused by these routines
constexpr int kRefKey = 104;
constexpr int kRefPath = 106;
constexpr int kRefBuf0 = 108;  // buffers 0 to 3 at 108, 110, 112, 114
constexpr int kLastMissed = 116;
constexpr int kPrevFlag = 117;
constexpr int kHeaderDirty = 118;
constexpr int kNodeDirty = 119;
constexpr int kHeader = 120;
constexpr int kFixedBytes = 136;
static_assert(kScratch + 8 == kRefKey && kHeader + 16 == kFixedBytes,
              "the fixed fields lie back to back");

// Header fields (offsets inside the header mirror and the file).
constexpr int kHNextFree = 0;
constexpr int kHRoot = 4;
constexpr int kHFreeHead = 8;
constexpr int kHKeyLength = 12;
constexpr int kHOrder = 14;
constexpr int kHeaderBytes = 16;

// Node fields.
constexpr int kNOwn = 0;
constexpr int kNLeft = 4;
constexpr int kNCount = 8;
constexpr int kNSlots = 10;

constexpr std::uint16_t kNoHandle = 0xFFFF;
// In the reserved byte of a work area opened by BtreeOpenReadOnly.
constexpr Byte kReadOnlyMark = 'R';

std::uint16_t Get16(const Byte* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Get32(const Byte* p) {
  return static_cast<std::uint32_t>(p[0]) |
         (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) |
         (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(Byte* p, std::uint32_t v) {
  p[0] = static_cast<Byte>(v);
  p[1] = static_cast<Byte>(v >> 8);
}
void Put32(Byte* p, std::uint32_t v) {
  p[0] = static_cast<Byte>(v);
  p[1] = static_cast<Byte>(v >> 8);
  p[2] = static_cast<Byte>(v >> 16);
  p[3] = static_cast<Byte>(v >> 24);
}

// A view of one work area: accessors over its bytes.
struct Area {
  Byte* b;

  std::uint32_t F16(int off) const { return Get16(b + off); }
  std::uint32_t F32(int off) const { return Get32(b + off); }
  void Set16(int off, std::uint32_t v) { Put16(b + off, v); }
  void Set32(int off, std::uint32_t v) { Put32(b + off, v); }

  int KeyLength() const { return static_cast<int>(F16(kHeader + kHKeyLength)); }
  int Order() const { return static_cast<int>(F16(kHeader + kHOrder)); }
  int NodeSize() const { return static_cast<int>(F16(kNodeSize)); }
  int Height() const { return static_cast<int>(F16(kHeight)); }
  int SlotSize() const { return KeyLength() + 8; }
  std::uint32_t Root() const { return F32(kHeader + kHRoot); }
  std::uint32_t NextFree() const { return F32(kHeader + kHNextFree); }
  std::uint32_t FreeHead() const { return F32(kHeader + kHFreeHead); }
  std::uint32_t Current() const { return F32(kCurrent); }
  void SetCurrent(std::uint32_t p) { Set32(kCurrent, p); }

  Byte* Buf(int i) const { return b + F16(kRefBuf0 + 2 * i); }
  Byte* KeyBuf() const { return b + F16(kRefKey); }
  Byte* PathEntry(int i) const { return b + F16(kRefPath) + 6 * i; }
  int Depth() const { return static_cast<int>(F16(kPathDepth)); }
  void SetDepth(int d) { Set16(kPathDepth, static_cast<std::uint32_t>(d)); }
  std::uint32_t PathPos(int i) const { return Get32(PathEntry(i)); }
  int PathIndex(int i) const {
    return static_cast<std::int16_t>(Get16(PathEntry(i) + 4));
  }
  void SetPath(int i, std::uint32_t pos, int index) {
    Put32(PathEntry(i), pos);
    Put16(PathEntry(i) + 4, static_cast<std::uint32_t>(index));
  }
  void SetPathIndex(int i, int index) {
    Put16(PathEntry(i) + 4, static_cast<std::uint32_t>(index));
  }
  void Swap(int i, int j) {
    std::uint32_t a = F16(kRefBuf0 + 2 * i), c = F16(kRefBuf0 + 2 * j);
    Set16(kRefBuf0 + 2 * i, c);
    Set16(kRefBuf0 + 2 * j, a);
  }
  // The index's handle, which the work area owns.
  DosFile File() const {
    std::uint32_t h = F16(kHandle);
    return DosFile::Borrow(h == kNoHandle ? -1 : static_cast<int>(h));
  }
  bool IsOpen() const { return NodeSize() != 0 && F16(kHandle) != kNoHandle; }

  // Node field access on a buffer.
  Byte* Slot(Byte* n, int i) const { return n + kNSlots + i * SlotSize(); }
  int Count(const Byte* n) const { return Get16(n + kNCount); }
  void SetCount(Byte* n, int c) { Put16(n + kNCount, static_cast<std::uint32_t>(c)); }
  std::uint32_t Value(Byte* n, int i) const { return Get32(Slot(n, i) + KeyLength()); }
  std::uint32_t Right(Byte* n, int i) const { return Get32(Slot(n, i) + KeyLength() + 4); }
  void SetRight(Byte* n, int i, std::uint32_t p) { Put32(Slot(n, i) + KeyLength() + 4, p); }
  std::uint32_t Child(Byte* n, int i) const {
    return i < 0 ? Get32(n + kNLeft) : Right(n, i);
  }
  bool IsLeaf(const Byte* n) const { return Get32(n + kNLeft) == 0; }
};

Area View(WorkWord* w) { return Area{reinterpret_cast<Byte*>(w)}; }

int Compare(const Area& a, const Byte* x, const Byte* y) {
  return std::memcmp(x, y, static_cast<std::size_t>(a.KeyLength()));
}

// True when p is a node position this file can hold: on the grid and wholly
// below the next free position.
bool OnGrid(const Area& a, std::uint32_t p) {
  const std::uint64_t ns = static_cast<std::uint64_t>(a.NodeSize());
  return p >= kHeaderBytes && (p - kHeaderBytes) % ns == 0 &&
         p + ns <= a.NextFree();
}

// What a read expects to find.
enum NodeKind { kTreeNode, kFreeNode };

// True when the node image n, read at pos, is a node this file can hold.
bool ValidNode(const Area& a, Byte* n, std::uint32_t pos, NodeKind kind) {
  if (Get32(n + kNOwn) != pos) return false;
  if (kind == kFreeNode) {
    const std::uint32_t next = Get32(n + kNLeft);
    return next == 0 || OnGrid(a, next);
  }
  const int count = a.Count(n);
  if (count > 2 * a.Order()) return false;
  const bool leaf = a.IsLeaf(n);
  for (int i = -1; i < count; ++i) {
    const std::uint32_t c = a.Child(n, i);
    if (leaf ? c != 0 : (!OnGrid(a, c) || c == pos)) return false;
  }
  return true;
}

// A work area opened read-only follows a build run that may append nodes
// meanwhile: it takes the next free position from the file again. False
// when it did not grow.
bool RefreshNextFree(Area& a) {
  if (a.b[kReserved] != kReadOnlyMark) return false;
  Byte h[kHeaderBytes];
  std::size_t got = 0;
  DosFile f = a.File();
  if (DosReadAt(f, 0, h, kHeaderBytes, got) != 0 || got != kHeaderBytes) return false;
  const std::uint32_t next = Get32(h + kHNextFree);
  if (next <= a.NextFree() ||
      (next - kHeaderBytes) % static_cast<std::uint32_t>(a.NodeSize()) != 0)
    return false;
  a.Set32(kHeader + kHNextFree, next);
  return true;
}

// Loads the node at the current position into buffer 0; the root comes from
// the cache when this run wrote it. 0, or non-zero when the node cannot be
// read or is not a valid node.
int ReadNode(Area& a, NodeKind kind = kTreeNode) {
  const std::uint32_t pos = a.Current();
  Byte* n = a.Buf(0);
  const int ns = a.NodeSize();
  // A free node is always read from the file, never from the root cache.
  if (kind == kTreeNode && pos != 0 && pos == a.Root() &&
      Get32(a.Buf(3) + kNOwn) == pos) {
    std::memcpy(n, a.Buf(3), static_cast<std::size_t>(ns));
    return 0;
  }
  for (int attempt = 0;; ++attempt) {
    if (OnGrid(a, pos)) {
      DosFile f = a.File();
      std::size_t got = 0;
      if (DosReadAt(f, pos, n, static_cast<std::size_t>(ns), got) == 0 &&
          got == static_cast<std::size_t>(ns) && ValidNode(a, n, pos, kind))
        return 0;
    }
    Put32(n + kNOwn, 0);  // the buffer holds no node now
    if (attempt > 0 || !RefreshNextFree(a)) return -1;
  }
}

// Writes back what is dirty: buffer 0 at its own position, then the header.
// The root cache takes the node when it is the root, or when the cache holds
// that position (a former root written as a free node must not stay cached
// in its old form), once the write has succeeded.
int FlushNode(Area& a) {
  DosFile f = a.File();
  if (a.b[kNodeDirty]) {
    a.b[kNodeDirty] = 0;
    Byte* n = a.Buf(0);
    const std::uint32_t own = Get32(n + kNOwn);
    const auto ns = static_cast<std::size_t>(a.NodeSize());
    const bool cached = own == a.Root() || own == Get32(a.Buf(3) + kNOwn);
    if (DosWriteAt(f, own, n, ns) != 0) {
      // The cache must never hold what the file does not.
      if (own == Get32(a.Buf(3) + kNOwn)) Put32(a.Buf(3) + kNOwn, 0);
      return -1;
    }
    if (cached) std::memcpy(a.Buf(3), n, ns);
  }
  if (a.b[kHeaderDirty]) {
    a.b[kHeaderDirty] = 0;
    if (DosWriteAt(f, 0, a.b + kHeader, kHeaderBytes) != 0) return -1;
  }
  return 0;
}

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
    a.Set32(kHeader + kHFreeHead, Get32(a.Buf(0) + kNLeft));
  } else {
    const std::uint64_t next =
        static_cast<std::uint64_t>(a.NextFree()) + static_cast<std::uint64_t>(a.NodeSize());
    if (next > 0xFFFFFFFFull) return -1;  // 32-bit positions are used up
    a.SetCurrent(a.NextFree());
    a.Set32(kHeader + kHNextFree, static_cast<std::uint32_t>(next));
  }
  Byte* n = a.Buf(0);
  Put32(n + kNOwn, a.Current());
  Put32(n + kNLeft, 0);
  a.SetCount(n, 0);
  a.b[kHeaderDirty] = 1;
  a.b[kNodeDirty] = 1;
  return 0;
}

// Puts the node in buffer 0 on the free list and writes it and the header.
int FreeNode(Area& a) {
  Byte* n = a.Buf(0);
  Put32(n + kNLeft, a.FreeHead());
  a.Set32(kHeader + kHFreeHead, Get32(n + kNOwn));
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

// Binary search of the key buffer in node n. Returns true when found; index
// is the matching slot, else the greatest smaller slot (-1 for none).
bool NodeSearch(Area& a, Byte* n, int& index) {
  const Byte* key = a.KeyBuf();
  int low = 0, high = a.Count(n) - 1;
  bool found = false;
  if (high < 0) {
    index = -1;
  } else if (Compare(a, key, a.Slot(n, high)) == 0) {
    index = high;
    found = true;
  } else if (Compare(a, key, a.Slot(n, 0)) == 0) {
    index = 0;
    found = true;
  } else {
    while (low <= high) {
      const int middle = (low + high) / 2;
      const int c = Compare(a, key, a.Slot(n, middle));
      if (c == 0) {
        index = middle;
        found = true;
        break;
      }
      if (c < 0) high = middle - 1; else low = middle + 1;
    }
    if (!found) index = high;
  }
  a.Set16(kSearchLow, static_cast<std::uint32_t>(low));
  a.Set16(kSearchHigh, static_cast<std::uint32_t>(high));
  return found;
}

// Fills the key buffer: pad over the whole key length, then at most limit
// bytes of key over its start.
void LoadKey(Area& a, std::string_view key, Byte pad, std::size_t limit) {
  const auto kl = static_cast<std::size_t>(a.KeyLength());
  std::size_t n = key.size();
  if (n > limit) n = limit;
  if (n > kl) n = kl;
  std::memset(a.KeyBuf(), pad, kl);
  if (n != 0) std::memcpy(a.KeyBuf(), key.data(), n);
  a.Set16(kSigLength, static_cast<std::uint32_t>(n));
}

// Search from the root for the key buffer, recording the path. 0 found
// (value set), 1 not found, 4 read failure, 7 path as long as the height
// factor.
int SearchPath(Area& a, std::int32_t& value) {
  a.SetDepth(0);
  a.SetCurrent(a.Root());
  for (;;) {
    if (a.Current() == 0) return 1;
    if (ReadNode(a) != 0) return 4;
    const int depth = a.Depth() + 1;
    a.SetDepth(depth);
    if (depth >= a.Height()) return 7;
    Byte* n = a.Buf(0);
    int index = -1;
    const bool found = NodeSearch(a, n, index);
    a.SetPath(depth - 1, a.Current(), index);
    if (found) {
      value = static_cast<std::int32_t>(a.Value(n, index));
      return 0;
    }
    a.SetCurrent(a.Child(n, index));
  }
}

// Places the key buffer with the pending value and right child into node n,
// which has room for one more slot.
void InsertIntoNode(Area& a, Byte* n) {
  int index = -1;
  NodeSearch(a, n, index);
  const int p = index + 1, count = a.Count(n), ss = a.SlotSize();
  std::memmove(a.Slot(n, p + 1), a.Slot(n, p),
               static_cast<std::size_t>((count - p) * ss));
  a.SetCount(n, count + 1);
  Byte* s = a.Slot(n, p);
  std::memcpy(s, a.KeyBuf(), static_cast<std::size_t>(a.KeyLength()));
  Put32(s + a.KeyLength(), a.F32(kPendingValue));
  Put32(s + a.KeyLength() + 4, a.F32(kPendingRight));
  if (n == a.Buf(0)) a.b[kNodeDirty] = 1;
}

// Splits the full node in buffer 0 around the pending entry; leaves the
// median as the pending entry, writes both halves and the header.
int SplitNode(Area& a) {
  const int order = a.Order(), ss = a.SlotSize(), kl = a.KeyLength();
  const auto ns = static_cast<std::size_t>(a.NodeSize());
  Byte* lower = a.Buf(0);
  Byte* upper = a.Buf(1);
  const std::uint32_t p = Get32(lower + kNOwn);
  std::memcpy(upper, lower, ns);
  a.SetCount(lower, order);
  a.SetCount(upper, order);
  std::memmove(a.Slot(upper, 0), a.Slot(upper, order),
               static_cast<std::size_t>(order * ss));
  Byte* median;
  if (Compare(a, a.KeyBuf(), a.Slot(lower, order - 1)) < 0) {
    InsertIntoNode(a, lower);
    median = a.Slot(lower, order);
    a.SetCount(lower, order);
    std::memcpy(a.KeyBuf(), median, static_cast<std::size_t>(kl));
    a.Set32(kPendingValue, Get32(median + kl));
    Put32(upper + kNLeft, Get32(median + kl + 4));
  } else {
    InsertIntoNode(a, upper);
    median = a.Slot(upper, 0);
    std::memcpy(a.KeyBuf(), median, static_cast<std::size_t>(kl));
    a.Set32(kPendingValue, Get32(median + kl));
    Put32(upper + kNLeft, Get32(median + kl + 4));
    std::memmove(a.Slot(upper, 0), a.Slot(upper, 1),
                 static_cast<std::size_t>(order * ss));
    a.SetCount(upper, order);
  }
  a.Set32(kPendingLeft, p);
  a.b[kNodeDirty] = 1;
  if (AllocateNode(a) != 0) return -1;
  const std::uint32_t q = a.Current();
  Put32(upper + kNOwn, q);
  a.Set32(kPendingRight, q);
  a.Swap(0, 1);
  a.b[kNodeDirty] = 1;
  return FlushNode(a);
}

// The key at the top of the path stack, copied out.
void TakeKey(Area& a, std::string& key, std::int32_t& value) {
  Byte* n = a.Buf(0);
  const int i = a.PathIndex(a.Depth() - 1);
  key.assign(reinterpret_cast<const char*>(a.Slot(n, i)),
             static_cast<std::size_t>(a.KeyLength()));
  value = static_cast<std::int32_t>(a.Value(n, i));
}

// Reads the node of path entry i into buffer 0. 0, 4 on failure.
int ReadPathNode(Area& a, int i) {
  a.SetCurrent(a.PathPos(i));
  return ReadNode(a) == 0 ? 0 : 4;
}

// Descends from the child chosen in the top path entry to its leftmost
// or rightmost key's leaf, leaving the path at that key.
int Descend(Area& a, bool rightmost) {
  for (;;) {
    const int top = a.Depth() - 1;
    Byte* n = a.Buf(0);
    const std::uint32_t c = a.Child(n, a.PathIndex(top));
    if (top + 2 >= a.Height()) return 7;
    a.SetCurrent(c);
    if (ReadNode(a) != 0) return 4;
    n = a.Buf(0);
    const int count = a.Count(n);
    if (count == 0) return 4;  // only the root may be empty
    a.SetDepth(top + 2);
    if (a.IsLeaf(n)) {
      a.SetPath(top + 1, c, rightmost ? count - 1 : 0);
      return 0;
    }
    a.SetPath(top + 1, c, rightmost ? count - 1 : -1);
  }
}

// Reads the node of the top path entry into buffer 0; i = its slot index.
// 0; 1 when the path is empty; 4 when the node cannot be read or the index
// does not fit it.
int ReadTop(Area& a, int& i) {
  const int depth = a.Depth();
  if (depth == 0) return 1;
  if (int rc = ReadPathNode(a, depth - 1); rc != 0) return rc;
  i = a.PathIndex(depth - 1);
  return i < -1 || i >= a.Count(a.Buf(0)) ? 4 : 0;
}

// Moves the path to the next key. 0 (buffer 0 holds its node), 1 after the
// last key (the path stays where it was), 4, 7.
int StepNext(Area& a) {
  int i = 0;
  if (int rc = ReadTop(a, i); rc != 0) return rc;
  const int depth = a.Depth();
  Byte* n = a.Buf(0);
  if (!a.IsLeaf(n) && !a.b[kLastMissed]) return Descend(a, false);
  if (i + 1 < a.Count(n)) {
    a.SetPathIndex(depth - 1, i + 1);
    return 0;
  }
  for (int d = depth - 1; d > 0; --d) {
    if (int rc = ReadPathNode(a, d - 1); rc != 0) return rc;
    n = a.Buf(0);
    const int j = a.PathIndex(d - 1);
    if (j < -1 || j >= a.Count(n)) return 4;
    if (j + 1 < a.Count(n)) {
      a.SetPathIndex(d - 1, j + 1);
      a.SetDepth(d);
      return 0;
    }
  }
  return 1;
}

// Moves the path to the previous key; after a missed search the first step
// lands on the greatest smaller key.
int StepPrevious(Area& a) {
  int i = 0;
  if (int rc = ReadTop(a, i); rc != 0) return rc;
  const int depth = a.Depth();
  Byte* n = a.Buf(0);
  const bool missed = a.b[kLastMissed] != 0;
  if (missed && i >= 0) return 0;  // the greatest smaller key is slot i
  if (!missed && !a.IsLeaf(n)) {
    a.SetPathIndex(depth - 1, i - 1);
    return Descend(a, true);
  }
  if (!missed && i - 1 >= 0) {
    a.SetPathIndex(depth - 1, i - 1);
    return 0;
  }
  for (int d = depth - 1; d > 0; --d) {
    const int j = a.PathIndex(d - 1);
    if (j >= 0) {
      if (int rc = ReadPathNode(a, d - 1); rc != 0) return rc;
      if (j >= a.Count(a.Buf(0))) return 4;
      a.SetDepth(d);
      return 0;
    }
  }
  return 1;
}

bool PrefixMatches(Area& a) {
  Byte* n = a.Buf(0);
  const int i = a.PathIndex(a.Depth() - 1);
  return std::memcmp(a.Slot(n, i), a.KeyBuf(), a.F16(kSigLength)) == 0;
}

// The traversals: moves the path one key on with step and copies that key
// out; with prefix, 1 as soon as the key no longer begins with the
// significant bytes of the last search.
std::int16_t TakeStep(WorkWord* work_area, int (*step)(Area&), bool prefix,
                      std::string& key, std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return 4;
  const int rc = step(a);
  if (rc != 0) return static_cast<std::int16_t>(rc);
  a.b[kLastMissed] = 0;
  if (prefix && !PrefixMatches(a)) return 1;
  TakeKey(a, key, value);
  return 0;
}

// Opens (or, when allowed, creates) the file and prepares the work area.
std::int16_t OpenIndex(std::string_view file_name, std::int16_t key_length,
                       std::int16_t order, std::int16_t height_factor,
                       WorkWord* work_area, bool read_only,
                       bool may_create = true) {
  if (work_area == nullptr) return 4;
  // The work area is laid out with 16-bit offsets: parameters whose work
  // area would reach 64 KiB are refused.
  const long ns = 10L + 2L * order * (key_length + 8L);
  const long total = kFixedBytes + key_length + 6L * height_factor + 4L * ns;
  if (key_length < 1 || order < 1 || height_factor < 2 || total >= 65536) return 4;
  Area a = View(work_area);
  std::memset(a.b, 0, kFixedBytes);
  a.Set16(kHandle, kNoHandle);
  a.Set16(kHeight, static_cast<std::uint32_t>(height_factor));
  a.Set16(kHeader + kHOrder, static_cast<std::uint32_t>(order));
  a.Set16(kHeader + kHKeyLength, static_cast<std::uint32_t>(key_length));
  a.Set16(kNodeSize, static_cast<std::uint32_t>(ns));
  std::uint32_t off = kFixedBytes;
  a.Set16(kRefKey, off);
  off += static_cast<std::uint32_t>(key_length);
  a.Set16(kRefPath, off);
  off += 6u * static_cast<std::uint32_t>(height_factor);
  for (int i = 0; i < 4; ++i) {
    a.Set16(kRefBuf0 + 2 * i, off);
    Put32(a.b + off + kNOwn, 0);
    off += static_cast<std::uint32_t>(ns);
  }

  DosFile f;
  const int share = DosVersion() >= 300 ? kShareDenyNone : kSharePlain;
  int rc = DosOpen(file_name, read_only ? kAccessRead : kAccessReadWrite,
                   share, f);
  // The name field holds the name cut to 64 characters; the full name was
  // the one opened.
  const std::size_t nl = file_name.size() < 64 ? file_name.size() : 64;
  std::memcpy(a.b + kFileName, file_name.data(), nl);
  a.b[kFileName + nl] = 0;
  if (rc == 0) {
    if (f.fd < 0 || f.fd >= kNoHandle) {
      DosClose(f);
      return 3;
    }
    Byte h[kHeaderBytes];
    std::size_t got = 0;
    rc = DosReadAt(f, 0, h, kHeaderBytes, got);
    bool ok = rc == 0 && got == kHeaderBytes &&
              Get16(h + kHKeyLength) == static_cast<std::uint32_t>(key_length) &&
              Get16(h + kHOrder) == static_cast<std::uint32_t>(order);
    if (ok) {
      std::memcpy(a.b + kHeader, h, kHeaderBytes);
      const std::uint32_t next = a.NextFree();
      ok = next >= kHeaderBytes &&
           (next - kHeaderBytes) % static_cast<std::uint32_t>(ns) == 0 &&
           (a.Root() == 0 || OnGrid(a, a.Root())) &&
           (a.FreeHead() == 0 || OnGrid(a, a.FreeHead()));
    }
    if (!ok) {
      DosClose(f);
      std::memset(a.b + kHeader, 0, kHeaderBytes);
      return 4;
    }
    a.Set16(kHandle, static_cast<std::uint32_t>(f.Release()));
    if (read_only) a.b[kReserved] = kReadOnlyMark;
    return 0;
  }
  // Only a file that is not there is created: one that exists but cannot be
  // opened (no permission, a directory) must not be emptied.
  if (read_only || !may_create || rc != kErrFileNotFound) return 3;
  // Created only if still absent: a run starting at the same moment may
  // have made it (and written its header) since the open above.
  rc = DosCreateNew(file_name, kSharePlain, f);
  if (rc == kErrFileExists) {
    return OpenIndex(file_name, key_length, order, height_factor, work_area,
                     read_only, false);
  }
  if (rc != 0) return 3;
  if (f.fd < 0 || f.fd >= kNoHandle) {
    DosClose(f);
    return 3;
  }
  a.Set16(kHandle, static_cast<std::uint32_t>(f.Release()));
  a.Set32(kHeader + kHNextFree, kHeaderBytes);
  a.b[kHeaderDirty] = 1;
  if (FlushNode(a) != 0) return 5;
  return 0;
}

}  // namespace

std::int16_t BtreeSize(std::int16_t key_length, std::int16_t order,
                       std::int16_t height_factor) {
  const auto ns = static_cast<std::uint16_t>(10 + 2 * order * (key_length + 8));
  const auto bytes = static_cast<std::uint16_t>(136 + key_length + 6 * height_factor +
                                                4 * ns + 1);
  return static_cast<std::int16_t>(bytes / 2);
}

std::int16_t BtreeOpen(std::string_view file_name, std::int16_t key_length,
                       std::int16_t order, std::int16_t height_factor,
                       WorkWord* work_area) {
  return OpenIndex(file_name, key_length, order, height_factor, work_area, false);
}

std::int16_t BtreeOpenReadOnly(std::string_view file_name,
                               std::int16_t key_length, std::int16_t order,
                               std::int16_t height_factor,
                               WorkWord* work_area) {
  return OpenIndex(file_name, key_length, order, height_factor, work_area, true);
}

std::int16_t BtreeClose(WorkWord* work_area) {
  if (work_area == nullptr) return -1;
  Area a = View(work_area);
  if (!a.IsOpen()) return -1;
  DosFile f = a.File();
  a.Set16(kHandle, kNoHandle);
  return DosClose(f) == 0 ? 0 : -1;
}

std::int16_t BtreeInsert(std::string_view key, WorkWord* work_area,
                         std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return 4;
  LoadKey(a, key, ' ', key.size());
  std::int32_t stored = 0;
  const int rc = SearchPath(a, stored);
  a.b[kLastMissed] = rc == 1;
  if (rc == 0) {
    value = stored;
    return 2;
  }
  if (rc != 1) return static_cast<std::int16_t>(rc);
  a.Set32(kPendingValue, static_cast<std::uint32_t>(value));
  a.Set32(kPendingRight, 0);
  a.Set32(kPendingLeft, 0);
  bool first = true;
  for (;;) {
    if (a.Depth() == 0) {
      if (AllocateNode(a) != 0) return 6;
      Put32(a.Buf(0) + kNLeft, a.F32(kPendingLeft));
      a.Set32(kPendingLeft, 0);
      a.Set32(kHeader + kHRoot, a.Current());
    } else {
      const int d = a.Depth() - 1;
      a.SetDepth(d);
      a.SetCurrent(a.PathPos(d));
      // Buffer 0 still holds the leaf the search ended on, unchanged.
      const bool held = first && Get32(a.Buf(0) + kNOwn) == a.Current();
      if (!held && ReadNode(a) != 0) return 6;
      first = false;
      if (a.Count(a.Buf(0)) >= 2 * a.Order()) {
        if (SplitNode(a) != 0) return 6;
        continue;
      }
    }
    InsertIntoNode(a, a.Buf(0));
    if (FlushNode(a) != 0) return 6;
    a.SetDepth(0);  // the path no longer describes the tree
    return 0;
  }
}

std::int16_t BtreeFind(std::string_view key, WorkWord* work_area,
                       std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return 4;
  LoadKey(a, key, ' ', key.size());
  const int rc = SearchPath(a, value);
  a.b[kLastMissed] = rc == 1;
  return static_cast<std::int16_t>(rc);
}

std::int16_t BtreeFindPrefix(std::int16_t prefix_length, std::string& key,
                             WorkWord* work_area, std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return 4;
  LoadKey(a, key, 0, prefix_length < 0 ? 0 : static_cast<std::size_t>(prefix_length));
  std::int32_t stored = 0;
  int rc = SearchPath(a, stored);
  if (rc == 1) {
    a.b[kLastMissed] = 1;
    rc = StepNext(a);
  }
  a.b[kLastMissed] = 0;
  if (rc != 0) return static_cast<std::int16_t>(rc);
  if (!PrefixMatches(a)) return 1;
  TakeKey(a, key, value);
  return 0;
}

std::int16_t BtreeNext(std::string& key, WorkWord* work_area,
                       std::int32_t& value) {
  return TakeStep(work_area, StepNext, false, key, value);
}

std::int16_t BtreePrevious(std::string& key, WorkWord* work_area,
                           std::int32_t& value) {
  const std::int16_t rc = TakeStep(work_area, StepPrevious, false, key, value);
  if (rc == 0) View(work_area).b[kPrevFlag] = 1;
  return rc;
}

std::int16_t BtreeNextPrefix(std::string& key, WorkWord* work_area,
                             std::int32_t& value) {
  return TakeStep(work_area, StepNext, true, key, value);
}

std::int16_t BtreeDelete(std::string_view key, WorkWord* work_area,
                         std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return 4;
  LoadKey(a, key, ' ', key.size());
  int rc = SearchPath(a, value);
  a.b[kLastMissed] = 0;
  if (rc != 0) return static_cast<std::int16_t>(rc);
  const int kl = a.KeyLength(), ss = a.SlotSize(), order = a.Order();
  int top = a.Depth() - 1;
  const int found = a.PathIndex(top);
  if (!a.IsLeaf(a.Buf(0))) {
    // An inner key gives way to its successor, the first key of the leaf
    // below its right child.
    const std::uint32_t inner = a.PathPos(top);
    if ((rc = Descend(a, false)) != 0) return static_cast<std::int16_t>(rc);
    // Buffer 1 is a spare: it carries the successor's slot.
    Byte* successor = a.Buf(1);
    std::memcpy(successor, a.Slot(a.Buf(0), 0), static_cast<std::size_t>(ss));
    a.SetCurrent(inner);
    if (ReadNode(a) != 0) return 6;
    Byte* n = a.Buf(0);
    if (found >= a.Count(n)) return 6;
    std::memcpy(a.Slot(n, found), successor, static_cast<std::size_t>(kl + 4));
    a.b[kNodeDirty] = 1;
    if (FlushNode(a) != 0) return 6;
    top = a.Depth() - 1;
    if (ReadPathNode(a, top) != 0) return 6;
    a.SetPathIndex(top, 0);
  }
  // Remove the slot from the leaf in buffer 0.
  {
    Byte* n = a.Buf(0);
    const int i = a.PathIndex(top), count = a.Count(n);
    if (i < 0 || i >= count) return 6;
    std::memmove(a.Slot(n, i), a.Slot(n, i + 1),
                 static_cast<std::size_t>((count - i - 1) * ss));
    a.SetCount(n, count - 1);
  }
  // Climb while a node holds too few keys. Buffer 0 holds the changed node
  // of path entry top, not yet written.
  for (;;) {
    Byte* x = a.Buf(0);
    if (top == 0) {
      if (a.Count(x) == 0) {
        a.Set32(kHeader + kHRoot, Get32(x + kNLeft));
        if (FreeNode(a) != 0) return 6;
      } else if (WriteBuffer(a, 0) != 0) {
        return 6;
      }
      break;
    }
    if (a.Count(x) >= order) {
      if (WriteBuffer(a, 0) != 0) return 6;
      break;
    }
    // Buffer 1: the node, buffer 2: its parent, buffer 0: the sibling.
    a.Swap(0, 1);
    a.SetCurrent(a.PathPos(top - 1));
    if (ReadNode(a) != 0) return 6;
    a.Swap(0, 2);
    Byte* parent = a.Buf(2);
    const int j = a.PathIndex(top - 1);
    const bool from_right = j + 1 < a.Count(parent);
    if (!from_right && j < 0) return 6;  // a parent without keys
    const int sep = from_right ? j + 1 : j;
    a.SetCurrent(a.Child(parent, from_right ? j + 1 : j - 1));
    if (ReadNode(a) != 0) return 6;
    Byte* sib = a.Buf(0);
    Byte* node = a.Buf(1);
    if (a.IsLeaf(sib) != a.IsLeaf(node)) return 6;
    Byte* left = from_right ? node : sib;
    Byte* right = from_right ? sib : node;
    Byte* sslot = a.Slot(parent, sep);
    const int lc = a.Count(left), rcnt = a.Count(right);
    if (a.Count(sib) > order) {
      if (from_right) {
        // The separator comes down to the end of the node, the sibling's
        // first key goes up.
        Byte* d = a.Slot(left, lc);
        std::memcpy(d, sslot, static_cast<std::size_t>(kl + 4));
        Put32(d + kl + 4, Get32(right + kNLeft));
        std::memcpy(sslot, a.Slot(right, 0), static_cast<std::size_t>(kl + 4));
        Put32(right + kNLeft, a.Right(right, 0));
        std::memmove(a.Slot(right, 0), a.Slot(right, 1),
                     static_cast<std::size_t>((rcnt - 1) * ss));
      } else {
        std::memmove(a.Slot(right, 1), a.Slot(right, 0),
                     static_cast<std::size_t>(rcnt * ss));
        Byte* d = a.Slot(right, 0);
        std::memcpy(d, sslot, static_cast<std::size_t>(kl + 4));
        Put32(d + kl + 4, Get32(right + kNLeft));
        Put32(right + kNLeft, a.Right(left, lc - 1));
        std::memcpy(sslot, a.Slot(left, lc - 1), static_cast<std::size_t>(kl + 4));
      }
      a.SetCount(left, from_right ? lc + 1 : lc - 1);
      a.SetCount(right, from_right ? rcnt - 1 : rcnt + 1);
      if (WriteBuffer(a, 1) != 0 || WriteBuffer(a, 0) != 0 ||
          WriteBuffer(a, 2) != 0)
        return 6;
      break;
    }
    // Merge: left takes the separator and all of right; right is freed after
    // the parent no longer names it.
    {
      Byte* d = a.Slot(left, lc);
      std::memcpy(d, sslot, static_cast<std::size_t>(kl + 4));
      Put32(d + kl + 4, Get32(right + kNLeft));
      std::memcpy(a.Slot(left, lc + 1), a.Slot(right, 0),
                  static_cast<std::size_t>(rcnt * ss));
      a.SetCount(left, lc + 1 + rcnt);
      const int pc = a.Count(parent);
      std::memmove(sslot, a.Slot(parent, sep + 1),
                   static_cast<std::size_t>((pc - sep - 1) * ss));
      a.SetCount(parent, pc - 1);
    }
    const int left_buf = from_right ? 1 : 0, right_buf = from_right ? 0 : 1;
    if (WriteBuffer(a, left_buf) != 0 || WriteBuffer(a, 2) != 0) return 6;
    if (right_buf != 0) a.Swap(0, right_buf);
    if (FreeNode(a) != 0) return 6;
    a.Swap(0, 2);  // the parent is the node to look at next
    --top;
  }
  a.SetDepth(0);
  return 0;
}

BtreeIndex& BtreeIndex::operator=(BtreeIndex&& other) noexcept {
  if (this != &other) {
    Close();
    work_ = std::move(other.work_);
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

std::int16_t BtreeIndex::Open(std::string_view file_name, std::int16_t key_length,
                              std::int16_t order, std::int16_t height_factor,
                              bool read_only) {
  Close();
  const std::int16_t size = BtreeSize(key_length, order, height_factor);
  work_.assign(static_cast<std::size_t>(size > 0 ? size : 0), 0);
  const std::int16_t rc =
      read_only ? BtreeOpenReadOnly(file_name, key_length, order, height_factor, work_.data())
                : BtreeOpen(file_name, key_length, order, height_factor, work_.data());
  open_ = rc == 0;
  return rc;
}

std::int16_t BtreeIndex::Close() {
  if (!open_) return -1;
  open_ = false;
  return BtreeClose(work_.data());
}

}  // namespace morv
