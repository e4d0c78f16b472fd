/*
 * Checks the index file's layout in two ways: the size and position arithmetic against worked
 * numbers, and the decoding of bytes that the index routines themselves wrote. The second test
 * creates an index, inserts through the work area, closes it, then follows links from header to
 * root to leaves.
 */
#include "catalogue/btree/btree_format.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/btree/btree.h"
#include "catalogue/btree/test_support.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(BtreeFormatTest, SizesOfTheCatalogueIndex) {
  EXPECT_EQ(ndx::SlotSize(12), 20);
  // A 10-byte head plus 2 x 20 slots of 20 bytes gives 810.
  EXPECT_EQ(ndx::NodeSize(12, 20), 810);
  EXPECT_EQ(ndx::MaxKeys(20), 40);
  EXPECT_TRUE(ndx::IsNodePosition(16, 810, 826));
  EXPECT_FALSE(ndx::IsNodePosition(16, 810, 825));  // the node would pass the limit
  EXPECT_FALSE(ndx::IsNodePosition(17, 810, 5000));
  EXPECT_FALSE(ndx::IsNodePosition(0, 810, 5000));
  // The fourth node starts at 2446 and ends exactly at the limit, 3256.
  EXPECT_TRUE(ndx::IsNodePosition(16 + 3 * 810, 810, 16 + 4 * 810));
}

TEST(BtreeFormatTest, DecodesTheHeaderAndNodesTheIndexRoutinesWrite) {
  const std::string dir = MakeTempDir("btree-format-test");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/T.NDX";
  std::vector<WorkWord> wa(static_cast<std::size_t>(BtreeSize(12, 20, 9)));
  ASSERT_EQ(BtreeOpen(DosPathFromHost(path), 12, 20, 9, wa.data()), 0);
  std::string bytes = ReadAll(path);
  // Creation writes the header at once, so the file holds 16 bytes before any insert.
  ASSERT_EQ(bytes.size(), 16u);
  ndx::Header h = ndx::DecodeHeader(bytes.data());
  EXPECT_EQ(h.next_free, 16u);
  EXPECT_EQ(h.root, 0u);
  EXPECT_EQ(h.free_head, 0u);
  EXPECT_EQ(h.key_length, 12);
  EXPECT_EQ(h.order, 20);

  // Enough keys for two levels: a root and its leaves.
  for (int i = 0; i < 100; ++i) {
    std::int32_t value = 1000 + i;
    // One letter, six digits and five zeros fill all 12 bytes, so byte order follows i.
    const std::string key = "K" + std::to_string(100000 + i) + "00000";
    ASSERT_EQ(BtreeInsert(key, wa.data(), value), 0);
  }
  ASSERT_EQ(BtreeClose(wa.data()), 0);
  bytes = ReadAll(path);
  h = ndx::DecodeHeader(bytes.data());
  EXPECT_EQ(h.next_free, bytes.size());
  // The root's offset is used to index into bytes next, so a bad one must stop the test here.
  ASSERT_TRUE(ndx::IsNodePosition(h.root, 810, h.next_free));
  const ndx::NodeView root(bytes.data() + h.root, 12);
  EXPECT_EQ(root.own(), h.root);
  EXPECT_FALSE(root.is_leaf());
  ASSERT_GE(root.count(), 1);
  EXPECT_EQ(root.child(-1), root.leftmost());
  const ndx::NodeView first_leaf(bytes.data() + root.leftmost(), 12);
  EXPECT_TRUE(first_leaf.is_leaf());
  EXPECT_EQ(first_leaf.key(0), "K10000000000");
  EXPECT_EQ(first_leaf.value(0), 1000u);
  EXPECT_EQ(first_leaf.right(0), 0u);
  for (int i = 1; i < first_leaf.count(); ++i) EXPECT_LT(first_leaf.key(i - 1), first_leaf.key(i));
  EXPECT_LT(first_leaf.key(first_leaf.count() - 1), root.key(0));
  const ndx::NodeView right(bytes.data() + root.right(0), 12);
  // Strict on both sides: the root's key separates the leaves and is repeated in neither.
  EXPECT_GT(right.key(0), root.key(0));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace morv
