#include "collect/zip_listing.h"

#include "archive/reader.h"

namespace morv {
namespace {

// The callers' name buffer: 65 blanks.
constexpr std::size_t kNameBuffer = 65;

std::string DamagedLine(std::string_view path) {
  return "*** ERROR in " + std::string(path) + " - was NOT a .ZIP file or was damaged!";
}

// A stored name as a run log line may hold it: control characters (a line
// end among them) become "?", and it is cut to kLoggedNameMax bytes.
constexpr std::size_t kLoggedNameMax = 255;
std::string LoggedName(std::string_view name) {
  std::string out(name.substr(0, kLoggedNameMax));
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return out;
}

// The entries after the first, while the table has room.
Status ListFurtherEntries(CollectContext& c, ArchiveReader& reader) {
  for (;;) {
    MORV_RETURN_IF_ERROR(c.Run.CheckStep());
    int status = 0;
    NextEntry(reader, status);
    if (status != 0) {
      std::string streamed;
      if (int read_error = ArchiveReadError(reader); read_error != 0)
        c.Run.WriteRunLog(CannotReadLine(c.File.CurrentPath, read_error));
      else if (ArchiveStreamStop(reader, streamed))
        c.Run.WriteRunLog(StreamStopLine(c.File.CurrentPath, streamed));
      return Status::OK();
    }
    if (c.Table.RowCursor >= kMemberLimit) {
      c.Run.WriteRunLog(RowLimitLine(c.File.CurrentPath));
      AddMemberRow(c, reader);
      return Status::OK();
    }
    AddMemberRow(c, reader);
  }
}

// Opens the archive and lists its entries into the table.
Status ListEntries(CollectContext& c, ArchiveReader& reader) {
  const std::string& path = c.File.CurrentPath;
  int status = 0;
  OpenArchive(reader, path, "*.*", status);
  if (status > 0) {
    c.Run.WriteRunLog(CannotReadLine(path, status));
  } else if (status != 0) {
    const int read_error = ArchiveReadError(reader);
    c.Run.WriteRunLog(read_error != 0 ? CannotReadLine(path, read_error) : DamagedLine(path));
  } else {
    AddMemberRow(c, reader);
    return ListFurtherEntries(c, reader);
  }
  return Status::OK();
}

}  // namespace

std::string CannotReadLine(std::string_view path, int dos_code) {
  return "*** Cannot read " + std::string(path) + " - " + DosErrorText(dos_code);
}

std::string StreamStopLine(std::string_view path, std::string_view member) {
  return "*** Nothing listed in " + std::string(path) + " after streamed member " +
         LoggedName(member) + " - no readable central directory.";
}

std::string RowLimitLine(std::string_view path) {
  return "More than " + NumberText(kMemberLimit) + " " + " Zipfile members found in " +
         std::string(path) + " - excess not processed.";
}

std::string RowName(CollectContext& c, std::string stored_name) {
  const int p = LastCharPos(1, '/', stored_name);
  if (p > 0) {
    c.Run.WriteRunLog(c.File.CurrentPath + " stored with PATH information.");
    stored_name.erase(0, static_cast<std::size_t>(p));
  }
  return stored_name;
}

void AddMemberRow(CollectContext& c, const ArchiveReader& reader) {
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
      RowName(c, buffer.substr(0, length < 0 ? 0 : static_cast<std::size_t>(length)));
  std::int32_t crc = 0;
  EntryCrc(reader, crc);
  int month = 0, day = 0, year = 0;
  EntryDate(reader, month, day, year);
  const std::string year_text = std::to_string(year);
  MemberRow& row = c.Table.Rows[static_cast<std::size_t>(c.Table.RowCursor)];
  row.Name = std::move(name);
  row.Crc = CrcText(static_cast<std::uint32_t>(crc));
  row.Date = TwoDigits(month) + TwoDigits(day) + year_text.substr(year_text.size() - 2);
  row.Path = c.File.CurrentPath;
  row.FullName = reader.StoredName();
  row.UncompressedSize = reader.UncompressedSize();
  row.CompressedSize = reader.CompressedSize();
  row.Method = reader.Method();
  row.Nesting.clear();
  if (row.Crc != "00000000") ++c.Table.RowCursor;
}

Status ListZipMembers(CollectContext& c) {
  c.Table.RowCursor = 0;
  {
    ArchiveReader reader;  // closes the archive on every way out
    MORV_RETURN_IF_ERROR(ListEntries(c, reader));
  }
  --c.Table.RowCursor;
  const std::int32_t n = c.Table.RowCursor + 1;
  c.Counters.Members += n;
  c.Run.ShowMemberFiles(n);
  return Status::OK();
}

}  // namespace morv
