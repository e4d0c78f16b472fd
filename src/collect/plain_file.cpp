#include "collect/plain_file.h"

#include "collect/zip_listing.h"

namespace morv {

Status PlainFileEntry(CollectContext& c) {
  c.Run.ShowPhaseLabel("    CRC     ");
  MORV_RETURN_IF_ERROR(c.Run.CheckStep());
  std::uint32_t crc = 0;
  // The read of a large file takes long: the step boundary is also met
  // between its blocks, so that a stop request is honoured at once.
  Status stop;
  const int rc = FileCrc32(
      c.File.CurrentPath, crc,
      [&] {
        stop = c.Run.CheckStep();
        return stop.ok();
      },
      c.Ahead, &c.NoOtherFormat);
  MORV_RETURN_IF_ERROR(stop);
  MORV_RETURN_IF_ERROR(c.Run.CheckStep());
  // An empty file (it shrank since the search) has the CRC 0: it is counted
  // and then passed over by the indexer like any row of CRC "00000000".
  if (rc != 0 && rc != kErrNoMoreFiles) {
    // A file that cannot be read has no CRC to stand under; a row without
    // one would be a false entry, so the file is logged and left out.
    c.Run.WriteRunLog(CannotReadLine(c.File.CurrentPath, rc));
    return Status::OK();
  }
  if (rc == kErrNoMoreFiles) crc = 0;
  MemberRow& row = c.Table.Rows[0];
  // The whole name: the record's 12-byte field holds it cut, as for members.
  row.Name = c.File.Name;
  row.Crc = CrcText(crc);
  row.Date = std::string(c.RunDate);
  row.Path = c.File.CurrentPath;
  row.FullName = c.File.Name;
  // The size in full (a size query of the DOS layer stops at 2^31 - 1).
  if (FileStamp stamp; FileStampOf(c.File.CurrentPath, stamp) == 0)
    row.UncompressedSize = stamp.size;
  row.CompressedSize.reset();
  row.Method.reset();
  row.Nesting.clear();
  row.WholeFile = true;
  c.Table.RowCursor = 0;
  MORV_RETURN_IF_ERROR(c.Run.CheckStep());
  return IndexMembers(c);
}

}  // namespace morv
