/*
 * Checks the node cache by itself, with node images held in memory and no index file. Each test
 * fills a small cache past or near its room, then looks at what Find, TakeDirty and HasChanges
 * report. Together they follow a node from a clean read through a change to its commit or its
 * dropping.
 */
#include "catalogue/btree/node_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace morv {
namespace {

constexpr int kNs = 810;

std::string Node(char fill) { return std::string(kNs, fill); }

TEST(NodeCache, ServesWhatWasPutAndEvictsTheLeastRecentlyUsedCleanNode) {
  NodeCache cache(kNs, 16, 2 * kNs);  // room for 3 nodes
  // Starts true, so the false expected below can only come from Find writing it.
  bool checked = true;
  const std::string a = Node('a'), b = Node('b'), c = Node('c'), d = Node('d');
  cache.PutClean(16, a.data());
  cache.PutClean(826, b.data());
  cache.PutClean(1636, c.data());
  ASSERT_NE(cache.Find(16, &checked), nullptr);  // 16 is now the most recent
  cache.PutClean(2446, d.data());
  EXPECT_EQ(cache.Find(826, &checked), nullptr);
  ASSERT_NE(cache.Find(16, &checked), nullptr);
  EXPECT_EQ(*cache.Find(16, &checked), a);
  EXPECT_EQ(*cache.Find(2446, &checked), d);
  EXPECT_FALSE(checked);
  cache.MarkChecked(2446);
  cache.Find(2446, &checked);
  EXPECT_TRUE(checked);
  cache.PutClean(2446, a.data());  // put anew: to be checked again
  cache.Find(2446, &checked);
  EXPECT_FALSE(checked);
}

TEST(NodeCache, DirtyNodesStayUntilTheCommitAndKeepTheirCommittedBytes) {
  NodeCache cache(kNs, 1636, kNs);  // room for 2 nodes
  bool checked = true;
  const std::string old = Node('o'), changed = Node('n'), fresh = Node('f');
  cache.PutClean(16, old.data());
  EXPECT_FALSE(cache.NeedsOld(16));
  // Nodes lie at 16 + k * 810, so 826 is below the committed length 1636.
  EXPECT_TRUE(cache.NeedsOld(826));    // committed, not held
  EXPECT_FALSE(cache.NeedsOld(1636));  // beyond the committed length
  cache.PutDirty(16, changed.data());
  cache.PutDirty(1636, fresh.data());
  for (char f : {'x', 'y', 'z'}) {
    const std::string other = Node(f);
    // For 'x' (120) the position is 2446 + 97200 = 99646; three distinct clean nodes overfill the
    // cache while both dirty ones must stay.
    cache.PutClean(2446 + static_cast<std::uint32_t>(f) * kNs, other.data());
  }
  // Taking the list does not end the dirty state; only CommitDone below does.
  const auto dirty = cache.TakeDirty();
  ASSERT_EQ(dirty.size(), 2u);
  EXPECT_EQ(dirty[0].position, 16u);
  EXPECT_EQ(*dirty[0].bytes, changed);
  ASSERT_NE(dirty[0].old, nullptr);
  EXPECT_EQ(*dirty[0].old, old);
  EXPECT_EQ(dirty[1].position, 1636u);
  EXPECT_EQ(dirty[1].old, nullptr);
  EXPECT_LT(dirty[0].sequence, dirty[1].sequence);
  // A clean read of a dirty node never replaces it.
  cache.PutClean(16, old.data());
  EXPECT_EQ(*cache.Find(16, &checked), changed);
  // The new length is the end of the last node: 1636 + 810.
  cache.CommitDone(2446);
  EXPECT_TRUE(cache.TakeDirty().empty());
  EXPECT_FALSE(cache.HasChanges());
  EXPECT_EQ(cache.committed_length(), 2446u);
}

TEST(NodeCache, DroppedChangesLeaveTheCache) {
  NodeCache cache(kNs, 826, kNs);
  bool checked = true;
  const std::string old = Node('o'), changed = Node('n');
  cache.PutClean(16, old.data());
  cache.PutDirty(16, changed.data());
  cache.MarkHeaderDirty();
  cache.DropChanges();
  // The committed bytes are not put back either, so the node has to be read anew.
  EXPECT_EQ(cache.Find(16, &checked), nullptr);
  EXPECT_FALSE(cache.HasChanges());
}

}  // namespace
}  // namespace morv
