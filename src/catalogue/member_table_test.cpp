#include "catalogue/member_table.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(MemberTable, CreatedWith702EmptyRowsAndCursorZero) {
  MemberTable table;
  table.Rows[5].Name = "LEFT.TXT";
  table.RowCursor = 9;
  CreateMemberTable(table);
  EXPECT_EQ(table.Rows.size(), 702u);
  EXPECT_EQ(table.RowCursor, 0);
  for (int r = 0; r < kMemberRows; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_TRUE(MemberCell(table, r, c).empty());
}

TEST(MemberTable, CellsAddressTheFourColumns) {
  MemberTable table;
  CreateMemberTable(table);
  MemberCell(table, 701, 1) = "N";
  MemberCell(table, 701, 2) = "0000ABCD";
  MemberCell(table, 701, 3) = "020201";
  MemberCell(table, 701, 4) = "C:\\A.ZIP";
  const MemberRow& row = table.Rows[701];
  EXPECT_EQ(row.Name, "N");
  EXPECT_EQ(row.Crc, "0000ABCD");
  EXPECT_EQ(row.Date, "020201");
  EXPECT_EQ(row.Path, "C:\\A.ZIP");
  EXPECT_THROW(MemberCell(table, 702, 1), std::out_of_range);
}

}  // namespace
}  // namespace morv
