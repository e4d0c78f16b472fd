#include "collect/table_sink.h"

#include "collect/archive_check.h"
#include "collect/nested_archive.h"
#include "collect/zip_listing.h"
#include "dos/base/text.h"

namespace morv {
namespace {

// MMDDYY of a DOS packed date, out-of-range fields as they stand (a month
// up to 15, a day up to 31, the year's last two digits), into out: made for
// every row, so without a string of its own.
void DateText(std::uint16_t d, std::string& out) {
  const int month = (d >> 5) & 15, day = d & 31, year = ((d >> 9) + 1980) % 100;
  const char text[6] = {static_cast<char>('0' + month / 10), static_cast<char>('0' + month % 10),
                        static_cast<char>('0' + day / 10),   static_cast<char>('0' + day % 10),
                        static_cast<char>('0' + year / 10),  static_cast<char>('0' + year % 10)};
  out.assign(text, sizeof text);
}

}  // namespace

std::string DamagedLine(std::string_view path) {
  return "*** ERROR in " + std::string(path) + " - was NOT a .ZIP file or was damaged!";
}

Status TableSink::Row(IntakeRow& r) {
  MORV_RETURN_IF_ERROR(MakeRoomForRow(c_, label_));
  MemberRow& row = c_.Table.Rows[static_cast<std::size_t>(c_.Table.RowCursor)];
  row.Name = std::move(r.name);
  row.Crc = CrcText(r.crc);
  DateText(r.date, row.Date);
  row.Path.assign(r.path);
  row.FullName = std::move(r.stored_name);
  row.UncompressedSize = static_cast<std::int64_t>(r.uncompressed_size);
  row.CompressedSize = static_cast<std::int64_t>(r.compressed_size);
  row.Method = r.method;
  row.Nesting = *r.nesting;
  ++c_.Table.RowCursor;
  return Status::OK();
}

void TableSink::Notice(const IntakeNotice& n) {
  RunServices& run = c_.Run;
  switch (n.kind) {
    case IntakeNotice::kStoredWithFolders:
      run.WriteRunNote(n.where + " stored with PATH information.");
      return;
    case IntakeNotice::kCannotRead:
      run.WriteRunLog(CannotReadLine(n.where, n.code));
      return;
    case IntakeNotice::kDamaged:
      run.WriteRunLog(DamagedLine(n.where));
      if (!n.reason.empty()) run.WriteRunNote("    " + n.reason);
      return;
    case IntakeNotice::kStreamStop:
      run.WriteRunLog(StreamStopLine(n.where, n.member));
      return;
    case IntakeNotice::kNestedDamaged:
      run.WriteRunLog(NestedDamagedLine(n.where, n.member));
      return;
    case IntakeNotice::kNestedTooLarge:
      run.WriteRunLog(NestedTooLargeLine(n.where, n.member, n.size, n.allowed, n.scratch));
      return;
    case IntakeNotice::kNestedInflates:
      run.WriteRunLog(NestedInflatesLine(n.where, n.member, n.size));
      return;
    case IntakeNotice::kNestedWriteFailed:
      run.WriteRunLog(NestedWriteFailedLine(n.where, n.member, n.scratch, n.code));
      return;
    case IntakeNotice::kNestedTooDeep:
      run.WriteRunLog(NestedTooDeepLine(n.where, n.member));
      return;
    case IntakeNotice::kNestedLoop:
      run.WriteRunLog(NestedLoopLine(n.where, n.member));
      return;
    case IntakeNotice::kScratchNotCreated:
      run.WriteRunLog("Could not create " + n.scratch);
      run.WriteRunLog("ZIP " + n.member + " within " + n.where + " NOT Processed!");
      return;
    case IntakeNotice::kScratchNotDeleted:
      run.WriteRunLog("Could not delete " + n.scratch);
      run.WriteRunLog("Check config & subdir");
      return;
    case IntakeNotice::kNestedNotOpened:
      run.WriteRunNote(NestedNotOpenedLine(n.where, n.member, n.reason));
      return;
    case IntakeNotice::kFormatDamaged:
      run.WriteRunLog("*** ERROR in " + n.where + " - " + UpperAscii(n.member) +
                      " archive damaged: " + n.reason);
      return;
    case IntakeNotice::kMemberLeftOut:
      run.WriteRunNote(n.where + ": member " + n.member + " not catalogued - " + n.reason);
      return;
    case IntakeNotice::kVolumesMissing:
      run.WriteRunNote(n.where + ": volume set incomplete - " + n.member + " not found");
      return;
  }
}

void TableSink::NestedHandled(std::int64_t appended) {
  c_.Run.ShowMemberFiles(static_cast<std::int32_t>(c_.FileRows + appended));
}

}  // namespace morv
