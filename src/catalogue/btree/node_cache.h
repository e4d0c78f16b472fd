// The node cache of an index opened for a build: the changes since the last
// commit held back, and the nodes of the committed file read without a
// system call. Nodes lie on the node grid of the index (positions 16 + k x
// node size); the cache is indexed by k. While a cache is attached to a
// work area (BtreeAttachCache), the node layer reads through it and writes
// into it instead of the file: a changed node is dirty until its owner
// writes it (TakeDirty) and marks the commit done (CommitDone); the header
// mirror in the work area is then the header to write. Dirty nodes are
// never evicted.
//
// Where the committed file is. Given a view of the file (SetFileView, a
// read-only mapping of it: file_view.h), the cache serves every committed
// node it does not hold from that view, holds no clean node (the system's
// page cache holds them) and gives up a node's bytes once the commit has put
// them in the file. Without one, the nodes read from the file are put in
// (PutClean) and kept up to a bound of bytes: a clean node not used since
// the last sweep goes out first.
//
// For each node of the committed file that is changed, the cache keeps its
// committed bytes (the old image), which a rollback journal needs.
//
// Node bytes live in blocks of many nodes each (NodeSlab), never one
// allocation a node; a held node's bytes stay where they are until it goes.
#ifndef MORV_CATALOGUE_BTREE_NODE_CACHE_H_
#define MORV_CATALOGUE_BTREE_NODE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/btree/btree.h"

namespace morv {

// Node-sized slots in blocks of kBlockNodes. A slot's bytes never move
// while the slab lives; a slot given back is taken again first.
class NodeSlab {
 public:
  static constexpr std::size_t kBlockNodes = 256;

  explicit NodeSlab(std::size_t node_size) : node_size_(node_size) {}
  // A slot not in use, its bytes as last left.
  std::uint32_t Take();
  void Give(std::uint32_t slot);
  // The bytes of slot i, which Take handed out (or, for Reach, any i: the
  // blocks up to it are made).
  [[nodiscard]] unsigned char* At(std::uint32_t i) const {
    return blocks_[i / kBlockNodes].get() + (i % kBlockNodes) * node_size_;
  }
  unsigned char* Reach(std::uint32_t i);
  // The slots handed out so far (in use or given back).
  [[nodiscard]] std::uint32_t extent() const { return extent_; }
  [[nodiscard]] std::size_t in_use() const { return extent_ - free_.size(); }

 private:
  std::size_t node_size_;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::vector<std::uint32_t> free_;
  std::uint32_t extent_ = 0;
};

class NodeCache {
 public:
  // The default bound of the clean nodes kept without a view, in bytes.
  static constexpr std::size_t kDefaultCapacity = 64u << 20;

  // A node to write at a commit (node size bytes), with its committed bytes
  // when it overwrites a node of the committed file (else old is empty).
  // The bytes stay valid until the next change of the cache or the file.
  struct DirtyNode {
    std::uint32_t position = 0;
    std::string_view bytes;
    std::string_view old;
    std::uint64_t sequence = 0;  // when it was last changed
  };

  NodeCache(int node_size, std::uint64_t committed_length, std::size_t capacity = kDefaultCapacity);
  NodeCache(const NodeCache&) = delete;
  NodeCache& operator=(const NodeCache&) = delete;

  // The committed file as a view maps it: its first reserved bytes, of which
  // those below the committed length are read (null: no view). The view
  // must stay mapped while it is set.
  void SetFileView(const unsigned char* bytes, std::uint64_t reserved);
  [[nodiscard]] bool has_view() const { return view_ != nullptr; }

  // The node at pos (node size bytes; valid as long as the node is held and
  // unchanged, or while the view is set and the commits leave it), or null
  // when it is neither held nor in the view; a hit of a held node marks it
  // used, so that the next sweep passes it over once. *checked: the node
  // was found a valid tree node since it was last put (MarkChecked).
  const unsigned char* FindBytes(std::uint32_t pos, bool* checked);
  // The committed bytes of the node at pos when it is not dirty (held or in
  // the view), else null; marks nothing. For the gaps a commit writes over.
  [[nodiscard]] const unsigned char* Committed(std::uint32_t pos) const;
  void MarkChecked(std::uint32_t pos);
  // A node read from the file (unchanged since the last commit); nothing
  // to keep when the view holds it.
  void PutClean(std::uint32_t pos, const void* node);
  // True when a change of pos needs its committed bytes and the cache does
  // not have them: the caller reads them from the file and hands them in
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
  [[nodiscard]] std::size_t dirty_count() const { return dirty_.size(); }
  // The dirty nodes are in the file now, whose length is committed_length
  // (a view set must reach that far, or be unset first).
  void CommitDone(std::uint64_t committed_length);
  // The changes since the last commit are dropped (the file was put back to
  // the last commit): every node they touched leaves the cache.
  void DropChanges();
  // The file was put back to an earlier commit of committed_length bytes:
  // every node leaves the cache, and no mark of a node stays.
  void RollBack(std::uint64_t committed_length);
  [[nodiscard]] std::uint64_t committed_length() const { return committed_length_; }
  // The nodes held, dirty ones included. Without a view at most the bound's
  // node count (capacity / node size + 1) once a put is done, unless dirty
  // nodes alone exceed it; with one, the dirty nodes.
  [[nodiscard]] std::size_t size() const { return nodes_.in_use(); }
  // True while a clean node put in would be kept and evict none.
  [[nodiscard]] bool has_room() const { return view_ == nullptr && size() < capacity_nodes_; }

 private:
  // What the lookups and the changes need of a node number, in one place.
  struct Place {
    std::uint32_t slot = 0;    // 1 + the slot of its bytes in nodes_ while held, else 0
    std::uint32_t change = 0;  // 1 + the index of its change while dirty, else 0
    bool checked = false;
    bool used = false;  // found since the sweep last passed it
  };
  // A dirty node: its position, when it was last changed, and where its
  // committed bytes are: 1 + their slot in olds_, kOldInView, or 0 (beyond
  // the committed length).
  struct Change {
    std::uint32_t position = 0;
    std::uint64_t sequence = 0;
    std::uint32_t old = 0;
  };
  static constexpr std::uint32_t kOldInView = 0xFFFFFFFFu;

  // The place of pos, held (with a new slot, and not marked used, when it
  // was not held: *fresh).
  Place& Touch(std::uint32_t pos, bool* fresh);
  // Takes clean nodes out in the order they came in, but passes over once
  // (clearing its mark) one used since it was last passed, until the bound
  // is kept or only dirty nodes are left.
  void Evict();
  void Release(Place& p);
  [[nodiscard]] bool InView(std::uint32_t pos) const {
    return view_ != nullptr && pos + node_size_ <= view_end_;
  }
  [[nodiscard]] unsigned char* Bytes(const Place& p) const { return nodes_.At(p.slot - 1); }
  [[nodiscard]] Place* Held(std::uint32_t pos);
  [[nodiscard]] const Place* Held(std::uint32_t pos) const;
  [[nodiscard]] std::size_t Number(std::uint32_t pos) const;
  std::uint32_t KeepOld(const void* node);
  std::uint32_t TakeHanded(std::uint32_t pos);

  std::size_t node_size_;
  std::size_t capacity_nodes_;
  std::uint64_t committed_length_;
  std::uint64_t sequence_ = 0;
  bool header_dirty_ = false;
  const unsigned char* view_ = nullptr;
  std::uint64_t view_reserved_ = 0;
  std::uint64_t view_end_ = 0;  // the view's bytes that may be read
  NodeSlab nodes_;
  // The node numbers of the clean nodes held, oldest first; an entry whose
  // node has gone or become dirty since it was put in is passed over.
  std::deque<std::uint32_t> ring_;
  // By node number ((position - 16) / node size).
  std::vector<Place> where_;
  std::vector<Change> dirty_;
  // The committed bytes of the dirty nodes, in the first olds_used_ slots of
  // olds_; the rest keep their blocks for the next commit's.
  NodeSlab olds_;
  std::uint32_t olds_used_ = 0;
  // 1 + the slot in olds_ of a committed image SetOld handed in (position,
  // slot) that no PutDirty took yet.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> handed_;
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
