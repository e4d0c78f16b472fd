// Everything a file contributes but its whole-file row, in the steps the
// build run takes one by one: the listing, then the nested archives.
#include "archive/intake/intake.h"

namespace morv {

Status ListWhole(const IntakeFile& file, std::string_view name, std::string_view scratch_parent,
                 IntakeSink& sink) {
  const IntakeKind kind = ClassifyFile(file.path, name, file.sharing);
  IntakeListing listing;
  std::int64_t appended = 0;
  if (kind != IntakeKind::kPlain) {
    MORV_RETURN_IF_ERROR(ListFile(file, kind, sink, listing));
    if (!listing.other_format) return ExpandNested(file, listing, scratch_parent, sink, appended);
    listing = IntakeListing{};  // a ".ZIP" holding another format: listed as that format
  }
  std::string format;
  MORV_RETURN_IF_ERROR(ListFormatFile(file, sink, listing, &format));
  if (format.empty()) return Status::OK();
  return ExpandNested(file, listing, scratch_parent, sink, appended);
}

}  // namespace morv
