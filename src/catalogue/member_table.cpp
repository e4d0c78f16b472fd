#include "catalogue/member_table.h"

namespace morv {

void CreateMemberTable(MemberTable& table) {
  for (MemberRow& row : table.Rows) ClearMemberRow(row);
  table.RowCursor = 0;
}

std::string& MemberCell(MemberTable& table, int row, int column) {
  MemberRow& r = table.Rows.at(static_cast<std::size_t>(row));
  switch (column) {
    case 1:
      return r.Name;
    case 2:
      return r.Crc;
    case 3:
      return r.Date;
    default:
      return r.Path;
  }
}

void ClearMemberRow(MemberRow& row) {
  row.Name.clear();
  row.Crc.clear();
  row.Date.clear();
  row.Path.clear();
  row.FullName.clear();
  row.UncompressedSize.reset();
  row.CompressedSize.reset();
  row.Method.reset();
  row.Nesting.clear();
  row.WholeFile = false;
}

}  // namespace morv
