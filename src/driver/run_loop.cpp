#include "driver/run_loop.h"

#include "archive/dirsearch.h"
#include "catalogue/catalogue.h"
#include "collect/archive_test.h"
#include "collect/nested_archive.h"
#include "collect/plain_file.h"
#include "collect/sfx_scan.h"
#include "collect/zip_listing.h"
#include "driver/ending.h"
#include "driver/startup.h"

namespace morv {

namespace {

void LogDamaged(RunRecord& run) {
  WriteRunLog(run, "*** ERROR in " + run.CurrentPath +
                       " - was NOT a .ZIP file or was damaged!");
}

// Option "T": the archive test; true when the file may be listed.
bool PassesTest(RunRecord& run) {
  run.TestExitCode = 0;
  if (run.OptionWords[0] == "T") {
    ArchiveTest(run);
    CheckStep(run);
  }
  if (run.TestExitCode != 0) {
    LogDamaged(run);
    return false;
  }
  return true;
}

// Takes the next directory from the list and starts its search. Returns
// false at the end of the list; search_result is the FindFirst result.
bool NextDirectory(RunRecord& run, DirectorySearch& search, int& search_result) {
  ShowPhaseLabel(run, "Directory C1");
  CheckStep(run);
  if (TextAtEnd(run.DirectoryReader)) return false;
  std::string line;
  int rc = ReadTextLine(run.DirectoryReader, line);
  if (rc == kErrNoMoreFiles) return false;
  if (rc != 0)
    throw FatalStop("cannot read the directory list", run.DirectoryListPath,
                    rc);
  CheckStep(run);
  run.CurrentDirectory = DirectoryFromLine(line);
  FindFirst(search, run.CurrentDirectory + "*.*", 0, search_result);
  CheckStep(run);
  if (DirectoryUnreadable(search_result))
    WriteRunLog(run, CannotReadLine(run.CurrentDirectory, search_result));
  return true;
}

}  // namespace

bool DirectoryUnreadable(int search_result) {
  return search_result != 0 && search_result != kErrFileNotFound &&
         search_result != kErrPathNotFound && search_result != kErrNoMoreFiles;
}

std::string DirectoryFromLine(std::string_view line) {
  std::string d = DosFormLine(line);
  while (!d.empty() && d.back() == ' ') d.pop_back();
  if (d.empty() || d.back() != '\\') d += '\\';
  return d;
}

std::string ExtensionOf(std::string_view name_buffer) {
  std::size_t end = name_buffer.find_last_not_of(' ');
  std::string_view name =
      end == std::string_view::npos ? std::string_view{} : name_buffer.substr(0, end + 1);
  return std::string(name.size() > 4 ? name.substr(name.size() - 4) : name);
}

void RunLoop(RunRecord& run) {
  int result = 0;
  DirectorySearch search;
  while (NextDirectory(run, search, result)) {
    while (result == 0) {
      ProcessMatch(run, search);
      ShowPhaseLabel(run, "Directory C2");
      CheckStep(run);
      FindNext(search, result);
      CheckStep(run);
    }
  }
}

void ProcessMatch(RunRecord& run, const DirectorySearch& search) {
  run.NameBuffer.assign(12, ' ');
  int n = 0;
  MatchName(search, run.NameBuffer, n);
  if (n < 0) n = 0;
  if (n > 12) n = 12;
  run.CurrentPath = run.CurrentDirectory + run.NameBuffer.substr(0, static_cast<std::size_t>(n));
  run.CurrentExtension = ExtensionOf(run.NameBuffer);
  CheckStep(run);
  if (FileSize(run.CurrentPath) <= 10) return;
  CheckStep(run);
  RefreshStatus(run);
  CheckStep(run);
  PrintAtIn(run, kProcessingRow, 4, std::string(70, ' '), run.NormalColour);
  PrintAtIn(run, kProcessingRow, 4, "Processing: " + run.CurrentPath,
            run.NormalColour);
  CheckStep(run);
  DispatchFile(run);
}

void DispatchFile(RunRecord& run) {
  const std::string ext = UpperAscii(run.CurrentExtension);
  if (ext == ".ZIP") {
    if (!PassesTest(run)) return;
    ShowPhaseLabel(run, "ZIP Directry");
    CheckStep(run);
    ListZipMembers(run);
    CheckStep(run);
    NestedArchivePass(run);
    CheckStep(run);
    IndexMemberTable(run);
    return;
  }
  if (ext == ".EXE") {
    int scan = IsSelfExtracting(run.CurrentPath, run.SharingAvailable);
    CheckStep(run);
    if (scan == 1) {
      if (!PassesTest(run)) return;
      ListSfxMembers(run);
      return;
    }
  }
  PlainFileEntry(run);
}

}  // namespace morv
