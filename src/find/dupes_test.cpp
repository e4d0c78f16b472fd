/*
 * Feeds small hand-made member lists to GroupByContent and compares the groups, their kinds and
 * the member counts with values worked out by hand. Add makes the items of one archive, and Group
 * hands over a copy of the list, so the sorting and the removal of repeats leave the test's own
 * list alone. Between them the cases cover order, repeats, sizes, nesting of one archive's content
 * in others, empty input and the candidate limit.
 */
#include "find/dupes.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

using Archives = std::vector<std::uint32_t>;

// Items of archive a, one per CRC.
void Add(std::vector<ContentItem>& items, std::uint32_t a, const std::vector<std::uint32_t>& crcs) {
  // Names are numbered from 1 within one call. A CRC listed twice in a call therefore stays two
  // members, while a second call with the same list yields equal items that count once.
  std::uint32_t name = 0;
  for (std::uint32_t crc : crcs) items.push_back({a, crc, ++name, 0});
}

std::vector<ContentGroup> Group(std::vector<ContentItem> items, std::uint32_t archives,
                                std::vector<std::uint32_t>* members = nullptr) {
  std::vector<std::uint32_t> m;
  auto groups = GroupByContent(items, archives, &m);
  if (members) *members = m;
  return groups;
}

TEST(GroupByContent, IdenticalArchivesWhateverTheOrderOfTheirMembers) {
  std::vector<ContentItem> items;
  Add(items, 0, {1, 2, 3});
  Add(items, 1, {9, 8});
  Add(items, 2, {3, 1, 2});
  Add(items, 3, {1, 2, 4});
  std::vector<std::uint32_t> members;
  const auto groups = Group(items, 4, &members);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Type, ContentGroup::kIdentical);
  EXPECT_EQ(groups[0].Archives, (Archives{0, 2}));
  // The counts are indexed by archive number and cover archives in no group too, such as 1 and 3
  // here.
  EXPECT_EQ(members, (std::vector<std::uint32_t>{3, 2, 3, 3}));
}

TEST(GroupByContent, AMultisetDiffersFromItsSetAndSizesCount) {
  std::vector<ContentItem> items;
  Add(items, 0, {1, 1, 2});  // two members of CRC 1 (different names)
  Add(items, 1, {1, 2});
  items.push_back({2, 5, 1, 100});
  items.push_back({3, 5, 1, 200});  // same CRC, another size: not identical
  const auto groups = Group(items, 4);
  ASSERT_EQ(groups.size(), 1u);
  // Archive 1's CRCs are all in archive 0, which has more members.
  EXPECT_EQ(groups[0].Type, ContentGroup::kContained);
  EXPECT_EQ(groups[0].Archives, (Archives{0, 1}));
}

TEST(GroupByContent, TheSameMemberCataloguedTwiceIsOneMember) {
  std::vector<ContentItem> items;
  Add(items, 0, {1, 2});
  Add(items, 0, {1, 2});  // a second build run over the same archive
  Add(items, 1, {2, 1});
  std::vector<std::uint32_t> members;
  const auto groups = Group(items, 2, &members);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Type, ContentGroup::kIdentical);
  EXPECT_EQ(members, (std::vector<std::uint32_t>{2, 2}));
}

TEST(GroupByContent, ContainedOnesGoUnderTheLargestContainer) {
  std::vector<ContentItem> items;
  Add(items, 0, {1, 2});  // in 1 and in 2
  Add(items, 1, {1, 2, 3});
  Add(items, 2, {1, 2, 3, 4, 5});  // holds 0, 1 and 3
  Add(items, 3, {5});
  Add(items, 4, {1, 6});  // 6 is nowhere else
  Add(items, 5, {2, 1});  // identical to 0
  const auto groups = Group(items, 6);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].Type, ContentGroup::kIdentical);
  EXPECT_EQ(groups[0].Archives, (Archives{0, 5}));
  EXPECT_EQ(groups[1].Type, ContentGroup::kContained);
  // Archive 0 fits in archive 1 (3 members) and in archive 2 (5 members) and goes under the
  // larger. Archives 0 and 5 appear in both kinds of group, and archive 4 in neither because of
  // CRC 6.
  EXPECT_EQ(groups[1].Archives, (Archives{2, 0, 1, 3, 5}));
}

TEST(GroupByContent, AMemberOfTheSameCrcAndAnotherSizeIsNotContained) {
  std::vector<ContentItem> items;
  items.push_back({0, 1, 1, 10});
  items.push_back({0, 2, 2, 20});
  items.push_back({0, 3, 3, 30});
  items.push_back({1, 1, 1, 10});
  items.push_back({1, 2, 2, 21});  // CRC 2 of another size
  items.push_back({2, 3, 3, 30});
  items.push_back({2, 2, 2, 20});
  const auto groups = Group(items, 3);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].Type, ContentGroup::kContained);
  EXPECT_EQ(groups[0].Archives, (Archives{0, 2}));
}

TEST(GroupByContent, NothingInCommonGivesNoGroup) {
  std::vector<ContentItem> items;
  // Archive 0 gets CRCs 1 and 2, archive 1 gets 4 and 5, and so on, so no two archives share one.
  for (std::uint32_t a = 0; a < 50; ++a) Add(items, a, {a * 3 + 1, a * 3 + 2});
  EXPECT_TRUE(Group(items, 50).empty());
  std::vector<ContentItem> none;
  EXPECT_TRUE(Group(none, 0).empty());
}

TEST(GroupByContent, AMemberEverywhereIsNotLookedAtForContainment) {
  std::vector<ContentItem> items;
  // This is 4098, so CRC 7 is in 4099 archives with the one added below, above the limit of 4096.
  // Without the limit, archive n would be contained in archive 0.
  const std::uint32_t n = kMaxContainerCandidates + 2;
  for (std::uint32_t a = 0; a < n; ++a) Add(items, a, {7, 1000 + a});
  Add(items, n, {7});  // in every archive, alone here
  EXPECT_TRUE(Group(items, n + 1).empty());
}

}  // namespace
}  // namespace morv
