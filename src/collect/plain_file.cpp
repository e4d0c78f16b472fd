#include "collect/plain_file.h"

#include "catalogue/catalogue.h"
#include "collect/zip_listing.h"

namespace morv {

void PlainFileEntry(RunRecord& run) {
  ShowPhaseLabel(run, "    CRC     ");
  CheckStep(run);
  std::uint32_t crc = 0;
  int rc = FileCrc32(run.CurrentPath, crc);
  CheckStep(run);
  // An empty file (it shrank since the search) has the CRC 0: it is counted
  // and then passed over by the indexer like any row of CRC "00000000".
  if (rc != 0 && rc != kErrNoMoreFiles) {
    // A file that cannot be read has no CRC to stand under; a row without
    // one would be a false entry, so the file is logged and left out.
    WriteRunLog(run, CannotReadLine(run.CurrentPath, rc));
    return;
  }
  if (rc == kErrNoMoreFiles) crc = 0;
  MemberRow& row = run.Table.Rows[0];
  row.Name = run.NameBuffer;
  row.Crc = CrcText(crc);
  row.Date = run.RunDate;
  row.Path = run.CurrentPath;
  run.Table.RowCursor = 0;
  run.Files += run.Table.RowCursor + 1;
  CheckStep(run);
  IndexMemberTable(run);
}

}  // namespace morv
