#include "collect/nested_archive.h"

#include <vector>

#include "archive/reader.h"
#include "collect/archive_check.h"
#include "collect/zip_listing.h"

namespace morv {
namespace {

constexpr const char* kScratchDir = "MORV.TMP";

// After a failed MakeDir: whether what holds the scratch directory's name
// is a directory of its own (looked up as the path is resolved: the exact
// name first, then without regard to case). A plain file or a symbolic
// link there is not: extracting through a link would write, and opening
// through it would read, outside the scratch directory.
bool ScratchIsDirectory() {
  std::vector<HostDirEntry> entries;
  if (ListHostDirectory("", entries) != 0) return false;
  const HostDirEntry* found = nullptr;
  for (const HostDirEntry& e : entries)
    if (e.name == kScratchDir) found = &e;
  for (const HostDirEntry& e : entries)
    if (found == nullptr && UpperAscii(e.name) == kScratchDir) found = &e;
  return found != nullptr && found->kind == kEntryDirectory;
}

bool EndsInZip(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0;
}

void DamagedLine(CollectContext& c, const std::string& member) {
  c.Run.WriteRunLog("*** ERROR in " + c.File.CurrentPath + "(" + member + ")" +
                    " - was NOT a .ZIP file or was damaged!");
}

// Opens the extracted archive and appends its rows at the RowCursor (the
// first free row).
Status ListNested(CollectContext& c, ArchiveReader& reader, const std::string& member) {
  int status = 0;
  OpenArchive(reader, std::string(kScratchDir) + "\\" + member, "*.*", status);
  if (status != 0) {
    DamagedLine(c, member);
    return Status::OK();
  }
  if (c.Table.RowCursor >= kMemberLimit) {
    c.Run.WriteRunLog(RowLimitLine(c.File.CurrentPath));
    return Status::OK();
  }
  const std::string path = "(" + member + ") " + c.File.CurrentPath;
  for (;;) {
    const int row = c.Table.RowCursor;
    AddMemberRow(c, reader);
    c.Table.Rows[static_cast<std::size_t>(row)].Path = path;
    c.Table.Rows[static_cast<std::size_t>(row)].Nesting = {member};
    MORV_RETURN_IF_ERROR(c.Run.CheckStep());
    NextEntry(reader, status);
    if (status != 0) return Status::OK();
    if (c.Table.RowCursor >= kMemberLimit) {
      c.Run.WriteRunLog(RowLimitLine(c.File.CurrentPath));
      return Status::OK();
    }
  }
}

// Extracts the member into the scratch directory (when that is usable and
// the name stays inside it) and lists it. The extraction's exit code is
// not looked at: the open in ListNested tells whether the member arrived.
Status ExtractAndList(CollectContext& c, const std::string& member, bool usable) {
  ArchiveReader reader;  // closes the nested archive on every way out
  c.Run.CursorForChild();
  c.Unzip.LastExtractCommandLine = ExtractCommandLine(c.File.CurrentPath, member);
  if (!usable || member.find('\\') != std::string::npos ||
      member.find(':') != std::string::npos) {
    // A "\" or drive in a member name would make the extracted path
    // point out of the scratch directory, and so would a scratch
    // "directory" that is a file or a link: never extracted or opened.
    DamagedLine(c, member);
    return Status::OK();
  }
  ExitCapture capture;  // the status is not looked at
  if (RunUnzipExtract(c.File.CurrentPath, kScratchDir, member, capture) == kUnzipNotStarted) {
    ReportUnzipMissing(c.Unzip, c.Run);
    return Status::OK();
  }
  MORV_RETURN_IF_ERROR(c.Run.CheckStep());
  return ListNested(c, reader, member);
}

// One member named *.ZIP: scratch directory made, member extracted and
// listed, scratch directory removed.
Status NestedMember(CollectContext& c, const std::string& member) {
  ++c.Table.RowCursor;
  bool usable = true;
  if (MakeDir(kScratchDir) != 0) {
    c.Run.WriteRunLog(std::string("Could not create ") + kScratchDir);
    c.Run.WriteRunLog("ZIP " + member + " within " + c.File.CurrentPath + " NOT Processed!");
    usable = ScratchIsDirectory();
  }
  MORV_RETURN_IF_ERROR(ExtractAndList(c, member, usable));
  if (DeleteTree(kScratchDir) != 0) {
    c.Run.WriteRunLog(std::string("Could not delete ") + kScratchDir);
    c.Run.WriteRunLog("Check config & subdir");
  }
  --c.Table.RowCursor;
  return Status::OK();
}

}  // namespace

Status NestedArchivePass(CollectContext& c) {
  c.Run.ShowPhaseLabel("    ZIZ     ");
  const int listing_last = c.Table.RowCursor;
  for (int index = 0; index <= c.Table.RowCursor; ++index) {
    MORV_RETURN_IF_ERROR(c.Run.CheckStep());
    const std::string member = c.Table.Rows[static_cast<std::size_t>(index)].Name;
    if (EndsInZip(member)) MORV_RETURN_IF_ERROR(NestedMember(c, member));
    c.Run.ShowMemberFiles(c.Table.RowCursor + 1);
  }
  c.Counters.Files += 1;
  c.Counters.Members += c.Table.RowCursor - listing_last;
  return Status::OK();
}

}  // namespace morv
