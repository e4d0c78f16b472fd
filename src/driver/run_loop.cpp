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
// The one character a host name may hold that the DOS form of a path
// cannot carry: it is the separator there.
constexpr char kDosSeparator = '\\';

// Option "T": the archive test; true when the file may be listed.
Status PassesTest(RunRecord& run, bool& passed) {
  passed = true;
  if (run.Config.OptionWords[0] == "T") {
    run.Screen.DrawPending();  // the test runs a program: it takes a while
    CollectContext c = run.Collect();
    passed = ArchiveTest(c);
    MORV_RETURN_IF_ERROR(run.CheckStep());
  }
  if (!passed) run.Extended.NoteTestFailed();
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
  run.Screen.ShowDirectory(run.File.CurrentDirectory);
  FindFirst(search, run.File.CurrentDirectory + "*.*", kOrdinaryFiles, search_result);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  if (DirectoryUnreadable(search_result))
    run.WriteRunLog(CannotReadLine(run.File.CurrentDirectory, search_result));
  else if (search_result != 0 && !DirectoryExists(run.File.CurrentDirectory))
    run.WriteRunLog(DirectoryNotFoundLine(run.File.CurrentDirectory));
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
    run.Screen.CountFileDone();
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

std::string DirectoryNotFoundLine(std::string_view directory) {
  return "*** Directory not found " + std::string(directory);
}

std::string DirectoryFromLine(std::string_view line) {
  std::string d(TrimRight(DosFormLine(line)));
  if (d.empty() || d.back() != '\\') d += '\\';
  return d;
}

std::string ExtensionOf(std::string_view name) {
  const std::string_view trimmed = TrimRight(name);
  return std::string(trimmed.size() > 4 ? trimmed.substr(trimmed.size() - 4) : trimmed);
}

std::string UnstorableNameLine(std::string_view path) {
  return "*** Name cannot be stored: " + std::string(path) + " holds \"\\\"";
}

Status RunLoop(RunRecord& run) {
  DirectorySearch search;
  int result = 0;
  bool more = false;
  int directories = -1;
  std::int64_t files = -1;
  CountListedFiles(run.Config.DirectoryListPath, directories, files);
  run.Screen.StartProgress(directories, files);
  for (;;) {
    MORV_RETURN_IF_ERROR(NextDirectory(run, search, more, result));
    if (!more) return Status::OK();
    MORV_RETURN_IF_ERROR(RunDirectory(run, search, result));
    MORV_RETURN_IF_ERROR(run.Extended.DirectoryDone(run.File.CurrentDirectory));
  }
}

Status ProcessMatch(RunRecord& run, const DirectorySearch& search) {
  FileInHand& file = run.File;
  // The whole name as stored: the path must name this very file in every
  // run, so nothing is cut, trimmed or made up.
  file.Name = MatchFullName(search);
  file.CurrentPath = file.CurrentDirectory + file.Name;
  file.CurrentExtension = ExtensionOf(file.Name);
  if (file.Name.find(kDosSeparator) != std::string::npos) {
    run.WriteRunLog(UnstorableNameLine(file.CurrentPath));
    return run.CheckStep();
  }
  MORV_RETURN_IF_ERROR(run.CheckStep());
  // Taken as written: "*" and "?" in a host name are no wildcards here.
  const std::int64_t size = NamedFileSize(file.CurrentPath);
  if (size <= kSmallestFile) return Status::OK();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  bool unchanged = false;
  MORV_RETURN_IF_ERROR(run.Extended.BeginFile(file.CurrentPath, file.CurrentExtension, unchanged));
  if (unchanged) return run.CheckStep();
  run.RefreshStatus();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  run.Screen.ShowProcessing(file.CurrentPath, size);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(DispatchFile(run));
  return run.Extended.FinishFile();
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
      run.Extended.NoteSelfExtracting();
      bool passed = true;
      MORV_RETURN_IF_ERROR(PassesTest(run, passed));
      if (!passed) return Status::OK();
      return ListSfxMembers(c);
    }
  }
  return PlainFileEntry(c);
}

}  // namespace morv
