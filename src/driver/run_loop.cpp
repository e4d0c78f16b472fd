#include "driver/run_loop.h"

#include <algorithm>
#include <optional>

#include "archive/dirsearch.h"
#include "archive/intake/intake.h"
#include "archive/zip/listing_ahead.h"
#include "archive/zip/test_ahead.h"
#include "collect/archive_check.h"
#include "collect/nested_archive.h"
#include "collect/plain_file.h"
#include "collect/sfx_scan.h"
#include "collect/zip_listing.h"
#include "driver/directory_walk.h"
#include "driver/ending.h"
#include "driver/startup.h"

namespace morv {

namespace {

// Files of this size or less are passed over.
constexpr std::int64_t kSmallestFile = 10;
// The largest size a file is said to have (as NamedFileSize says it).
constexpr std::int64_t kLargestSize = 0x7FFFFFFF;
// Files from this size on may take long to read.
constexpr std::int64_t kLongFile = std::int64_t{4} << 20;
// FindFirst's attribute mask: ordinary files only.
constexpr int kOrdinaryFiles = 0;
// The one character a host name may hold that the DOS form of a path
// cannot carry: it is the separator there.
constexpr char kDosSeparator = '\\';

// Option "T": the archive test of the file in hand, of kind (a plain file
// is tested when it holds an archive of another format); true when the
// file may be listed. verdict receives what the test gave (nothing
// without T): whether it found no archive, the CRC-32s it decoded.
Status PassesTest(RunRecord& run, IntakeKind kind, bool& passed, ArchiveTestVerdict& verdict) {
  passed = true;
  verdict = ArchiveTestVerdict();
  if (run.Config.OptionWords[0] == "T") {
    // The test decodes every member: it takes a while. (A plain file's
    // probe does not: its box is drawn as without the test.)
    if (kind != IntakeKind::kPlain) {
      run.Screen.DrawPending();
      run.Log.Flush();
    }
    CollectContext c = run.Collect();
    MORV_RETURN_IF_ERROR(ArchiveTest(c, kind, verdict));
    passed = verdict.passed;
    if (verdict.format != "zip") run.Extended.NoteFormat(verdict.format);
    MORV_RETURN_IF_ERROR(run.CheckStep());
  }
  if (!passed) run.Extended.NoteTestFailed();
  if (!passed)
    run.WriteRunLog("*** ERROR in " + run.File.CurrentPath +
                    " - was NOT a .ZIP file or was damaged!");
  // A member not tested is a note: it makes no problem of the run.
  for (std::size_t i = 0; i < verdict.lines.size(); ++i) {
    if (i < verdict.failed_lines)
      run.WriteRunLog(verdict.lines[i]);
    else
      run.WriteRunNote(verdict.lines[i]);
  }
  return Status::OK();
}

// Takes the next directory of the list: dir is the directory of its next
// line that is not blank; more is false at the end of the list.
Status NextListedDirectory(RunRecord& run, std::string& dir, bool& more) {
  more = false;
  for (;;) {
    run.ShowPhaseLabel("Directory C1");
    MORV_RETURN_IF_ERROR(run.CheckStep());
    if (TextAtEnd(run.DirectoryList.Reader)) return Status::OK();
    std::string line;
    const int rc = ReadTextLine(run.DirectoryList.Reader, line);
    if (rc == kErrNoMoreFiles) return Status::OK();
    if (rc != 0)
      return FatalFileError("cannot read the directory list", run.Config.DirectoryListPath, rc);
    MORV_RETURN_IF_ERROR(run.CheckStep());
    // A blank line names no directory (it would be the root's).
    if (BlankLine(line)) continue;
    dir = DirectoryFromLine(line);
    more = true;
    return Status::OK();
  }
}

// Starts the search of a directory of the walk; search_result is the
// FindFirst result. A directory that cannot be listed, or is not there,
// gets its run log line.
Status StartDirectory(RunRecord& run, DirectorySearch& search, const std::string& dir,
                      int& search_result) {
  run.ShowPhaseLabel("Directory C1");
  run.File.CurrentDirectory = dir;
  run.Screen.ShowDirectory(run.File.CurrentDirectory);
  FindFirst(search, run.File.CurrentDirectory + "*.*", kOrdinaryFiles, search_result);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  if (DirectoryUnreadable(search_result))
    run.WriteRunLog(CannotReadLine(run.File.CurrentDirectory, search_result));
  else if (search_result != 0 && !DirectoryExists(run.File.CurrentDirectory))
    run.WriteRunLog(DirectoryNotFoundLine(run.File.CurrentDirectory));
  return Status::OK();
}

// Reading ahead: at most this many files planned, this many bytes held, and
// this many held by the walk of one archive (a larger one is read by the
// run loop's own thread as without read-ahead).
constexpr std::size_t kAheadFiles = 64;
constexpr std::size_t kAheadBytes = std::size_t{64} << 20;
constexpr std::size_t kAheadListingBytes = std::size_t{16} << 20;
// Under "T": the findings of one test, and the walk made with it (kept
// small, so that enough tests are under way at once for every worker).
constexpr std::size_t kAheadTestBytes = std::size_t{1} << 20;
constexpr std::size_t kAheadTestListingBytes = std::size_t{2} << 20;

// The work read ahead for a file of the directory: the listing of a
// ".ZIP" (its test instead when test is set), the CRC of a plain file;
// nullptr for a ".EXE" (its scan reads as before) and a name the run does
// not catalogue.
std::unique_ptr<AheadWork> AheadWorkFor(const std::string& path, std::string_view name, bool test) {
  if (name.find(kDosSeparator) != std::string_view::npos) return nullptr;
  switch (KindByName(name)) {
    case IntakeKind::kZip:
      // Under "T" the test is read ahead (it is where the time goes), with
      // the walk the listing after it takes.
      // A stored member's first bytes are kept only when they may begin a
      // nested archive.
      if (test)
        return std::make_unique<TestAhead>(path, kAheadTestBytes, kAheadTestListingBytes,
                                           &HeadMayBeginArchive);
      return std::make_unique<ListingAhead>(path, "*.*", kAheadListingBytes, &HeadMayBeginArchive);
    case IntakeKind::kSelfExtracting:
      return nullptr;
    case IntakeKind::kPlain:
      break;
  }
  // With the CRC, the probe for an archive of another format, which the
  // run would otherwise make after it, opening the file again.
  return std::make_unique<CrcAhead>(
      [path](DosFile& file) { return HoldsNoOtherFormat(file, path); });
}

// The read-ahead, made (its workers started) when the first file to read
// ahead comes: an update run that finds nothing changed starts no thread.
class LazyAhead final : public AheadResults {
 public:
  explicit LazyAhead(const ReadAhead::Limits& limits) : limits_(limits) {}
  ReadAhead* made() { return ahead_ ? &*ahead_ : nullptr; }
  ReadAhead& Made() {
    if (!ahead_) ahead_.emplace(limits_);
    return *ahead_;
  }
  std::unique_ptr<AheadWork> Take(std::string_view path, DosFile& file,
                                  const CrcGoOn& go_on) override {
    return ahead_ ? ahead_->Take(path, file, go_on) : nullptr;
  }

 private:
  const ReadAhead::Limits limits_;
  std::optional<ReadAhead> ahead_;
};

// Plans the directory's next files, from position at of its listing, when
// fewer than half the files the read-ahead may hold are left: in batches,
// so that its workers wake once for many files.
void PlanAhead(LazyAhead& ahead, RunRecord& run, const DirectorySearch& search, std::size_t& at) {
  if (search.PeekDone(at)) return;  // nothing left to plan in this directory
  const std::size_t waiting = ahead.made() != nullptr ? ahead.made()->Waiting() : 0;
  if (waiting > kAheadFiles / 2) return;
  std::vector<ReadAhead::Planned> batch;
  std::string& name = run.Scratch.PeekName;
  FileStamp& stamp = run.Scratch.PeekStamp;
  const std::string& dir = run.File.CurrentDirectory;
  while (waiting + batch.size() < kAheadFiles && search.PeekMatch(at, name, &stamp)) {
    // An update run passes over an unchanged file without opening it.
    if (!stamp.host_path.empty() && run.Extended.KnownUnchanged(stamp, dir, name)) continue;
    std::string path = dir + name;
    std::unique_ptr<AheadWork> work = AheadWorkFor(path, name, run.Config.OptionWords[0] == "T");
    if (work != nullptr) batch.push_back(ReadAhead::Planned{std::move(path), std::move(work)});
  }
  // What finds no room (the read-ahead stopped) is read by this thread.
  if (!batch.empty()) ahead.Made().Plan(batch);
}

// While an archive's rows are written, each record written counts as a
// member (a plain file's one record is no member, nor is the whole-file
// record of an archive of another format); the count before is restored
// at the end of the scope.
class MembersCounted {
 public:
  explicit MembersCounted(RunRecord& run, bool counted = true)
      : run_(run), before_(run.CountMembers) {
    run_.CountMembers = counted;
  }
  MembersCounted(const MembersCounted&) = delete;
  MembersCounted& operator=(const MembersCounted&) = delete;
  ~MembersCounted() { run_.CountMembers = before_; }

 private:
  RunRecord& run_;
  bool before_;
};

// A file named as a ZIP archive that holds another format: its whole-file
// row and its members' rows, as any archive of that format gives.
Status OtherFormatFile(RunRecord& run, CollectContext& c, const ArchiveTestVerdict& tested) {
  {
    const MembersCounted whole_file(run, false);
    MORV_RETURN_IF_ERROR(PlainFileEntry(c));
  }
  const MembersCounted counted(run);
  std::string format;
  MORV_RETURN_IF_ERROR(ListFormatMembers(c, format, &tested.decoded_crcs));
  run.Extended.NoteFormat(format);
  return Status::OK();
}

// The ".ZIP" branch: test, listing, nested pass, indexing.
Status ZipFile(RunRecord& run, bool& passed) {
  ArchiveTestVerdict tested;
  MORV_RETURN_IF_ERROR(PassesTest(run, IntakeKind::kZip, passed, tested));
  if (!passed) return Status::OK();
  run.ShowPhaseLabel("ZIP Directry");
  MORV_RETURN_IF_ERROR(run.CheckStep());
  CollectContext c = run.Collect();
  MORV_RETURN_IF_ERROR(ListZipMembers(c));
  MORV_RETURN_IF_ERROR(run.CheckStep());
  if (c.Listing.other_format) return OtherFormatFile(run, c, tested);
  MORV_RETURN_IF_ERROR(NestedArchivePass(c));
  MORV_RETURN_IF_ERROR(run.CheckStep());
  return IndexMembers(c);
}

// The files of the directory whose search gave result, one at a time;
// with ahead, the files after the one in hand are read ahead meanwhile.
Status RunDirectory(RunRecord& run, DirectorySearch& search, int& result, LazyAhead* ahead) {
  std::size_t planned = search.Ahead();
  while (result == 0) {
    if (ahead != nullptr) PlanAhead(*ahead, run, search, planned);
    MORV_RETURN_IF_ERROR(ProcessMatch(run, search));
    run.Screen.CountFileDone();
    run.ShowPhaseLabel("Directory C2");
    MORV_RETURN_IF_ERROR(run.CheckStep());
    FindNext(search, result);
    MORV_RETURN_IF_ERROR(run.CheckStep());
  }
  if (ahead != nullptr && ahead->made() != nullptr) ahead->made()->Clear();
  return Status::OK();
}

// One directory of the walk: its files, then what an update run retires
// of it. A directory searched before in the run is not searched again.
Status WalkedDirectory(RunRecord& run, DirectorySearch& search, const std::string& dir, bool seen,
                       LazyAhead* ahead) {
  if (seen) return run.Extended.DirectoryDone(dir);
  int result = 0;
  MORV_RETURN_IF_ERROR(StartDirectory(run, search, dir, result));
  MORV_RETURN_IF_ERROR(RunDirectory(run, search, result, ahead));
  return run.Extended.DirectoryDone(dir, !DirectoryUnreadable(result));
}

// The directories of the list, with ahead (or nullptr) reading ahead.
Status RunDirectories(RunRecord& run, LazyAhead* ahead) {
  DirectorySearch search;
  DirectoryWalk walk(run.Config.Recursive);
  for (;;) {
    std::string listed;
    bool more = false;
    MORV_RETURN_IF_ERROR(NextListedDirectory(run, listed, more));
    if (!more) return Status::OK();
    walk.Start(listed);
    std::string dir;
    bool seen = false;
    while (walk.Next(dir, seen)) {
      for (const std::string& path : walk.TakeUnstorable())
        run.WriteRunLog(UnstorableNameLine(path));
      MORV_RETURN_IF_ERROR(WalkedDirectory(run, search, dir, seen, ahead));
    }
    if (run.Config.Recursive) MORV_RETURN_IF_ERROR(run.Extended.TreeDone(listed));
  }
}

// Points the run at the read-ahead for as long as it lives, and away from
// it on every way out.
class AheadInUse {
 public:
  AheadInUse(RunRecord& run, AheadResults& ahead) : run_(run) { run_.Ahead = &ahead; }
  AheadInUse(const AheadInUse&) = delete;
  AheadInUse& operator=(const AheadInUse&) = delete;
  ~AheadInUse() { run_.Ahead = nullptr; }

 private:
  RunRecord& run_;
};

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

int ReadAheadWorkers(const char* setting) {
  constexpr int kMostWorkers = 8;
  if (setting == nullptr || setting[0] < '0' || setting[0] > '9' || setting[1] != '\0')
    return kReadAheadWorkers;
  const int n = setting[0] - '0';
  return n <= kMostWorkers ? n : kReadAheadWorkers;
}

int TestAheadWorkers(const char* setting, unsigned cores) {
  constexpr int kMostWorkers = 8;
  if (setting != nullptr && setting[0] >= '0' && setting[0] <= '9' && setting[1] == '\0')
    return ReadAheadWorkers(setting);
  const int spare = cores > 1 ? static_cast<int>(std::min<unsigned>(cores - 1, kMostWorkers)) : 0;
  return std::max(spare, kReadAheadWorkers);
}

Status RunLoop(RunRecord& run) {
  // A list that cannot be read shows no count; the run itself reports it.
  const ListedCount count = run.Count.Take(run.Config.DirectoryListPath, run.Config.Recursive);
  run.Screen.StartProgress(count.directories, count.files);
  // An update run reads ahead only the files it will open (PlanAhead).
  const int workers =
      run.Config.OptionWords[0] == "T" ? run.TestAheadWorkers : run.ReadAheadWorkers;
  if (workers <= 0) return RunDirectories(run, nullptr);
  ReadAhead::Limits limits;
  limits.workers = workers;
  limits.files = kAheadFiles;
  limits.bytes = kAheadBytes;
  // Stopped and joined on every way out, a stop or an exception included.
  LazyAhead ahead(limits);
  KeptAhead kept(ahead);  // a test's walk, kept for the listing after it
  AheadInUse in_use(run, kept);
  return RunDirectories(run, &ahead);
}

Status ProcessMatch(RunRecord& run, const DirectorySearch& search) {
  FileInHand& file = run.File;
  // The whole name as stored: the path must name this very file in every
  // run, so nothing is cut, trimmed or made up.
  file.Name = MatchFullName(search);
  file.CurrentPath.assign(file.CurrentDirectory).append(file.Name);  // the buffers reused
  file.CurrentExtension = ExtensionOf(file.Name);
  if (file.Name.find(kDosSeparator) != std::string::npos) {
    run.WriteRunLog(UnstorableNameLine(file.CurrentPath));
    return run.CheckStep();
  }
  MORV_RETURN_IF_ERROR(run.CheckStep());
  // Taken as written: "*" and "?" in a host name are no wildcards here.
  // One look at the file gives its size and the stamp an update compares:
  // the listing's, when its host path is the one the path names as written.
  FileStamp& stamp = run.Scratch.Stamp;
  bool stamped = search.MatchStamp(stamp) && IsHostPathAsWritten(file.CurrentPath, stamp.host_path);
  if (!stamped) stamped = FileStampOf(file.CurrentPath, stamp) == 0;
  const std::int64_t size =
      stamped ? std::min<std::int64_t>(stamp.size, kLargestSize) : NamedFileSize(file.CurrentPath);
  if (size <= kSmallestFile) return Status::OK();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  bool unchanged = false;
  MORV_RETURN_IF_ERROR(
      stamped ? run.Extended.BeginFile(file.CurrentPath, file.CurrentExtension, stamp, unchanged)
              : run.Extended.BeginFile(file.CurrentPath, file.CurrentExtension, unchanged));
  if (unchanged) return run.CheckStep();
  run.RefreshStatus();
  MORV_RETURN_IF_ERROR(run.CheckStep());
  run.Screen.ShowProcessing(file.CurrentPath, size);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  // A large file's read may take long (a slow disk): the log first.
  if (size >= kLongFile) run.Log.Flush();
  bool catalogued = false;
  run.FileRecords = 0;
  MORV_RETURN_IF_ERROR(DispatchFile(run, catalogued));
  if (catalogued) ++run.Counters.Files;
  return run.Extended.FinishFile();
}

Status DispatchFile(RunRecord& run, bool& catalogued) {
  // Catalogued unless the archive test refuses it.
  catalogued = true;
  const IntakeKind kind = KindByName(run.File.Name);
  if (kind == IntakeKind::kZip) {
    const MembersCounted counted(run);
    return ZipFile(run, catalogued);
  }
  CollectContext c = run.Collect();
  if (kind == IntakeKind::kSelfExtracting) {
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
      ArchiveTestVerdict tested;
      MORV_RETURN_IF_ERROR(PassesTest(run, IntakeKind::kSelfExtracting, catalogued, tested));
      if (!catalogued) return Status::OK();
      const MembersCounted counted(run);
      return ListSfxMembers(c);
    }
  }
  ArchiveTestVerdict tested;
  MORV_RETURN_IF_ERROR(PassesTest(run, IntakeKind::kPlain, catalogued, tested));
  if (!catalogued) return Status::OK();
  MORV_RETURN_IF_ERROR(PlainFileEntry(c));
  // A plain file that could not be read has no record.
  catalogued = run.FileRecords > 0;
  // The test looked for an archive already.
  if (!catalogued || tested.no_archive) return Status::OK();
  // An archive of another format keeps its whole-file row and adds its
  // members' rows, which count as members.
  const MembersCounted counted(run);
  std::string format;
  MORV_RETURN_IF_ERROR(ListFormatMembers(c, format, &tested.decoded_crcs));
  run.Extended.NoteFormat(format);
  return Status::OK();
}

}  // namespace morv
