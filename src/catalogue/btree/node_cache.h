// The node cache of an index opened for a build: the nodes last read or
// written, served from memory (bounded; a clean node not used since the
// last sweep goes out first), and the changes since the last commit held
// back. Nodes lie on the node grid of
// the index (positions 16 + k x node size); the cache is indexed by k. While a cache is attached to
// a work area (BtreeAttachCache), the node layer reads through it and writes into it instead of the
// file: a changed node is dirty until its owner writes it (TakeDirty) and marks the commit done
// (CommitDone); the header mirror in the work area is then the header to write. Dirty nodes are
// never evicted.
//
// For each node of the committed file that is changed, the cache keeps its
// committed bytes (the old image), which a rollback journal needs.
#ifndef MORV_CATALOGUE_BTREE_NODE_CACHE_H_
#define MORV_CATALOGUE_BTREE_NODE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/btree/btree.h"

namespace morv {

class NodeCache {
 public:
  // The default bound of the clean nodes kept, in bytes.
  static constexpr std::size_t kDefaultCapacity = 64u << 20;

  // A node to write at a commit, with its committed bytes when it
  // overwrites a node of the committed file.
  struct DirtyNode {
    std::uint32_t position = 0;
    const std::string* bytes = nullptr;
    const std::string* old = nullptr;  // null for a node beyond the committed length
    std::uint64_t sequence = 0;        // when it was last changed
  };

  NodeCache(int node_size, std::uint64_t committed_length, std::size_t capacity = kDefaultCapacity);
  NodeCache(const NodeCache&) = delete;
  NodeCache& operator=(const NodeCache&) = delete;

  // The node at pos, or null when it is not held; a hit marks it used, so
  // that the next sweep passes it over once. *checked: the node was found a
  // valid tree node since it was last put (MarkChecked).
  const std::string* Find(std::uint32_t pos, bool* checked);
  // The same, as the node's bytes (node size of them; valid as long as the
  // node is held and unchanged): the lookup of the searches.
  const unsigned char* FindBytes(std::uint32_t pos, bool* checked);
  void MarkChecked(std::uint32_t pos);
  // A node read from the file (unchanged since the last commit).
  void PutClean(std::uint32_t pos, const void* node);
  // True when a change of pos needs its committed bytes and the cache does
  // not hold them: the caller reads them from the file and hands them in
  // with SetOld before Put.
  [[nodiscard]] bool NeedsOld(std::uint32_t pos) const;
  void SetOld(std::uint32_t pos, const void* node);
  // A node the tree changed: dirty until the next commit. checked: the
  // writer made it a valid tree node (as MarkChecked after the put).
  void PutDirty(std::uint32_t pos, const void* node, bool checked = false);
  // The header mirror changed since the last commit.
  void MarkHeaderDirty() { header_dirty_ = true; }
  [[nodiscard]] bool header_dirty() const { return header_dirty_; }

  // The dirty nodes, by position. Valid until the next change.
  [[nodiscard]] std::vector<DirtyNode> TakeDirty() const;
  [[nodiscard]] bool HasChanges() const { return header_dirty_ || !dirty_.empty(); }
  // The dirty nodes are in the file now, whose length is committed_length.
  void CommitDone(std::uint64_t committed_length);
  // The changes since the last commit are dropped (the file was put back to
  // the last commit): every node they touched leaves the cache.
  void DropChanges();
  [[nodiscard]] std::uint64_t committed_length() const { return committed_length_; }
  // The nodes held, dirty ones included. At most the bound's node count
  // (capacity / node size + 1) once a put is done, unless dirty nodes alone
  // exceed it.
  [[nodiscard]] std::size_t size() const { return entries_.size() - unused_.size(); }
  // True while a clean node put in would evict none.
  [[nodiscard]] bool has_room() const { return size() < capacity_nodes_; }

 private:
  // One node held, or an unused entry (held false) that keeps its buffer
  // for the next node taken in.
  struct Entry {
    std::uint32_t position = 0;
    bool held = false;
    std::string bytes;
  };
  // What the lookups and the changes need of a node number, in one place:
  // where the bytes are (null when the node is not held) and its marks.
  struct Place {
    unsigned char* bytes = nullptr;
    std::uint32_t entry = 0;   // the index of the node's entry
    std::uint32_t change = 0;  // 1 + the index of its change while dirty, else 0
    bool checked = false;
    bool used = false;  // found since the sweep last passed it
  };
  // A dirty node: its position, when it was last changed, and 1 + the
  // index of its committed bytes in olds_ (0: beyond the committed length).
  struct Change {
    std::uint32_t position = 0;
    std::uint64_t sequence = 0;
    std::uint32_t old = 0;
  };

  // The place of pos, with a new entry (and not marked used) when not held.
  Place& Touch(std::uint32_t pos, bool* fresh);
  // Sweeps the entries round from where the last sweep stopped, taking out
  // clean nodes not used since it last passed them (and clearing the mark
  // of those used), until the bound is kept or only dirty nodes are left.
  void Evict();
  void Release(std::size_t entry);

  std::size_t node_size_;
  std::size_t capacity_nodes_;
  std::uint64_t committed_length_;
  std::uint64_t sequence_ = 0;
  bool header_dirty_ = false;
  // A deque: its entries never move, so the bytes a Place points to stay.
  std::deque<Entry> entries_;
  std::vector<std::uint32_t> unused_;  // indexes of the entries not held
  std::size_t hand_ = 0;               // where the next sweep begins
  // By node number ((position - 16) / node size).
  std::vector<Place> where_;
  // The place of pos when the node is held, else null.
  [[nodiscard]] Place* Held(std::uint32_t pos);
  [[nodiscard]] const Place* Held(std::uint32_t pos) const;
  [[nodiscard]] std::size_t Slot(std::uint32_t pos) const;
  std::vector<Change> dirty_;
  // The committed bytes of the dirty nodes, in the first olds_used_ of
  // olds_; the rest keep their buffers for the next commit's.
  std::deque<std::string> olds_;
  std::uint32_t olds_used_ = 0;
  // 1 + the index in olds_ of a committed image SetOld handed in
  // (position, index) that no PutDirty took yet.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> handed_;
  std::uint32_t KeepOld(const void* node);
  std::uint32_t TakeHanded(std::uint32_t pos);
};

// Attaches cache to the open index of work_area (null detaches). The cache
// must outlive the attachment; BtreeClose detaches it.
void BtreeAttachCache(WorkWord* work_area, NodeCache* cache);
// The cache attached to work_area, or null.
NodeCache* BtreeAttachedCache(WorkWord* work_area);
// The 16 header bytes of the open index as its work area holds them (the
// header to write at a commit).
void BtreeHeaderMirror(WorkWord* work_area, unsigned char* out);

}  // namespace morv

#endif  // MORV_CATALOGUE_BTREE_NODE_CACHE_H_
