// The node cache of an index opened for a build: the nodes last read or
// written, served from memory (bounded, least recently used out), and the
// changes since the last commit held back. Nodes lie on the node grid of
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
#include <list>
#include <string>
#include <unordered_map>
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

  // The node at pos, or null when it is not held; a hit becomes the most
  // recently used. *checked: the node was found a valid tree node since it
  // was last put (MarkChecked).
  const std::string* Find(std::uint32_t pos, bool* checked);
  void MarkChecked(std::uint32_t pos);
  // A node read from the file (unchanged since the last commit).
  void PutClean(std::uint32_t pos, const void* node);
  // True when a change of pos needs its committed bytes and the cache does
  // not hold them: the caller reads them from the file and hands them in
  // with SetOld before Put.
  [[nodiscard]] bool NeedsOld(std::uint32_t pos) const;
  void SetOld(std::uint32_t pos, const void* node);
  // A node the tree changed: dirty until the next commit.
  void PutDirty(std::uint32_t pos, const void* node);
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
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t position = 0;
    bool dirty = false;
    bool checked = false;
    std::uint64_t sequence = 0;
    std::string bytes;
  };
  using List = std::list<Entry>;

  // The entry of pos, made the most recently used, new when not held.
  Entry& Touch(std::uint32_t pos, bool* fresh);
  void Evict();

  std::size_t node_size_;
  std::size_t capacity_nodes_;
  std::uint64_t committed_length_;
  std::uint64_t sequence_ = 0;
  bool header_dirty_ = false;
  List entries_;  // most recently used first
  // By node number ((position - 16) / node size): the entry, when held[].
  std::vector<List::iterator> where_;
  std::vector<bool> held_;
  [[nodiscard]] std::size_t Slot(std::uint32_t pos) const;
  [[nodiscard]] bool Holds(std::size_t slot) const { return slot < held_.size() && held_[slot]; }
  std::vector<std::uint32_t> dirty_;  // the positions of the dirty entries
  std::unordered_map<std::uint32_t, std::string> old_;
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
