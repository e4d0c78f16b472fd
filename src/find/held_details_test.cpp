/*
 * Checks the lookups against a map that counts how often it is asked, which tells an answer from
 * memory from one passed on to the source. One test covers record numbers that are held, without a
 * row and beyond the range; the other covers a pass that fails and a source that is not available.
 */
#include "find/held_details.h"

#include <gtest/gtest.h>

#include <map>

namespace morv {
namespace {

// A source of details from a map, counting its lookups.
class MapDetails final : public RecordDetails {
 public:
  // The ordered map lets ForEach deliver the rows by ascending record number.
  std::map<std::int32_t, RecordDetail> Rows;
  bool Fails = false;
  int Lookups = 0;

  bool Lookup(std::int32_t n, RecordDetail* detail) override {
    ++Lookups;
    auto it = Rows.find(n);
    if (it == Rows.end()) return false;
    *detail = it->second;
    return true;
  }
  bool Available() const override { return true; }
  bool ForEach(const DetailVisitor& visit) override {
    for (const auto& [n, d] : Rows)
      if (!visit(n, d)) return false;
    // With Fails set the rows have already been visited, so what was gathered from them has to be
    // dropped.
    return !Fails;
  }
};

TEST(HeldRecordDetails, AnswersFromMemoryWhatTheSourceKnows) {
  MapDetails source;
  source.Rows[2] = {"DOCS/A.TXT", 10, "0000000A"};
  source.Rows[3] = {"B", std::nullopt, "0000000B"};
  source.Rows[6] = {"", 0, "0000000C"};
  source.Rows[9] = {"LATE", 7, "0000000D"};  // beyond the records held
  HeldRecordDetails held(source, 6);
  RecordDetail d;
  for (std::int32_t n : {1, 4, 5}) {
    d.FullName = "kept";
    EXPECT_FALSE(held.Lookup(n, &d)) << n;
    EXPECT_EQ(d.FullName, "kept");
  }
  ASSERT_TRUE(held.Lookup(2, &d));
  EXPECT_EQ(d.FullName, "DOCS/A.TXT");
  EXPECT_EQ(d.Size, 10u);
  EXPECT_EQ(d.Crc, "0000000A");
  ASSERT_TRUE(held.Lookup(3, &d));
  EXPECT_EQ(d.FullName, "B");
  // d still held 10 from record 2, so this shows that Lookup clears the size.
  EXPECT_EQ(d.Size, std::nullopt);
  ASSERT_TRUE(held.Lookup(6, &d));
  EXPECT_EQ(d.FullName, "");
  // A known size of 0 stays distinct from no size.
  EXPECT_EQ(d.Size, 0u);
  EXPECT_EQ(source.Lookups, 0);
  // A number beyond those held is asked of the source.
  ASSERT_TRUE(held.Lookup(9, &d));
  EXPECT_EQ(d.FullName, "LATE");
  EXPECT_EQ(source.Lookups, 1);
  EXPECT_TRUE(held.Available());
}

TEST(HeldRecordDetails, AFailedPassLeavesEveryLookupToTheSource) {
  MapDetails source;
  source.Rows[1] = {"A", 1, "0000000A"};
  source.Fails = true;
  HeldRecordDetails held(source, 4);
  RecordDetail d;
  ASSERT_TRUE(held.Lookup(1, &d));
  EXPECT_EQ(source.Lookups, 1);
  NoRecordDetails none;
  HeldRecordDetails nothing(none, 4);
  EXPECT_FALSE(nothing.Lookup(1, &d));
  EXPECT_FALSE(nothing.Available());
}

}  // namespace
}  // namespace morv
