#include "catalogue/btree/node_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

namespace morv {
namespace {

constexpr int kNs = 810;

std::string Node(char fill) { return std::string(kNs, fill); }

// The bytes the cache gives for pos, or "" when it gives none.
std::string Found(NodeCache& cache, std::uint32_t pos, bool* checked) {
  const unsigned char* b = cache.FindBytes(pos, checked);
  return b == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b), kNs);
}

TEST(NodeCache, ServesWhatWasPutAndEvictsTheLeastRecentlyUsedCleanNode) {
  NodeCache cache(kNs, 16, 2 * kNs);  // room for 3 nodes
  bool checked = true;
  const std::string a = Node('a'), b = Node('b'), c = Node('c'), d = Node('d');
  cache.PutClean(16, a.data());
  cache.PutClean(826, b.data());
  cache.PutClean(1636, c.data());
  ASSERT_FALSE(Found(cache, 16, &checked).empty());  // 16 is now the most recent
  cache.PutClean(2446, d.data());
  EXPECT_TRUE(Found(cache, 826, &checked).empty());
  ASSERT_FALSE(Found(cache, 16, &checked).empty());
  EXPECT_EQ(Found(cache, 16, &checked), a);
  EXPECT_EQ(Found(cache, 2446, &checked), d);
  EXPECT_FALSE(checked);
  cache.MarkChecked(2446);
  Found(cache, 2446, &checked);
  EXPECT_TRUE(checked);
  cache.PutClean(2446, a.data());  // put anew: to be checked again
  Found(cache, 2446, &checked);
  EXPECT_FALSE(checked);
}

TEST(NodeCache, DirtyNodesStayUntilTheCommitAndKeepTheirCommittedBytes) {
  NodeCache cache(kNs, 1636, kNs);  // room for 2 nodes
  bool checked = true;
  const std::string old = Node('o'), changed = Node('n'), fresh = Node('f');
  cache.PutClean(16, old.data());
  EXPECT_FALSE(cache.NeedsOld(16));
  EXPECT_TRUE(cache.NeedsOld(826));    // committed, not held
  EXPECT_FALSE(cache.NeedsOld(1636));  // beyond the committed length
  cache.PutDirty(16, changed.data());
  cache.PutDirty(1636, fresh.data());
  for (char f : {'x', 'y', 'z'}) {
    const std::string other = Node(f);
    cache.PutClean(2446 + static_cast<std::uint32_t>(f) * kNs, other.data());
  }
  const auto dirty = cache.TakeDirty();
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0].position, 16u);
  EXPECT_EQ(dirty[0].bytes, changed);
  ASSERT_FALSE(dirty[0].old.empty());
  EXPECT_EQ(dirty[0].old, old);
  EXPECT_EQ(dirty[1].position, 1636u);
  EXPECT_TRUE(dirty[1].old.empty());
  EXPECT_LT(dirty[0].sequence, dirty[1].sequence);
  // A clean read of a dirty node never replaces it.
  cache.PutClean(16, old.data());
  EXPECT_EQ(Found(cache, 16, &checked), changed);
  cache.CommitDone(2446);
  EXPECT_TRUE(cache.TakeDirty().empty());
  EXPECT_FALSE(cache.HasChanges());
  EXPECT_EQ(cache.committed_length(), 2446u);
}

// Random puts, finds and commits against a model of what must stay: the
// cache never holds more than its bound of nodes after a put, unless dirty
// nodes alone exceed it, and a dirty node is always there with its bytes.
TEST(NodeCache, KeepsItsBoundAndNeverEvictsADirtyNode) {
  constexpr int kNodes = 64;
  for (const std::size_t bound : {std::size_t{1}, std::size_t{4}, std::size_t{17}}) {
    NodeCache cache(kNs, 16 + kNodes * kNs, (bound - 1) * kNs);  // bound nodes
    std::mt19937 rng(static_cast<unsigned>(bound));
    std::map<std::uint32_t, std::string> dirty;
    bool checked = false;
    for (int step = 0; step < 5000; ++step) {
      const auto pos = static_cast<std::uint32_t>(16 + (rng() % kNodes) * kNs);
      const std::string bytes = Node(static_cast<char>('a' + step % 26));
      switch (rng() % 8) {
        case 0:
          if (dirty.size() < 2 * bound) {
            cache.PutDirty(pos, bytes.data());
            dirty[pos] = bytes;
          }
          break;
        case 1:
          if (step % 50 == 0) {
            cache.CommitDone(16 + kNodes * kNs);
            dirty.clear();
            EXPECT_LE(cache.size(), bound);
          }
          break;
        case 2:
        case 3:
          Found(cache, pos, &checked);
          break;
        default:
          if (dirty.count(pos) == 0) cache.PutClean(pos, bytes.data());
          break;
      }
      ASSERT_LE(cache.size(), std::max(bound, dirty.size())) << step;
      for (const auto& [p, b] : dirty) {
        ASSERT_EQ(Found(cache, p, &checked), b) << step;
      }
    }
  }
}

// The committed bytes of every node a commit overwrites, whether the cache
// held the node (its clean bytes) or was handed them (SetOld), commit after
// commit.
TEST(NodeCache, EachCommitKeepsTheCommittedBytesOfWhatItOverwrites) {
  NodeCache cache(kNs, 16 + 4 * kNs);
  for (char round : {'a', 'k', 'u'}) {
    const std::string held = Node(round), handed = Node(static_cast<char>(round + 1));
    const std::string changed = Node(static_cast<char>(round + 2));
    const std::uint32_t clean = 16, unheld = 16 + kNs * static_cast<std::uint32_t>(round % 3 + 1);
    cache.PutClean(clean, held.data());
    ASSERT_TRUE(cache.NeedsOld(unheld));
    cache.SetOld(unheld, handed.data());
    EXPECT_FALSE(cache.NeedsOld(unheld));
    cache.PutDirty(unheld, changed.data());
    cache.PutDirty(clean, changed.data());
    cache.PutDirty(clean, changed.data());         // a second change keeps the first image
    cache.PutDirty(16 + 4 * kNs, changed.data());  // beyond the committed length
    const auto dirty = cache.TakeDirty();
    ASSERT_EQ(dirty.size(), 3u) << round;
    ASSERT_FALSE(dirty[0].old.empty());
    EXPECT_EQ(dirty[0].old, held) << round;
    ASSERT_FALSE(dirty[1].old.empty());
    EXPECT_EQ(dirty[1].position, unheld);
    EXPECT_EQ(dirty[1].old, handed) << round;
    EXPECT_TRUE(dirty[2].old.empty());
    for (const auto& d : dirty) EXPECT_EQ(d.bytes, changed) << round;
    cache.CommitDone(16 + 4 * kNs);
    cache.DropChanges();  // nothing to drop: the nodes stay
    bool checked = false;
    ASSERT_FALSE(Found(cache, unheld, &checked).empty());
  }
}

TEST(NodeCache, DroppedChangesLeaveTheCache) {
  NodeCache cache(kNs, 826, kNs);
  bool checked = true;
  const std::string old = Node('o'), changed = Node('n');
  cache.PutClean(16, old.data());
  cache.PutDirty(16, changed.data());
  cache.MarkHeaderDirty();
  cache.DropChanges();
  EXPECT_TRUE(Found(cache, 16, &checked).empty());
  EXPECT_FALSE(cache.HasChanges());
}

// With a view of the committed file the cache holds no clean node: it
// serves them from the view, takes a changed node's committed bytes from
// it, and gives a node's bytes up once the commit has put them in the file;
// a rollback forgets every mark.
TEST(NodeCache, AViewServesTheCommittedNodesAndTheCacheHoldsOnlyChanges) {
  std::string file = std::string(16, 'h') + Node('a') + Node('b');
  const std::uint32_t a = 16, b = 16 + kNs, fresh = 16 + 2 * kNs;
  NodeCache cache(kNs, file.size(), kNs);
  file.reserve(file.size() + 2 * kNs);  // the view's reserve: never moved
  const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
  cache.SetFileView(bytes, file.capacity());
  bool checked = true;
  EXPECT_EQ(Found(cache, a, &checked), Node('a'));
  EXPECT_FALSE(checked);
  cache.MarkChecked(a);
  EXPECT_EQ(Found(cache, a, &checked), Node('a'));
  EXPECT_TRUE(checked);
  cache.PutClean(b, Node('x').data());  // the view has it: nothing kept
  EXPECT_EQ(Found(cache, b, &checked), Node('b'));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.has_room());
  EXPECT_TRUE(Found(cache, fresh, &checked).empty());  // beyond the committed length
  EXPECT_FALSE(cache.NeedsOld(a));
  cache.PutDirty(a, Node('n').data(), true);
  cache.PutDirty(fresh, Node('f').data(), true);
  EXPECT_EQ(Found(cache, a, &checked), Node('n'));
  EXPECT_EQ(cache.Committed(a), nullptr);
  EXPECT_EQ(cache.Committed(b), bytes + b);
  auto dirty = cache.TakeDirty();
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0].old, Node('a'));
  EXPECT_TRUE(dirty[1].old.empty());
  // The commit writes them; the file grows within the view's reserve.
  file.replace(a, kNs, Node('n'));
  file += Node('f');
  ASSERT_EQ(file.data(), reinterpret_cast<const char*>(bytes));
  cache.CommitDone(file.size());
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(Found(cache, fresh, &checked), Node('f'));
  EXPECT_TRUE(checked);  // the writer's mark stays
  EXPECT_EQ(Found(cache, a, &checked), Node('n'));
  // Put back to the first commit: the node beyond it is gone, no mark is left.
  cache.RollBack(16 + 2 * kNs);
  EXPECT_TRUE(Found(cache, fresh, &checked).empty());
  Found(cache, a, &checked);
  EXPECT_FALSE(checked);
  // Without the view, what the file held must be read and put in again.
  cache.SetFileView(nullptr, 0);
  EXPECT_TRUE(Found(cache, b, &checked).empty());
  EXPECT_TRUE(cache.NeedsOld(b));
}

// Beside more dirty nodes than the bound (a run that writes nothing), each
// clean node put in goes again at once, and never a dirty one: the run's
// reads go on through the cache however many nodes it changed.
TEST(NodeCache, CleanNodesGoFirstBesideManyDirtyOnes) {
  constexpr std::uint32_t kDirty = 3000;
  NodeCache cache(kNs, 16, 2 * kNs);  // room for 3 nodes
  for (std::uint32_t i = 0; i < kDirty; ++i) cache.PutDirty(16 + i * kNs, Node('d').data());
  bool checked = false;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    const std::uint32_t pos = 16 + (kDirty + i % 500) * kNs;
    cache.PutClean(pos, Node('c').data());
    ASSERT_TRUE(Found(cache, pos, &checked).empty());
    ASSERT_EQ(cache.size(), kDirty);
  }
  for (std::uint32_t i = 0; i < kDirty; i += 97)
    ASSERT_EQ(Found(cache, 16 + i * kNs, &checked), Node('d'));
}

}  // namespace
}  // namespace morv
