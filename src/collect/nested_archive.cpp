/*
 * Lists the archives found inside the archive in hand into the same member table, and words the
 * run log lines about nested members. The pass runs after the outer listing, since it takes over
 * the Listing and RowCursor that listing left in the context; ExpandNested then hands its rows to
 * a TableSink. The line builders only return text and log nothing themselves.
 */
#include "collect/nested_archive.h"

#include "collect/table_sink.h"

namespace morv {
namespace {

constexpr const char* kPassLabel = "    ZIZ     ";
// The run's scratch directories lie in its current directory.
constexpr std::string_view kScratchParent;

std::string NotProcessed(std::string_view where, std::string_view member) {
  return "ZIP " + std::string(member) + " within " + std::string(where) + " NOT Processed!";
}

}  // namespace

void ReclaimLeftScratchDirs() { ReclaimLeftScratch(kScratchParent); }

std::string NestedDamagedLine(std::string_view where, std::string_view member) {
  return "*** ERROR in " + std::string(where) + "(" + std::string(member) + ")" +
         " - was NOT a .ZIP file or was damaged!";
}

std::string NestedTooLargeLine(std::string_view where, std::string_view member, std::uint64_t size,
                               std::uint64_t allowed, std::string_view scratch) {
  // The literals put no blank before either number, so the spacing rests on what NumberText
  // returns.
  return NotProcessed(where, member) + " It holds" + NumberText(static_cast<std::int64_t>(size)) +
         " bytes, more than the" + NumberText(static_cast<std::int64_t>(allowed)) +
         " bytes allowed in " + std::string(scratch) + ".";
}

std::string NestedInflatesLine(std::string_view where, std::string_view member,
                               std::uint64_t limit) {
  return NotProcessed(where, member) + " It inflates to more than" +
         NumberText(static_cast<std::int64_t>(limit)) + " bytes.";
}

std::string NestedWriteFailedLine(std::string_view where, std::string_view member,
                                  std::string_view scratch, int dos_code) {
  return NotProcessed(where, member) + " Cannot write " + std::string(scratch) + " - " +
         DosErrorText(dos_code);
}

std::string NestedTooDeepLine(std::string_view where, std::string_view member) {
  return NotProcessed(where, member) + " Nested more than" + NumberText(kMaxNestingDepth) +
         " levels deep.";
}

std::string NestedLoopLine(std::string_view where, std::string_view member) {
  return NotProcessed(where, member) + " It is an archive it lies in (it holds itself).";
}

std::string NestedNotOpenedLine(std::string_view where, std::string_view member,
                                std::string_view reason) {
  return std::string(where) + "(" + std::string(member) + ") not opened: " + std::string(reason);
}

Status NestedArchivePass(CollectContext& c) {
  c.Run.ShowPhaseLabel(kPassLabel);
  // With nothing to expand, the row count and cursor of the listing stand.
  if (c.Listing.nested.empty() && c.Listing.by_bytes.empty()) return Status::OK();
  TableSink sink(c, kPassLabel);
  const IntakeFile file{c.File.CurrentPath, c.SharingAvailable, nullptr};
  std::int64_t appended = 0;
  // With one row listed the cursor goes from 0 to 1; six appended rows bring it to 7, and the step
  // back leaves 6, the last filled row. An empty table starts from -1.
  ++c.Table.RowCursor;  // the first free row while rows are appended
  Status s = ExpandNested(file, c.Listing, kScratchParent, sink, appended);
  // Done before the status is returned, so the cursor and FileRows also take in rows appended
  // ahead of a stop.
  --c.Table.RowCursor;
  c.FileRows += appended;
  return s;
}

}  // namespace morv
