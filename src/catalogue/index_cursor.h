// A read-only cursor over the keys of "MORV.NDX" in ascending order, read
// straight from the bytes of the file as it is now (btree_format.h) through
// a handle the caller owns: the nodes on the path from the root to the key
// in hand are held, so that a walk over every key reads each node once (the
// index routines read the leaf again for every key).
//
// The cursor trusts nothing it reads: a node position off the grid or past
// the end of the file, a key count above 2 x order (or 0 below the root), a
// leaf where an inner node's child should be or a path deeper than a
// search may read ends the cursor with an index code (kBtreeBadIndex,
// kBtreeTooDeep), as the index routines would end. Keys out of order are
// not its concern: the caller compares each key with the one before.
//
// It sees the file as each read finds it: a caller that wants one committed
// state holds the catalogue's gate (journal.h) from a Seek to the last Next
// of that state, and places the cursor afresh after taking the gate again.
#ifndef MORV_CATALOGUE_INDEX_CURSOR_H_
#define MORV_CATALOGUE_INDEX_CURSOR_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "catalogue/btree/btree_format.h"
#include "catalogue/record.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

class IndexCursor {
 public:
  // index: an open handle of the catalogue's index; it must outlive the
  // cursor.
  explicit IndexCursor(DosFile& index) : index_(index) {}

  // Each returns kBtreeOk with the cursor on a key, kBtreeNotFound when
  // there is no such key (the cursor then holds no key), or the index code
  // of a fault (kBtreeBadIndex, kBtreeTooDeep).
  // The first key of the index.
  int SeekFirst() { return Seek({}, false); }
  // The first key at or above key (after: the first key above it). key is
  // compared over its own length: a shorter one is a prefix padded with
  // zero bytes.
  int Seek(std::string_view key, bool after);
  // The key after the one in hand.
  int Next();

  // From now on the inner nodes read are kept (up to kKeptNodes) and read
  // again from memory: for many seeks in one committed state (the caller
  // holds the gate for the cursor's whole life).
  void KeepInnerNodes() { keep_ = true; }

  // The key in hand (12 bytes) and its value; only after kBtreeOk.
  [[nodiscard]] std::string_view key() const;
  [[nodiscard]] std::int32_t value() const;

 private:
  static constexpr int kNodeSize = ndx::NodeSize(kKeyLength, kOrder);
  static constexpr int kMaxDepth = kHeightFactor - 1;

  struct Frame {
    std::array<unsigned char, kNodeSize> bytes;
    int count = 0;
    int slot = 0;  // the key in hand, or next to give after a child
    bool leaf = true;
  };

  // Reads the node at pos into frame depth_ and makes it the top; a code.
  int Push(std::uint32_t pos);
  // Goes down from the top frame's child left of its slot to the first key
  // of that subtree; a code.
  int DescendLeftmost(std::uint32_t child);
  // Pops frames whose slots are used up; kBtreeNotFound when none is left.
  int Settle();
  [[nodiscard]] ndx::NodeView View(const Frame& f) const {
    return ndx::NodeView(f.bytes.data(), kKeyLength);
  }

  static constexpr std::size_t kKeptNodes = 4096;

  DosFile& index_;
  bool keep_ = false;
  std::unordered_map<std::uint32_t, std::array<unsigned char, kNodeSize>> kept_;
  std::uint64_t limit_ = 0;  // the file length when the cursor was placed
  std::array<Frame, kMaxDepth> frames_{};
  int depth_ = 0;  // frames in use
};

}  // namespace morv

#endif  // MORV_CATALOGUE_INDEX_CURSOR_H_
