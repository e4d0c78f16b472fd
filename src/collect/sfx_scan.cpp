#include "collect/sfx_scan.h"

#include "collect/nested_archive.h"
#include "collect/table_sink.h"

namespace morv {
namespace {

constexpr const char* kSfxLabel = "    SFX     ";

}  // namespace

std::string PackedDateText(std::uint16_t d) {
  const int day = d & 31;
  const int month = (d >> 5) & 15;
  const int y = (d >> 9) + 80;
  return TwoDigits(month) + "/" + TwoDigits(day) + "/" + std::to_string(y);
}

Status CollectSfxRows(CollectContext& c) {
  c.Run.ShowPhaseLabel(kSfxLabel);
  c.Table.RowCursor = 0;
  c.Listing = IntakeListing{};
  TableSink sink(c, kSfxLabel);
  const IntakeFile file{c.File.CurrentPath, c.SharingAvailable, nullptr};
  MORV_RETURN_IF_ERROR(ListFile(file, IntakeKind::kSelfExtracting, sink, c.Listing));
  --c.Table.RowCursor;
  c.FileRows = c.Listing.rows;
  const auto r = static_cast<std::int32_t>(c.FileRows);
  c.Run.ShowMemberFiles(r);
  return Status::OK();
}

Status ListSfxMembers(CollectContext& c) {
  MORV_RETURN_IF_ERROR(CollectSfxRows(c));
  if (!c.Listing.nested.empty() || !c.Listing.by_bytes.empty()) {
    MORV_RETURN_IF_ERROR(c.Run.CheckStep());
    MORV_RETURN_IF_ERROR(NestedArchivePass(c));
  }
  return IndexMembers(c);
}

}  // namespace morv
