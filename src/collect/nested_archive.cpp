#include "collect/nested_archive.h"

#include <vector>

#include "archive/reader.h"
#include "collect/archive_test.h"
#include "collect/zip_listing.h"

namespace morv {
namespace {

constexpr const char* kScratchDir = "MORV.TMP";

// The extraction command line of the member last handled, as text: the
// unzip program itself is started from an argument vector, never a shell.
std::string last_command_line;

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

void RowLimitLine(RunRecord& run) {
  WriteRunLog(run, "More than " + NumberText(kMemberLimit) + " " +
                       " Zipfile members found in " + run.CurrentPath +
                       " - excess not processed.");
}

void DamagedLine(RunRecord& run, const std::string& member) {
  WriteRunLog(run, "*** ERROR in " + run.CurrentPath + "(" + member + ")" +
                       " - was NOT a .ZIP file or was damaged!");
}

// Steps 3.5 and the listing: opens the extracted archive and appends its
// rows at the RowCursor (the first free row).
void ListNested(RunRecord& run, ArchiveReader& reader, const std::string& member) {
  int status = 0;
  OpenArchive(reader, std::string(kScratchDir) + "\\" + member, "*.*", status);
  if (status != 0) {
    DamagedLine(run, member);
    return;
  }
  if (run.Table.RowCursor >= kMemberLimit) {
    RowLimitLine(run);
    return;
  }
  const std::string path = "(" + member + ") " + run.CurrentPath;
  for (;;) {
    int row = run.Table.RowCursor;
    AddMemberRow(run, reader);
    run.Table.Rows[static_cast<std::size_t>(row)].Path = path;
    CheckStep(run);
    NextEntry(reader, status);
    if (status != 0) return;
    if (run.Table.RowCursor >= kMemberLimit) {
      RowLimitLine(run);
      return;
    }
  }
}

}  // namespace

std::string_view LastExtractCommandLine() { return last_command_line; }

void NestedArchivePass(RunRecord& run) {
  ShowPhaseLabel(run, "    ZIZ     ");
  const int listing_last = run.Table.RowCursor;
  int index = 0;
  ArchiveReader reader;
  while (index <= run.Table.RowCursor) {
    CheckStep(run);
    const std::string member = run.Table.Rows[static_cast<std::size_t>(index)].Name;
    if (EndsInZip(member)) {
      ++run.Table.RowCursor;
      bool usable = true;
      if (MakeDir(kScratchDir) != 0) {
        WriteRunLog(run, std::string("Could not create ") + kScratchDir);
        WriteRunLog(run, "ZIP " + member + " within " + run.CurrentPath +
                             " NOT Processed!");
        usable = ScratchIsDirectory();
      }
      try {
        MoveCursor(run.Display, 5, 5);
        last_command_line = ExtractCommandLine(run.CurrentPath, member);
        bool listed = false;
        ExitCapture extraction;
        if (!usable || member.find('\\') != std::string::npos ||
            member.find(':') != std::string::npos) {
          // A "\" or drive in a member name would make the extracted path
          // point out of the scratch directory, and so would a scratch
          // "directory" that is a file or a link: never extracted or opened.
          DamagedLine(run, member);
        } else if (RunUnzipExtract(run.CurrentPath, kScratchDir, member, extraction) ==
                   kUnzipNotStarted) {
          ReportUnzipMissing(run);
        } else {
          listed = true;
        }
        // The extraction's exit code is not looked at: the open below
        // tells whether the member arrived.
        if (listed) {
          CheckStep(run);
          ListNested(run, reader, member);
        }
      } catch (...) {
        // A stop leaves the scratch directory; the next run reuses it.
        CloseArchive(reader);
        throw;
      }
      CloseArchive(reader);
      if (DeleteTree(kScratchDir) != 0) {
        WriteRunLog(run, std::string("Could not delete ") + kScratchDir);
        WriteRunLog(run, "Check config & subdir");
      }
      --run.Table.RowCursor;
    }
    ++index;
    ShowMemberFiles(run, run.Table.RowCursor + 1);
  }
  run.Files += 1;
  run.Members += run.Table.RowCursor - listing_last;
}

}  // namespace morv
