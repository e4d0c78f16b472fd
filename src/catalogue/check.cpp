#include "catalogue/check.h"

#include "catalogue/journal.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "catalogue/btree/btree_format.h"
#include "catalogue/record.h"
#include "catalogue/record_details.h"
#include "dos/base/text.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

constexpr int kNodeSize = ndx::NodeSize(kKeyLength, kOrder);  // 810
constexpr int kMaxKeysPerNode = ndx::MaxKeys(kOrder);
// A search reads at most this many levels.
constexpr int kMaxLevels = kHeightFactor - 1;
// Nodes in neither the tree nor the free list named one by one.
constexpr std::size_t kOrphansNamed = 10;

// What the walk knows of a grid node.
enum NodeState : unsigned char { kUnseen = 0, kInTree = 1, kFree = 2 };

std::string NodeName(std::uint64_t pos) { return "MORV.NDX: node at " + std::to_string(pos); }

// The key range a subtree must lie in (nullptr: unbounded).
struct KeyRange {
  const std::string* low = nullptr;
  const std::string* high = nullptr;
};

class Checker {
 public:
  Checker(const CataloguePaths& paths, const CheckLineSink& sink) : paths_(paths), sink_(sink) {}

  Status Run(long* problems);
  [[nodiscard]] const CheckCounts& counts() const { return counts_; }

 private:
  Status OpenFiles();
  void Problem(const std::string& text) {
    ++problems_;
    sink_(text);
  }
  bool OnGrid(std::uint64_t pos) const { return ndx::IsNodePosition(pos, kNodeSize, grid_limit_); }
  std::size_t GridIndex(std::uint64_t pos) const { return (pos - ndx::kHeaderSize) / kNodeSize; }
  bool NamesNode(std::uint64_t pos, const std::string& from);

  void CheckIndex();
  void CheckHeader(const ndx::Header& h);
  void CheckNode(std::uint32_t pos, int depth, KeyRange range, const std::string& parent);
  bool EnterNode(std::uint32_t pos, int depth, const std::string& parent);
  bool ReadNode(std::uint32_t pos, unsigned char* node);
  bool CheckFill(std::uint32_t pos, const ndx::NodeView& node);
  bool CheckChildren(std::uint32_t pos, const ndx::NodeView& node);
  void CheckLeafDepth(std::uint32_t pos, int depth);
  void CheckKeys(std::uint32_t pos, int depth, const ndx::NodeView& node, KeyRange range);
  void CheckKey(const std::string& where, const std::string& key, KeyRange range);
  void CheckFreeList(std::uint32_t head);
  void CheckOrphans();
  void CheckRecords();
  void CheckRecordOfKey(std::size_t k, std::vector<std::uint64_t>& owner);
  void NoteUnkeyed(const std::vector<std::uint64_t>& owner);
  void NoteGrowth();

  const CataloguePaths& paths_;
  const CheckLineSink& sink_;
  long problems_ = 0;
  CheckCounts counts_;
  DosFile ndx_, dat_, pth_;
  std::uint64_t ndx_length_ = 0, dat_length_ = 0, pth_length_ = 0;
  std::uint32_t root_ = 0;
  std::uint64_t grid_limit_ = 0;  // node positions must lie below this
  std::vector<NodeState> state_;  // per grid node
  int leaf_depth_ = -1;
  std::vector<std::pair<std::string, std::int32_t>> keys_;  // in tree order
  std::string last_key_;                                    // greatest key met so far in the walk
  bool have_last_ = false;
};

Status Checker::OpenFiles() {
  MORV_RETURN_IF_ERROR(OpenReadOnly(paths_.IndexPath, paths_.IndexName, &ndx_));
  MORV_RETURN_IF_ERROR(OpenReadOnly(paths_.RecordFilePath, paths_.RecordFileName, &dat_));
  MORV_RETURN_IF_ERROR(OpenReadOnly(paths_.PathStorePath, paths_.PathStoreName, &pth_));
  DosLength(ndx_, ndx_length_);
  DosLength(dat_, dat_length_);
  DosLength(pth_, pth_length_);
  return Status::OK();
}

Status Checker::Run(long* problems) {
  // The catalogue as its last commit left it (journal.h), when a build run
  // that did not end left a commit half-way.
  Recovery recovery = Recovery::kNothing;
  (void)RecoverCatalogue(paths_.IndexPath, paths_.RecordFilePath, paths_.PathStorePath, &recovery);
  MORV_RETURN_IF_ERROR(OpenFiles());
  CheckIndex();
  CheckRecords();
  NoteGrowth();
  *problems = problems_;
  return Status::OK();
}

// True when pos, named by from, is a node position inside the file; else
// one problem says so.
bool Checker::NamesNode(std::uint64_t pos, const std::string& from) {
  if (OnGrid(pos)) return true;
  Problem("MORV.NDX: " + from + " names position " + std::to_string(pos) +
          ", which is not a node position inside the file");
  return false;
}

// ---- The index --------------------------------------------------------------

void Checker::CheckIndex() {
  unsigned char header[ndx::kHeaderSize];
  std::size_t got = 0;
  if (DosReadAt(ndx_, 0, header, ndx::kHeaderSize, got) != 0 || got != ndx::kHeaderSize) {
    Problem("MORV.NDX: " + std::to_string(ndx_length_) +
            " bytes, too short for the 16-byte header");
    return;
  }
  const ndx::Header h = ndx::DecodeHeader(header);
  root_ = h.root;
  CheckHeader(h);
  grid_limit_ = std::min<std::uint64_t>(h.next_free, ndx_length_);
  if (grid_limit_ < ndx::kHeaderSize) grid_limit_ = ndx::kHeaderSize;
  state_.assign((grid_limit_ - ndx::kHeaderSize) / kNodeSize, kUnseen);
  if (h.key_length != kKeyLength || h.order != kOrder) return;
  if (root_ != 0) CheckNode(root_, 1, {}, "the header's root");
  CheckFreeList(h.free_head);
  CheckOrphans();
}

void Checker::CheckHeader(const ndx::Header& h) {
  if (h.key_length != kKeyLength)
    Problem("MORV.NDX: header: key length " + std::to_string(h.key_length) + ", not 12");
  if (h.order != kOrder) Problem("MORV.NDX: header: order " + std::to_string(h.order) + ", not 20");
  if (h.next_free < ndx::kHeaderSize || (h.next_free - ndx::kHeaderSize) % kNodeSize != 0)
    Problem("MORV.NDX: header: next free position " + std::to_string(h.next_free) +
            " is not a node position");
  if (h.next_free != ndx_length_)
    Problem("MORV.NDX: header: next free position " + std::to_string(h.next_free) +
            ", but the file is " + std::to_string(ndx_length_) + " bytes long");
}

// Checks the subtree at pos, in key order: leftmost child, then each key
// followed by its right child.
void Checker::CheckNode(std::uint32_t pos, int depth, KeyRange range, const std::string& parent) {
  if (!EnterNode(pos, depth, parent)) return;
  unsigned char bytes[kNodeSize];
  if (!ReadNode(pos, bytes)) return;
  const ndx::NodeView node(bytes, kKeyLength);
  if (!CheckFill(pos, node) || !CheckChildren(pos, node)) return;
  if (node.is_leaf()) CheckLeafDepth(pos, depth);
  CheckKeys(pos, depth, node, range);
}

// Marks the node as part of the tree. False (with a problem) when it is
// off the grid, met before, or deeper than a search may read.
bool Checker::EnterNode(std::uint32_t pos, int depth, const std::string& parent) {
  if (!NamesNode(pos, parent)) return false;
  const std::size_t index = GridIndex(pos);
  if (state_[index] != kUnseen) {
    Problem("MORV.NDX: " + parent + " names node " + std::to_string(pos) +
            ", which is already part of the tree (a cycle or a shared node)");
    return false;
  }
  state_[index] = kInTree;
  if (depth > kMaxLevels) {
    Problem(NodeName(pos) + ": lies at level " + std::to_string(depth) + ", deeper than the " +
            std::to_string(kMaxLevels) + " levels a search may read");
    return false;
  }
  return true;
}

bool Checker::ReadNode(std::uint32_t pos, unsigned char* node) {
  std::size_t got = 0;
  const int rc = DosReadAt(ndx_, pos, node, kNodeSize, got);
  if (rc == 0 && got == static_cast<std::size_t>(kNodeSize)) return true;
  Problem(NodeName(pos) + ": cannot be read");
  return false;
}

// Own position and key count. False when the count is beyond a node.
bool Checker::CheckFill(std::uint32_t pos, const ndx::NodeView& node) {
  const int count = node.count();
  if (node.own() != pos)
    Problem(NodeName(pos) + ": its own-position field reads " + std::to_string(node.own()));
  if (count > kMaxKeysPerNode) {
    Problem(NodeName(pos) + ": key count " + std::to_string(count) + " is above " +
            std::to_string(kMaxKeysPerNode));
    return false;
  }
  if (pos == root_) {
    if (count < 1) Problem(NodeName(pos) + ": the root holds no key");
  } else if (count < kOrder) {
    Problem(NodeName(pos) + ": key count " + std::to_string(count) + " is below " +
            std::to_string(kOrder));
  }
  return true;
}

// A leaf has no children, an inner node a child everywhere. False at the
// first slot that breaks this.
bool Checker::CheckChildren(std::uint32_t pos, const ndx::NodeView& node) {
  const bool leaf = node.is_leaf();
  for (int i = 0; i < node.count(); ++i) {
    const std::uint32_t right = node.right(i);
    const std::string slot = NodeName(pos) + " slot " + std::to_string(i);
    if (leaf && right != 0) {
      Problem(slot + ": a leaf slot with right child " + std::to_string(right));
      return false;
    }
    if (!leaf && right == 0) {
      Problem(slot + ": an inner slot without a right child");
      return false;
    }
  }
  return true;
}

void Checker::CheckLeafDepth(std::uint32_t pos, int depth) {
  if (leaf_depth_ < 0) leaf_depth_ = depth;
  if (depth != leaf_depth_)
    Problem(NodeName(pos) + ": a leaf at level " + std::to_string(depth) +
            ", other leaves at level " + std::to_string(leaf_depth_));
}

void Checker::CheckKeys(std::uint32_t pos, int depth, const ndx::NodeView& node, KeyRange range) {
  const int count = node.count();
  const std::string node_text = "node " + std::to_string(pos);
  if (!node.is_leaf()) {
    const std::string first(node.key(0));
    CheckNode(node.leftmost(), depth + 1, {range.low, count > 0 ? &first : range.high},
              node_text + " (leftmost child)");
  }
  for (int i = 0; i < count; ++i) {
    const std::string key(node.key(i));
    const std::string where =
        NodeName(pos) + " slot " + std::to_string(i) + " (key " + KeyText(key) + ")";
    CheckKey(where, key, range);
    keys_.emplace_back(key, static_cast<std::int32_t>(node.value(i)));
    if (node.is_leaf()) continue;
    const std::string next_key = i + 1 < count ? std::string(node.key(i + 1)) : std::string();
    CheckNode(node.right(i), depth + 1, {&key, i + 1 < count ? &next_key : range.high},
              node_text + " slot " + std::to_string(i));
  }
}

// The key against its predecessor in key order, its parent's bounds and
// the key format.
void Checker::CheckKey(const std::string& where, const std::string& key, KeyRange range) {
  if (have_last_ && key <= last_key_)
    Problem(where + ": not above the key " + KeyText(last_key_) + " before it in key order");
  else if (range.low && key <= *range.low)
    Problem(where + ": not above the key " + KeyText(*range.low) + " of its parent");
  if (range.high && key >= *range.high)
    Problem(where + ": not below the key " + KeyText(*range.high) + " of its parent");
  if (!IsCatalogueKey(key))
    Problem(where + ": not 8 upper-case hexadecimal digits and a suffix 0000 to 1000");
  if (!have_last_ || key > last_key_) {
    last_key_ = key;
    have_last_ = true;
  }
}

void Checker::CheckFreeList(std::uint32_t head) {
  std::uint32_t pos = head;
  std::string from = "the free-list head";
  std::size_t steps = 0;
  while (pos != 0) {
    if (!NamesNode(pos, from)) return;
    const std::size_t index = GridIndex(pos);
    if (state_[index] == kInTree) {
      Problem("MORV.NDX: " + from + " names node " + std::to_string(pos) +
              ", which is part of the tree");
      return;
    }
    if (state_[index] == kFree || ++steps > state_.size()) {
      Problem("MORV.NDX: " + from + " names node " + std::to_string(pos) +
              " again: the free list runs in a cycle");
      return;
    }
    state_[index] = kFree;
    unsigned char link[ndx::kNodeLinkBytes];
    std::size_t got = 0;
    if (DosReadAt(ndx_, pos, link, sizeof link, got) != 0 || got != sizeof link) {
      Problem(NodeName(pos) + " (free): cannot be read");
      return;
    }
    from = "free node " + std::to_string(pos);
    pos = ndx::NodeView(link, kKeyLength).leftmost();
  }
}

// Nodes cut off from the tree: the first few by name, then a count.
void Checker::CheckOrphans() {
  std::size_t orphans = 0;
  for (std::size_t i = 0; i < state_.size(); ++i) {
    if (state_[i] != kUnseen) continue;
    if (++orphans <= kOrphansNamed)
      Problem(NodeName(ndx::kHeaderSize + i * kNodeSize) +
              ": neither in the tree nor on the free list");
    else
      ++problems_;
  }
  if (orphans > kOrphansNamed)
    sink_("MORV.NDX: " + std::to_string(orphans - kOrphansNamed) +
          " more nodes neither in the tree nor on the free list");
}

// ---- Records and paths --------------------------------------------------------

void Checker::CheckRecords() {
  const std::uint64_t records = dat_length_ / kRecordSize;
  if (dat_length_ % kRecordSize != 0)
    Problem("MORV.DAT: " + std::to_string(dat_length_ % kRecordSize) +
            " bytes after the last whole record (" + std::to_string(records) +
            " records): truncated or extended");
  std::vector<std::uint64_t> owner(records, 0);  // index into keys_ + 1
  for (std::size_t k = 0; k < keys_.size(); ++k) CheckRecordOfKey(k, owner);
  counts_.Keys = keys_.size();
  counts_.Records = records;
  NoteUnkeyed(owner);
}

// The records no key names, told apart by MORV.DB: those an update run
// retired are as they should be; the others lost their key.
void Checker::NoteUnkeyed(const std::vector<std::uint64_t>& owner) {
  const auto unkeyed = static_cast<std::uint64_t>(std::count(owner.begin(), owner.end(), 0));
  if (unkeyed > 0) {
    const std::unique_ptr<RecordDetails> details = OpenRecordDetails(paths_);
    details->ForEach([&](std::int32_t n, const RecordDetail& d) {
      if (n < 1 || static_cast<std::uint64_t>(n) > owner.size() || d.Live) return true;
      if (owner[static_cast<std::size_t>(n - 1)] == 0)
        ++counts_.Retired;
      else
        ++counts_.KeysOfRetired;
      return true;
    });
  }
  counts_.WithoutKey = unkeyed - counts_.Retired;
  if (counts_.Retired > 0)
    sink_("note: " + CountOf(counts_.Retired, "record") +
          " retired by update runs (MORV.DAT keeps them; no key names them)");
  if (counts_.WithoutKey > 0)
    sink_("note: " + CountOf(counts_.WithoutKey, "record") +
          (counts_.WithoutKey == 1 ? " is" : " are") +
          " named by no key (a build run that stopped between a record and its key leaves "
          "such records)");
  if (counts_.KeysOfRetired > 0)
    sink_("note: " + CountOf(counts_.KeysOfRetired, "key") +
          " name records MORV.DB holds as retired (an update run stopped before it deleted "
          "them; the next run of morvdbb deletes them)");
}

void Checker::CheckRecordOfKey(std::size_t k, std::vector<std::uint64_t>& owner) {
  const std::string& key = keys_[k].first;
  const std::int32_t number = keys_[k].second;
  const std::string where = "MORV.DAT: key " + KeyText(key) + ", record " + std::to_string(number);
  if (number < 1 || static_cast<std::uint64_t>(number) > owner.size()) {
    Problem(where + ": not in the file of " + std::to_string(owner.size()) + " records");
    return;
  }
  std::uint64_t& slot = owner[static_cast<std::size_t>(number - 1)];
  if (slot != 0) {
    Problem(where + ": also named by key " + KeyText(keys_[slot - 1].first));
    return;
  }
  slot = k + 1;
  char bytes[kRecordSize];
  std::size_t got = 0;
  if (DosReadAt(dat_, static_cast<std::uint64_t>(number - 1) * kRecordSize, bytes, kRecordSize,
                got) != 0 ||
      got != static_cast<std::size_t>(kRecordSize)) {
    Problem(where + ": cannot be read");
    return;
  }
  const CatalogueRecord r = DecodeRecord(std::string_view(bytes, kRecordSize));
  if (r.Crc.compare(0, 8, key, 0, 8) != 0)
    Problem(where + ": its CRC field reads " + KeyText(r.Crc));
  if (r.PathLength < 0 || r.PathPosition < 1 ||
      static_cast<std::uint64_t>(r.PathPosition) - 1 + static_cast<std::uint64_t>(r.PathLength) >
          pth_length_)
    Problem("MORV.PTH: key " + KeyText(key) + ", record " + std::to_string(number) + ": path at " +
            std::to_string(r.PathPosition) + " of length " + std::to_string(r.PathLength) +
            " is not inside the file of " + std::to_string(pth_length_) + " bytes");
}

// A build run appends to every file with each row: problems seen while it
// writes may be states between its writes.
void Checker::NoteGrowth() {
  std::uint64_t ndx_now = 0, dat_now = 0, pth_now = 0;
  DosLength(ndx_, ndx_now);
  DosLength(dat_, dat_now);
  DosLength(pth_, pth_now);
  if (ndx_now != ndx_length_ || dat_now != dat_length_ || pth_now != pth_length_)
    sink_(
        "note: the catalogue grew while it was checked (a build run is writing it); run "
        "--check again when no build run is writing");
}

}  // namespace

Status CheckCatalogue(const CataloguePaths& paths, const CheckLineSink& sink, long* problems,
                      CheckCounts* counts) {
  // The check is made inside the gate (journal.h), where no commit changes
  // the files, whether or not a build run is there when it begins: a run
  // that starts during the check makes its journal then, and its first
  // commit waits for the check. Where the gate cannot be had, beside a
  // build run the check is made again until no commit overlapped it, so
  // that a commit half-written is never taken for damage; after
  // kCheckTries overlapped ones the last is reported as it is.
  constexpr int kCheckTries = 20;
  CheckCounts ignored;
  CheckCounts& counted = counts != nullptr ? *counts : ignored;
  // One pass, with the lines as they are found: inside the gate, or
  // without a build run.
  const auto one_pass = [&]() {
    Checker checker(paths, sink);
    Status status = checker.Run(problems);
    counted = checker.counts();
    return status;
  };
  DosFile index;
  if (DosOpen(paths.IndexPath, kAccessRead, kShareDenyNone, index) == 0) {
    const CatalogueGate gate(index, false);
    if (gate.held()) return one_pass();
  }
  JournalMark before = WaitForCommittedState(paths.IndexPath);
  if (!before.Present) return one_pass();
  std::vector<std::string> lines;
  Status status;
  const CheckLineSink keep = [&](const std::string& line) { lines.push_back(line); };
  for (int attempt = 0; attempt < kCheckTries; ++attempt) {
    lines.clear();
    if (attempt > 0) before = WaitForCommittedState(paths.IndexPath);
    Checker checker(paths, keep);
    status = checker.Run(problems);
    counted = checker.counts();
    if (ReadJournalMark(paths.IndexPath) == before) break;
  }
  for (const std::string& line : lines) sink(line);
  return status;
}

}  // namespace morv
