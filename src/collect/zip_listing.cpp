#include "collect/zip_listing.h"


#include "archive/reader.h"
#include "catalogue/catalogue.h"

namespace morv {
namespace {

// The callers' name buffer: 65 blanks.
constexpr std::size_t kNameBuffer = 65;

}  // namespace

std::string CannotReadLine(std::string_view path, int dos_code) {
  return "*** Cannot read " + std::string(path) + " - " + DosErrorText(dos_code);
}

std::string RowName(RunRecord& run, std::string stored_name) {
  int p = LastCharPos(1, '/', stored_name);
  if (p > 0) {
    WriteRunLog(run, run.CurrentPath + " stored with PATH information.");
    stored_name.erase(0, static_cast<std::size_t>(p));
  }
  return stored_name;
}

void AddMemberRow(RunRecord& run, const ArchiveReader& reader) {
  std::string buffer(kNameBuffer, ' ');
  int length = 0;
  EntryName(reader, buffer, length);
  if (length > static_cast<int>(kNameBuffer)) {
    // A stored name longer than the buffer: ask again with room for all of
    // it, so the part after the last "/" is the member's real name.
    buffer.assign(static_cast<std::size_t>(length), ' ');
    EntryName(reader, buffer, length);
  }
  std::string name =
      RowName(run, buffer.substr(0, length < 0 ? 0 : static_cast<std::size_t>(length)));
  std::int32_t crc = 0;
  EntryCrc(reader, crc);
  int month = 0, day = 0, year = 0;
  EntryDate(reader, month, day, year);
  std::string year_text = std::to_string(year);
  std::string date = TwoDigits(month) + TwoDigits(day) +
                     year_text.substr(year_text.size() - 2);
  MemberRow& row = run.Table.Rows[static_cast<std::size_t>(run.Table.RowCursor)];
  row.Name = std::move(name);
  row.Crc = CrcText(static_cast<std::uint32_t>(crc));
  row.Date = std::move(date);
  row.Path = run.CurrentPath;
  if (row.Crc != "00000000") ++run.Table.RowCursor;
}

void ListZipMembers(RunRecord& run) {
  run.Table.RowCursor = 0;
  int status = 0;
  ArchiveReader reader;
  try {
    OpenArchive(reader, run.CurrentPath, "*.*", status);
    if (status > 0) {
      WriteRunLog(run, CannotReadLine(run.CurrentPath, status));
    } else if (status != 0) {
      int read_error = ArchiveReadError(reader);
      WriteRunLog(run, read_error != 0
                           ? CannotReadLine(run.CurrentPath, read_error)
                           : "*** ERROR in " + run.CurrentPath +
                                 " - was NOT a .ZIP file or was damaged!");
    } else {
      AddMemberRow(run, reader);
      for (;;) {
        CheckStep(run);
        NextEntry(reader, status);
        if (status != 0) {
          if (int read_error = ArchiveReadError(reader); read_error != 0)
            WriteRunLog(run, CannotReadLine(run.CurrentPath, read_error));
          break;
        }
        if (run.Table.RowCursor >= kMemberLimit) {
          WriteRunLog(run, "More than " + NumberText(kMemberLimit) + " " +
                               " Zipfile members found in " + run.CurrentPath +
                               " - excess not processed.");
          AddMemberRow(run, reader);
          break;
        }
        AddMemberRow(run, reader);
      }
    }
  } catch (...) {
    CloseArchive(reader);
    throw;
  }
  CloseArchive(reader);
  --run.Table.RowCursor;
  std::int32_t n = run.Table.RowCursor + 1;
  run.Members += n;
  ShowMemberFiles(run, n);
}

}  // namespace morv
