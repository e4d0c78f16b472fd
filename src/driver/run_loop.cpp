#include "driver/run_loop.h"

#include "archive/dirsearch.h"
#include "collect/archive_check.h"
#include "collect/nested_archive.h"
#include "collect/plain_file.h"
#include "collect/sfx_scan.h"
#include "collect/zip_listing.h"
#include "driver/ending.h"
#include "driver/startup.h"

namespace morv {

namespace {

// Files of this size or less are passed over.
constexpr std::int64_t kSmallestFile = 10;
// FindFirst's attribute mask: ordinary files only.
constexpr int kOrdinaryFiles = 0;
// The name buffer MatchName fills.
constexpr int kNameBufferSize = 12;

// Option "T": the archive test; true when the file may be listed.
Status PassesTest(RunRecord& run, bool& passed) {
  passed = true;
  if (run.Config.OptionWords[0] == "T") {
    CollectContext c = run.Collect();
    passed = ArchiveTest(c);
    MORV_RETURN_IF_ERROR(run.CheckStep());
  }
  if (!passed)
    run.WriteRunLog("*** ERROR in " + run.File.CurrentPath +
                    " - was NOT a .ZIP file or was damaged!");
  return Status::OK();
}

// Takes the next directory from the list and starts its search. more is
// false at the end of the list; search_result is the FindFirst result.
Status NextDirectory(RunRecord& run, DirectorySearch& search, bool& more, int& search_result) {
  more = false;
  run.ShowPhaseLabel("Directory C1");
  MORV_RETURN_IF_ERROR(run.CheckStep());
  if (TextAtEnd(run.DirectoryList.Reader)) return Status::OK();
  std::string line;
  const int rc = ReadTextLine(run.DirectoryList.Reader, line);
  if (rc == kErrNoMoreFiles) return Status::OK();
  if (rc != 0)
    return FatalFileError("cannot read the directory list", run.Config.DirectoryListPath, rc);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  run.File.CurrentDirectory = DirectoryFromLine(line);
  FindFirst(search, run.File.CurrentDirectory + "*.*", kOrdinaryFiles, search_result);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  if (DirectoryUnreadable(search_result))
    run.WriteRunLog(CannotReadLine(run.File.CurrentDirectory, search_result));
  more = true;
  return Status::OK();
}

// The ".ZIP" branch: test, listing, nested pass, indexing.
Status ZipFile(RunRecord& run) {
  bool passed = true;
  MORV_RETURN_IF_ERROR(PassesTest(run, passed));
  if (!passed) return Status::OK();
  run.ShowPhaseLabel("ZIP Directry");
  MORV_RETURN_IF_ERROR(run.CheckStep());
  CollectContext c = run.Collect();
  MORV_RETURN_IF_ERROR(ListZipMembers(c));
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(NestedArchivePass(c));
  MORV_RETURN_IF_ERROR(run.CheckStep());
  return IndexMembers(c);
}

// The files of the directory whose search gave result, one at a time.
Status RunDirectory(RunRecord& run, DirectorySearch& search, int& result) {
  while (result == 0) {
    MORV_RETURN_IF_ERROR(ProcessMatch(run, search));
    run.ShowPhaseLabel("Directory C2");
    MORV_RETURN_IF_ERROR(run.CheckStep());
    FindNext(search, result);
    MORV_RETURN_IF_ERROR(run.CheckStep());
  }
  return Status::OK();
}

}  // namespace

bool DirectoryUnreadable(int search_result) {
  return search_result != 0 && search_result != kErrFileNotFound &&
         search_result != kErrPathNotFound && search_result != kErrNoMoreFiles;
}

std::string DirectoryFromLine(std::string_view line) {
  std::string d(TrimRight(DosFormLine(line)));
  if (d.empty() || d.back() != '\\') d += '\\';
  return d;
}

std::string ExtensionOf(std::string_view name_buffer) {
  const std::string_view name = TrimRight(name_buffer);
  return std::string(name.size() > 4 ? name.substr(name.size() - 4) : name);
}

Status RunLoop(RunRecord& run) {
  DirectorySearch search;
  int result = 0;
  bool more = false;
  for (;;) {
    MORV_RETURN_IF_ERROR(NextDirectory(run, search, more, result));
    if (!more) return Status::OK();
    MORV_RETURN_IF_ERROR(RunDirectory(run, search, result));
  }
}

Status ProcessMatch(RunRecord& run, const DirectorySearch& search) {
  FileInHand& file = run.File;
  file.NameBuffer.assign(kNameBufferSize, ' ');
  int n = 0;
  MatchName(search, file.NameBuffer, n);
  if (n < 0) n = 0;
  if (n > kNameBufferSize) n = kNameBufferSize;
  file.CurrentPath =
      file.CurrentDirectory + file.NameBuffer.substr(0, static_cast<std::size_t>(n));
  file.CurrentExtension = ExtensionOf(file.NameBuffer);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  if (FileSize(file.CurrentPath) <= kSmallestFile) return Status::OK();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  run.RefreshStatus();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  run.Screen.ShowProcessing(file.CurrentPath);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  return DispatchFile(run);
}

Status DispatchFile(RunRecord& run) {
  const std::string ext = UpperAscii(run.File.CurrentExtension);
  if (ext == ".ZIP") return ZipFile(run);
  CollectContext c = run.Collect();
  if (ext == ".EXE") {
    bool sfx = IsSelfExtracting(run.File.CurrentPath, run.Config.SharingAvailable);
    MORV_RETURN_IF_ERROR(run.CheckStep());
    if (sfx) {
      // A program that merely holds an end-record signature (an archiver's
      // own tools) is a plain file, like one without.
      sfx = SfxListingFindsMember(run.File.CurrentPath, run.Config.SharingAvailable);
      MORV_RETURN_IF_ERROR(run.CheckStep());
    }
    if (sfx) {
      bool passed = true;
      MORV_RETURN_IF_ERROR(PassesTest(run, passed));
      if (!passed) return Status::OK();
      return ListSfxMembers(c);
    }
  }
  return PlainFileEntry(c);
}

}  // namespace morv
