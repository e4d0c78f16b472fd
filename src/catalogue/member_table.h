// Member table: the hand-over between the collectors and the indexer.
// Rows 0 to kMemberLimit + 1 (702 rows) of four text columns. The RowCursor
// is 0 when a collector starts; while it works it names the next row to fill
// (moved on only for a retained row); when it ends it is lowered by one, so
// it names the last retained row (-1 for none). The indexer handles rows 0
// to the cursor, empties them and sets the cursor back to 0.
#ifndef MORV_CATALOGUE_MEMBER_TABLE_H_
#define MORV_CATALOGUE_MEMBER_TABLE_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morv {

constexpr int kMemberLimit = 700;
constexpr int kMemberRows = kMemberLimit + 2;

struct MemberRow {
  std::string Name;  // member name after the last "/", case as stored
  std::string Crc;   // 8 upper-case hexadecimal digits
  std::string Date;  // MMDDYY
  std::string Path;  // archive path (CurrentPath, or a decorated form)
  // What the extended catalogue keeps beside the four columns; a collector
  // that does not know a field leaves it empty.
  std::string FullName;  // the stored name whole, folders included
  std::optional<std::int64_t> UncompressedSize, CompressedSize, Method;
  // The names of the nested archives holding the member, outermost first.
  std::vector<std::string> Nesting;
  // The row of a file recorded whole (a plain file, an archive of another
  // format than ZIP, whatever its name): no member, so no nested archive.
  bool WholeFile = false;
};

struct MemberTable {
  std::array<MemberRow, kMemberRows> Rows;
  std::int16_t RowCursor = 0;
};

// Every cell empty, RowCursor 0.
void CreateMemberTable(MemberTable& table);
// Column 1 to 4 of a row (Name, Crc, Date, Path).
std::string& MemberCell(MemberTable& table, int row, int column);
// Empties the four cells of a row and its extended fields.
void ClearMemberRow(MemberRow& row);

}  // namespace morv

#endif  // MORV_CATALOGUE_MEMBER_TABLE_H_
