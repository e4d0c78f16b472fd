// The index routines' shared inside: the work area layout and the node and
// search layers that the read side (btree_read.cpp) and the write side
// (btree_write.cpp) both use. Not for use outside catalogue/btree.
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
//    96  8  the node cache attached (a pointer; null without one)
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
#ifndef MORV_CATALOGUE_BTREE_BTREE_INTERNAL_H_
#define MORV_CATALOGUE_BTREE_BTREE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "catalogue/btree/btree.h"
#include "catalogue/btree/btree_format.h"
#include "dos/base/coding.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
class NodeCache;
}  // namespace morv

namespace morv::btree_internal {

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
constexpr int kScratch = 96;  // 8 bytes: the attached node cache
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

constexpr std::uint16_t kNoHandle = 0xFFFF;
// In the reserved byte of a work area opened by BtreeOpenReadOnly.
constexpr Byte kReadOnlyMark = 'R';

// A view of one work area: accessors over its bytes.
struct Area {
  Byte* b;

  std::uint32_t F16(int off) const { return DecodeFixed16(b + off); }
  std::uint32_t F32(int off) const { return DecodeFixed32(b + off); }
  void Set16(int off, std::uint32_t v) { EncodeFixed16(b + off, static_cast<std::uint16_t>(v)); }
  void Set32(int off, std::uint32_t v) { EncodeFixed32(b + off, v); }

  int KeyLength() const { return static_cast<int>(F16(kHeader + ndx::kHeaderKeyLength)); }
  int Order() const { return static_cast<int>(F16(kHeader + ndx::kHeaderOrder)); }
  int NodeSize() const { return static_cast<int>(F16(kNodeSize)); }
  int Height() const { return static_cast<int>(F16(kHeight)); }
  int SlotSize() const { return ndx::SlotSize(KeyLength()); }
  std::uint32_t Root() const { return F32(kHeader + ndx::kHeaderRoot); }
  std::uint32_t NextFree() const { return F32(kHeader + ndx::kHeaderNextFree); }
  std::uint32_t FreeHead() const { return F32(kHeader + ndx::kHeaderFreeHead); }
  std::uint32_t Current() const { return F32(kCurrent); }
  void SetCurrent(std::uint32_t p) { Set32(kCurrent, p); }

  Byte* Buf(int i) const { return b + F16(kRefBuf0 + 2 * i); }
  Byte* KeyBuf() const { return b + F16(kRefKey); }
  Byte* PathEntry(int i) const { return b + F16(kRefPath) + 6 * i; }
  int Depth() const { return static_cast<int>(F16(kPathDepth)); }
  void SetDepth(int d) { Set16(kPathDepth, static_cast<std::uint32_t>(d)); }
  std::uint32_t PathPos(int i) const { return DecodeFixed32(PathEntry(i)); }
  int PathIndex(int i) const { return static_cast<std::int16_t>(DecodeFixed16(PathEntry(i) + 4)); }
  void SetPath(int i, std::uint32_t pos, int index) {
    EncodeFixed32(PathEntry(i), pos);
    EncodeFixed16(PathEntry(i) + 4, static_cast<std::uint16_t>(index));
  }
  void SetPathIndex(int i, int index) {
    EncodeFixed16(PathEntry(i) + 4, static_cast<std::uint16_t>(index));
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
  Byte* Slot(Byte* n, int i) const { return n + ndx::kNodeSlots + i * SlotSize(); }
  const Byte* Slot(const Byte* n, int i) const { return n + ndx::kNodeSlots + i * SlotSize(); }
  int Count(const Byte* n) const { return DecodeFixed16(n + ndx::kNodeCount); }
  void SetCount(Byte* n, int c) {
    EncodeFixed16(n + ndx::kNodeCount, static_cast<std::uint16_t>(c));
  }
  std::uint32_t Value(const Byte* n, int i) const { return Node(n).value(i); }
  std::uint32_t Right(const Byte* n, int i) const { return Node(n).right(i); }
  std::uint32_t Child(const Byte* n, int i) const { return Node(n).child(i); }
  bool IsLeaf(const Byte* n) const { return Node(n).is_leaf(); }
  ndx::NodeView Node(const Byte* n) const { return {n, KeyLength()}; }
};

inline Area View(WorkWord* w) { return Area{reinterpret_cast<Byte*>(w)}; }

static_assert(sizeof(void*) <= 8, "the cache reference fits its field");
// The node cache attached to the work area (node_cache.h), or null.
inline NodeCache* AttachedCache(const Area& a) {
  NodeCache* cache = nullptr;
  // The pointer itself is kept in the field.
  std::memcpy(&cache, a.b + kScratch, sizeof cache);  // NOLINT(bugprone-sizeof-expression)
  return cache;
}

// Result codes of the routines (btree.h).
constexpr int kOk = kBtreeOk;
constexpr int kNotFound = kBtreeNotFound;
constexpr int kDuplicate = kBtreeDuplicate;
constexpr int kCannotOpen = kBtreeCannotOpen;
constexpr int kBadIndex = kBtreeBadIndex;
constexpr int kHeaderWriteFailed = kBtreeHeaderWriteFailed;
constexpr int kChangeFailed = kBtreeChangeFailed;
constexpr int kTooDeep = kBtreeTooDeep;

// ---- Node layer (btree_node.cpp) ----

int Compare(const Area& a, const Byte* x, const Byte* y);
// True when p is a node position this file can hold: on the grid and wholly
// below the next free position.
bool OnGrid(const Area& a, std::uint32_t p);

// What a read expects to find.
enum NodeKind { kTreeNode, kFreeNode };

// The node at the current position, to be read only: the root as this run
// last wrote it (buffer 3), the attached cache's bytes of it, or buffer 0
// after a read from the file. Valid until the next node read, write or
// cache change. Null when the node cannot be read or is not a valid node
// (buffer 0 then holds no node).
const Byte* PeekNode(Area& a, NodeKind kind = kTreeNode);
// Loads the node at the current position into buffer 0, as PeekNode finds
// it. 0, or non-zero when the node cannot be read or is not a valid node.
int ReadNode(Area& a, NodeKind kind = kTreeNode);
// Writes back what is dirty: buffer 0 at its own position, then the header.
// 0, or -1 when a write failed.
int FlushNode(Area& a);

// ---- Search layer (btree_search.cpp) ----

// Binary search of the key buffer in node n. Returns true when found; index
// is the matching slot, else the greatest smaller slot (-1 for none).
bool NodeSearch(Area& a, const Byte* n, int& index);
// Fills the key buffer: pad over the whole key length, then at most limit
// bytes of key over its start.
void LoadKey(Area& a, std::string_view key, Byte pad, std::size_t limit);
// Search from the root for the key buffer, recording the path; buffer 0
// holds the node of the path's last entry afterwards. 0 found (value set),
// 1 not found, 4 read failure, 7 path as long as the height factor.
int SearchPath(Area& a, std::int32_t& value);
// The key at the top of the path stack, copied out.
void TakeKey(Area& a, std::string& key, std::int32_t& value);
// Reads the node of path entry i into buffer 0. 0, 4 on failure.
int ReadPathNode(Area& a, int i);
// Descends from the child chosen in the top path entry to its leftmost
// or rightmost key's leaf, leaving the path at that key.
int Descend(Area& a, bool rightmost);
// Moves the path to the next key. 0 (buffer 0 holds its node), 1 after the
// last key (the path stays where it was), 4, 7.
int StepNext(Area& a);
// Moves the path to the previous key; after a missed search the first step
// lands on the greatest smaller key.
int StepPrevious(Area& a);
// True when the key at the top of the path begins with the significant
// bytes of the last search key.
bool PrefixMatches(Area& a);

}  // namespace morv::btree_internal

#endif  // MORV_CATALOGUE_BTREE_BTREE_INTERNAL_H_
