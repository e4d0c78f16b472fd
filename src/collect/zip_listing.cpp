#include "collect/zip_listing.h"

#include "collect/nested_archive.h"
#include "collect/table_sink.h"

namespace morv {
namespace {

constexpr const char* kListingLabel = "ZIP Directry";
constexpr const char* kFormatLabel = "  Members   ";

// A stored name as a run log line may hold it: control characters (a line
// end among them) become "?", and it is cut to kLoggedNameMax bytes.
constexpr std::size_t kLoggedNameMax = 255;
std::string LoggedName(std::string_view name) {
  std::string out(name.substr(0, kLoggedNameMax));
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return out;
}

}  // namespace

std::string StreamStopLine(std::string_view path, std::string_view member) {
  return "*** Nothing listed in " + std::string(path) + " after streamed member " +
         LoggedName(member) + " - no readable central directory.";
}

std::string CannotReadLine(std::string_view path, int dos_code) {
  return "*** Cannot read " + std::string(path) + " - " + DosErrorText(dos_code);
}

Status ListZipMembers(CollectContext& c) {
  c.Table.RowCursor = 0;
  c.Listing = IntakeListing{};
  TableSink sink(c, kListingLabel);
  const IntakeFile file{c.File.CurrentPath, c.SharingAvailable, c.Ahead};
  MORV_RETURN_IF_ERROR(ListFile(file, IntakeKind::kZip, sink, c.Listing));
  --c.Table.RowCursor;
  c.FileRows = c.Listing.rows;
  c.Run.ShowMemberFiles(static_cast<std::int32_t>(c.Listing.rows));
  return Status::OK();
}

Status ListFormatMembers(CollectContext& c, std::string& format,
                         const std::vector<std::optional<std::uint32_t>>* decoded) {
  c.Table.RowCursor = 0;
  // The read-ahead probed the file with its CRC: no other format.
  if (c.NoOtherFormat) {
    format.clear();
    return Status::OK();
  }
  c.Listing = IntakeListing{};
  {
    TableSink sink(c, kFormatLabel);
    const IntakeFile file{c.File.CurrentPath, c.SharingAvailable, nullptr, decoded};
    MORV_RETURN_IF_ERROR(ListFormatFile(file, sink, c.Listing, &format));
  }
  if (format.empty()) return Status::OK();
  --c.Table.RowCursor;
  c.FileRows = c.Listing.rows;
  c.Run.ShowMemberFiles(static_cast<std::int32_t>(c.Listing.rows));
  MORV_RETURN_IF_ERROR(c.Run.CheckStep());
  MORV_RETURN_IF_ERROR(NestedArchivePass(c));
  return IndexMembers(c);
}

}  // namespace morv
