// The file format of the index ("MORV.NDX"), in one place: the header
// fields, the node layout and small decoders over them. The index routines
// and every reader of the file (the checker, the lookup) use these.
//
// All integers little-endian. A position is an unsigned 32-bit byte offset
// from the start of the file; position 0 means "no node" (the header lies
// there).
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
#ifndef MORV_CATALOGUE_BTREE_BTREE_FORMAT_H_
#define MORV_CATALOGUE_BTREE_BTREE_FORMAT_H_

#include <cstdint>
#include <string_view>

#include "dos/base/coding.h"

namespace morv::ndx {

// Header field offsets.
constexpr int kHeaderNextFree = 0;
constexpr int kHeaderRoot = 4;
constexpr int kHeaderFreeHead = 8;
constexpr int kHeaderKeyLength = 12;
constexpr int kHeaderOrder = 14;
constexpr int kHeaderSize = 16;

// Node field offsets.
constexpr int kNodeOwn = 0;
constexpr int kNodeLeftmost = 4;
constexpr int kNodeCount = 8;
constexpr int kNodeSlots = 10;
// The bytes of own position and leftmost child: all a free node uses.
constexpr int kNodeLinkBytes = 8;
// Slot bytes after the key: value, right child.
constexpr int kSlotValue = 0;
constexpr int kSlotRight = 4;
constexpr int kSlotTail = 8;

constexpr int SlotSize(int key_length) { return key_length + kSlotTail; }
constexpr int NodeSize(int key_length, int order) {
  return kNodeSlots + 2 * order * SlotSize(key_length);
}
constexpr int MaxKeys(int order) { return 2 * order; }

// True when pos is a node position of the grid whose node lies wholly
// below limit (the next free position or the file length).
constexpr bool IsNodePosition(std::uint64_t pos, int node_size, std::uint64_t limit) {
  return pos >= kHeaderSize && (pos - kHeaderSize) % static_cast<std::uint64_t>(node_size) == 0 &&
         pos + static_cast<std::uint64_t>(node_size) <= limit;
}

// The header's fields.
struct Header {
  std::uint32_t next_free = 0;
  std::uint32_t root = 0;
  std::uint32_t free_head = 0;
  std::uint16_t key_length = 0;
  std::uint16_t order = 0;
};

// Decodes the 16 header bytes at p.
inline Header DecodeHeader(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  Header h;
  h.next_free = DecodeFixed32(b + kHeaderNextFree);
  h.root = DecodeFixed32(b + kHeaderRoot);
  h.free_head = DecodeFixed32(b + kHeaderFreeHead);
  h.key_length = DecodeFixed16(b + kHeaderKeyLength);
  h.order = DecodeFixed16(b + kHeaderOrder);
  return h;
}

// A read-only view of one node image (at least the bytes of the fields
// asked for). Slot indexes are not checked against the count.
class NodeView {
 public:
  NodeView(const void* bytes, int key_length)
      : b_(static_cast<const unsigned char*>(bytes)), key_length_(key_length) {}

  [[nodiscard]] std::uint32_t own() const { return DecodeFixed32(b_ + kNodeOwn); }
  [[nodiscard]] std::uint32_t leftmost() const { return DecodeFixed32(b_ + kNodeLeftmost); }
  [[nodiscard]] int count() const { return DecodeFixed16(b_ + kNodeCount); }
  [[nodiscard]] bool is_leaf() const { return leftmost() == 0; }

  [[nodiscard]] const unsigned char* slot(int i) const {
    return b_ + kNodeSlots + i * SlotSize(key_length_);
  }
  [[nodiscard]] std::string_view key(int i) const {
    return {reinterpret_cast<const char*>(slot(i)), static_cast<std::size_t>(key_length_)};
  }
  [[nodiscard]] std::uint32_t value(int i) const {
    return DecodeFixed32(slot(i) + key_length_ + kSlotValue);
  }
  [[nodiscard]] std::uint32_t right(int i) const {
    return DecodeFixed32(slot(i) + key_length_ + kSlotRight);
  }
  // The child left of slot 0 for i = -1, else slot i's right child.
  [[nodiscard]] std::uint32_t child(int i) const { return i < 0 ? leftmost() : right(i); }

 private:
  const unsigned char* b_;
  int key_length_;
};

}  // namespace morv::ndx

#endif  // MORV_CATALOGUE_BTREE_BTREE_FORMAT_H_
