// Commit order: records rows are added after their record and key are
// written (and held), and committed per batch of files and, always, while
// a commit of the catalogue files writes them and before that commit makes
// records durable (the journal takes a commit back until it ends, and the
// next open takes the journal's word before the database's). A run killed
// at any moment thus leaves the database equal to MORV.DAT or ahead of it
// by rows of records that never reached it, which the next open deletes
// (Repair). Written one row at a time (the every-row test switch,
// no catalogue commits), the database may instead be behind; the next open
// then repairs the rest (see BringIndexInLine).
#include "driver/extended_run.h"

#include <algorithm>
#include <memory>

#include "archive/intake/intake.h"
#include "catalogue/record.h"
#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

// A batch: the rows of this many files, or of this many records, are
// committed together unless a commit of the catalogue files (every 100 ms
// or more) commits them first. Rows are no safer in a commit of their own:
// those of records the catalogue files have not committed are deleted by
// the next open. So batches only bound a transaction where the catalogue
// files commit seldom (a run writing every row at once).
constexpr std::int64_t kFilesPerCommit = 16384;
constexpr std::int64_t kRecordsPerCommit = 262144;
constexpr std::size_t kCrcText = 8;
// Jobs (a file begun, its rows, its end) held on the run's thread, or
// records rows among them, before they are handed to the writer together
// (a commit of the catalogue files hands over what is held at once):
// handed over one at a time, each woke the writer, and the waking cost
// the run more than the rows themselves.
constexpr std::size_t kHeldJobs = 192;
constexpr std::size_t kHeldRecords = 8192;
// The text buffer of a block of rows is made this many bytes a row at
// first (key, CRC and a name of 40 bytes).
constexpr std::size_t kBlockBytesPerRow = 60;
// Pages (4 KiB) of log from which the writer copies it into the database
// after a commit, while the run goes on; less is left to the closing.
constexpr int kCheckpointPages = 2048;
// Handed-over batches that may wait for the writer thread before the run
// waits for it. The writer copies its log into the database after every
// commit; the queue takes what the run does meanwhile (256 single jobs
// made the run wait for that copy).
constexpr std::size_t kQueuedJobs = 16;

bool Exists(const std::string& host) { return HostEntryExists(host, true); }

FileKind KindOf(std::string_view name) {
  return KindByName(name) == IntakeKind::kZip ? FileKind::kZip : FileKind::kPlain;
}

// Outcomes an update run does not trust: the file is catalogued again.
bool Settled(FileOutcome outcome) {
  return outcome != FileOutcome::kPending && outcome != FileOutcome::kIncomplete;
}

// The host directory of a listed directory, with its "/".
std::string HostDirectoryOf(std::string_view dos_dir) {
  std::string_view d = dos_dir;
  while (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.remove_suffix(1);
  if (d.empty() || (d.size() == 2 && d[1] == ':')) return "/";
  return HostPath(d) + "/";
}

bool DirectlyIn(std::string_view path, std::string_view dir, char separator) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path.find(separator, dir.size()) == std::string_view::npos;
}

// True when nothing is at the file's stored path any more (or no ordinary
// file): a file that is there but cannot be looked at is not gone.
bool Vanished(const std::string& dos_path) {
  FileStamp stamp;
  const int rc = FileStampOf(dos_path, stamp);
  return rc == kErrFileNotFound || rc == kErrPathNotFound;
}

}  // namespace

Status ExtendedRun::OpenRows(std::string_view db_path, CatalogueFiles& catalogue, bool update,
                             std::string_view options) {
  path_ = std::string(db_path);
  catalogue_ = &catalogue;
  update_ = update;
  // A link planted at the database or a side file is refused before
  // anything is made or deleted.
  MORV_RETURN_IF_ERROR(RefuseExtendedLinks(db_path));
  created_ = !Exists(HostPath(db_path));
  if (Status opened = ExtendedCatalogue::Open(db_path, db_); !opened.ok()) {
    // A new database that cannot be made (a full disk) costs a full run
    // nothing: it goes on as over a catalogue without one, and says so at
    // its end. An update run cannot do without it.
    if (!created_ || opened.Is(Status::Code::kCorruption)) return opened;
    DeleteExtendedCatalogue(db_path);  // what SQLite began of it
    if (update) return opened;
    close_error_ =
        Status::IoError(opened.detail(), path_,
                        "cannot create it, the run went on without it (" + opened.message() + ")");
    return Status::OK();
  }
  const auto record_count = static_cast<std::int64_t>(catalogue.RecordFile.Length / kRecordSize);
  // A catalogue that holds records is updated, whether or not the run was
  // asked to: a file catalogued before is never catalogued twice.
  update_ = update || record_count > 0;
  MORV_RETURN_IF_ERROR(Prepare(record_count));
  MORV_RETURN_IF_ERROR(db_.BeginRun(options, run_id_, record_count));
  records_before_ = record_count;
  // What the run changes is noted from here on, for F10.
  MORV_RETURN_IF_ERROR(db_.KeepUndo());
  // Records without a row lie below the first row (a catalogue older than
  // the database) or above the last (another program extended it).
  std::int64_t lowest = 0, highest = 0;
  MORV_RETURN_IF_ERROR(db_.RecordExtent(lowest, highest));
  if (update_ && record_count > 0 && (lowest != 1 || highest < record_count)) {
    MORV_RETURN_IF_ERROR(ReadRowlessRecords(catalogue, db_, record_count, rowless_));
  }
  if (update_) MORV_RETURN_IF_ERROR(LoadKnownFiles());
  MORV_RETURN_IF_ERROR(db_.BeginBatch());
  // A new database gets the indexes no run reads at the run's end.
  if (created_) MORV_RETURN_IF_ERROR(db_.DeferRunIndexes());
  // The rows are written on a thread of their own while the run goes on,
  // started when the first jobs are handed over (an update run that finds
  // nothing changed starts none). An update run decides about each file
  // from the live files read above; the few steps that ask the database (a
  // file retired, a file met twice, a tree's vanished files) wait for the
  // writer first (Settled).
  writer_wanted_ = true;
  return Status::OK();
}

// The repair against MORV.DAT and, after a run that did not finish, the
// index brought in line. A run that finished left no file pending and no
// row above the records MORV.DAT holds: while MORV.DAT still holds every
// record that has a row, the repair would change nothing and is left out
// (it reads every files and record_spans row).
Status ExtendedRun::Prepare(std::int64_t record_count) {
  std::optional<RunOutcome> latest;
  std::optional<std::int64_t> began_at;
  MORV_RETURN_IF_ERROR(db_.LatestRun(latest, began_at));
  const bool finished = latest && *latest == RunOutcome::kFinished;
  std::int64_t lowest = 0, highest = 0;
  MORV_RETURN_IF_ERROR(db_.RecordExtent(lowest, highest));
  if (!finished || highest > record_count) {
    RepairReport repair;
    MORV_RETURN_IF_ERROR(db_.Repair(record_count, repair));
    for (const RecordKey& gone : repair.removed) {
      MORV_RETURN_IF_ERROR(DeleteRecordKey(catalogue_->Index, gone.key, gone.record_number));
    }
  }
  if (!latest || finished) return Status::OK();
  AgreementReport agreement;
  return BringIndexInLine(catalogue_->Index, db_, record_count, began_at, agreement);
}

std::string ExtendedRun::CountsLine() const {
  return "Unchanged: " + std::to_string(counts_.unchanged) +
         "  Changed: " + std::to_string(counts_.changed) +
         "  New: " + std::to_string(counts_.new_files) + "  Gone: " + std::to_string(counts_.gone);
}

Status ExtendedRun::RetireAndDelete(std::int64_t file_id) {
  MORV_RETURN_IF_ERROR(Settle());  // the database is this thread's again
  std::vector<RecordKey> retired;
  MORV_RETURN_IF_ERROR(db_.RetireFile(file_id, retired));
  for (const RecordKey& r : retired) {
    MORV_RETURN_IF_ERROR(DeleteRecordKey(catalogue_->Index, r.key, r.record_number));
  }
  catalogue_->ForgetFullCrcs();  // the deleted keys may have freed suffixes
  return Status::OK();
}

// Deletes the keys of the records without a row that store dos_path; had
// tells whether one of them still had its key.
Status ExtendedRun::DropRowlessOf(const std::string& dos_path, bool& had) {
  had = false;
  const auto it = rowless_.find(dos_path);
  if (it == rowless_.end()) return Status::OK();
  for (const RowlessRecord& r : it->second) {
    bool deleted = false;
    MORV_RETURN_IF_ERROR(DeleteKeyOfRecord(catalogue_->Index, r.crc, r.record_number, deleted));
    had = had || deleted;
  }
  rowless_.erase(it);
  catalogue_->ForgetFullCrcs();  // the deleted keys may have freed suffixes
  return Status::OK();
}

Status ExtendedRun::LoadKnownFiles() {
  known_.Clear();
  MORV_RETURN_IF_ERROR(db_.LiveFileStamps([this](const LiveFileStamp& f) {
    known_.Add(f);
    return Status::OK();
  }));
  known_.Seal();
  return Status::OK();
}

bool ExtendedRun::Met(const std::string& host_path) const {
  const KnownFiles::File* known = known_.Find(host_path);
  return (known != nullptr && known->state == KnownFiles::State::kMet) ||
         met_elsewhere_.count(host_path) != 0;
}

// An update run's look at a file: unchanged (skip), changed (its records
// retired, so that it has no live row left) or new. A known file is
// decided from what the run read when it began; another has no live row
// unless this run met it before (listed twice): only then is it looked up
// in the database. Nothing is allocated for a known file.
Status ExtendedRun::UpdateDecision(std::string_view dos_path, const FileStamp& stamp, bool& skip) {
  KnownFiles::File* known = known_.Find(stamp.host_path);
  bool met_before = false;
  if (known != nullptr && known->state == KnownFiles::State::kWaiting) {
    known->state = KnownFiles::State::kMet;
  } else {
    met_before = known != nullptr ? known->state == KnownFiles::State::kMet
                                  : !met_elsewhere_.insert(stamp.host_path).second;
    // A file found gone before and there again is met as a new one.
    if (known != nullptr && !met_before) met_elsewhere_.insert(stamp.host_path);
    known = nullptr;
  }
  bool had_rowless = false;
  if (!rowless_.empty()) MORV_RETURN_IF_ERROR(DropRowlessOf(std::string(dos_path), had_rowless));
  if (known == nullptr) return LookedUpDecision(dos_path, stamp, met_before, had_rowless, skip);
  if (Settled(known->outcome) && known->size == stamp.size && known->mtime_ns == stamp.mtime_ns &&
      known_.DosPathOf(*known) == dos_path) {
    ++counts_.unchanged;
    skip = true;
    return Status::OK();
  }
  ++counts_.changed;
  return RetireAndDelete(known->id);
}

Status ExtendedRun::LookedUpDecision(std::string_view dos_path, const FileStamp& stamp,
                                     bool met_before, bool had_rowless, bool& skip) {
  FileInfo info;
  const Status found = met_before ? LookUpSettled(stamp.host_path, info)
                                  : Status::NotFound(path_, "no live file of that host path");
  if (found.Is(Status::Code::kNotFound)) {
    ++(had_rowless ? counts_.changed : counts_.new_files);
    return Status::OK();
  }
  MORV_RETURN_IF_ERROR(found);
  if (Settled(info.outcome) && info.size == stamp.size && info.mtime_ns == stamp.mtime_ns &&
      info.dos_path == dos_path) {
    ++counts_.unchanged;
    skip = true;
    return Status::OK();
  }
  ++counts_.changed;
  return RetireAndDelete(info.id);
}

Status ExtendedRun::BeginFileRow(std::string_view dos_path, std::string_view ext,
                                 const FileStamp& stamp, bool& skip) {
  skip = false;
  in_file_ = false;
  if (!is_open()) return Status::OK();
  if (update_) {
    MORV_RETURN_IF_ERROR(UpdateDecision(dos_path, stamp, skip));
    if (skip) return Status::OK();
  }
  FileFacts facts{stamp.host_path, std::string(dos_path), stamp.size, stamp.mtime_ns, KindOf(ext)};
  dos_path_ = facts.dos_path;
  kind_ = begun_kind_ = facts.kind;
  test_failed_ = damaged_ = unreadable_ = false;
  in_file_ = true;
  rows_handed_ = true;
  // A run that is no update run renews the live row a file met again has.
  return Do([this, facts = std::move(facts), renew = !update_] { return StartFile(facts, renew); });
}

Status ExtendedRun::LookUpSettled(const std::string& host_path, FileInfo& info) {
  MORV_RETURN_IF_ERROR(Settle());
  return db_.LookUpFile(host_path, info);
}

bool ExtendedRun::KnownUnchanged(const FileStamp& stamp, std::string_view dos_dir,
                                 std::string_view name) const {
  const KnownFiles::File* known = known_.Find(stamp.host_path);
  return known != nullptr && known->state == KnownFiles::State::kWaiting &&
         Settled(known->outcome) && known->size == stamp.size &&
         known->mtime_ns == stamp.mtime_ns && known_.DosPathIs(*known, dos_dir, name);
}

Status ExtendedRun::StartFile(const FileFacts& facts, bool renew_live) {
  file_id_ = 0;
  renewed_ = false;
  added_ = RecordRange{};
  if (renew_live) return db_.BeginOrRenewFile(facts, file_id_, renewed_);
  return db_.BeginFile(facts, file_id_);
}

void ExtendedRun::NoteRunLogLine(std::string_view line) {
  if (!in_file_) return;
  const std::string error = "*** ERROR in " + dos_path_ + " - ";
  const std::string cannot = "*** Cannot read " + dos_path_ + " - ";
  if (line.substr(0, error.size()) == error) damaged_ = true;
  if (line.substr(0, cannot.size()) == cannot) unreadable_ = true;
}

void ExtendedRun::AddRecordRow(std::int32_t number, std::string_view key, const MemberRow& row) {
  if (!block_) NewBlock();
  RowBlock& b = *block_;
  RowBlock::Row& r = b.rows.emplace_back();
  r.number = number;
  r.at = b.text.size();
  r.key_size = static_cast<std::uint32_t>(key.size());
  b.text += key;
  // The CRC: the key's first 8 bytes, or the row's CRC text made 8 wide.
  const std::string_view crc =
      key.empty() ? std::string_view(row.Crc).substr(0, kCrcText) : key.substr(0, kCrcText);
  b.text += crc;
  b.text.append(kCrcText - crc.size(), ' ');
  const std::string& name = row.FullName.empty() ? row.Name : row.FullName;
  r.name_size = static_cast<std::uint32_t>(name.size());
  b.text += name;
  if (!row.Nesting.empty()) {
    const std::string nesting = NestingText(row.Nesting);
    r.nesting_size = static_cast<std::uint32_t>(nesting.size());
    b.text += nesting;
  }
  r.uncompressed_size = row.UncompressedSize;
  r.compressed_size = row.CompressedSize;
  r.method = row.Method;
}

void ExtendedRun::NewBlock() {
  block_ = std::make_shared<RowBlock>();
  block_->rows.reserve(kHeldRecords);
  block_->text.reserve(kHeldRecords * kBlockBytesPerRow);
  block_from_ = 0;
}

void ExtendedRun::RowBlock::Refs(std::size_t from, std::size_t to,
                                 std::vector<RecordRef>& out) const {
  out.clear();
  out.reserve(to - from);
  const std::string_view all = text;
  for (std::size_t i = from; i < to; ++i) {
    const Row& r = rows[i];
    std::size_t at = r.at;
    RecordRef& ref = out.emplace_back();
    ref.record_number = r.number;
    ref.key = all.substr(at, r.key_size);
    at += r.key_size;
    ref.crc = all.substr(at, kCrcText);
    at += kCrcText;
    ref.full_name = all.substr(at, r.name_size);
    at += r.name_size;
    ref.nesting_text = all.substr(at, r.nesting_size);
    ref.uncompressed_size = r.uncompressed_size;
    ref.compressed_size = r.compressed_size;
    ref.method = r.method;
  }
}

Status ExtendedRun::AddPendingRecords() {
  if (!block_ || block_from_ == block_->rows.size()) return Status::OK();
  const std::size_t from = block_from_, to = block_->rows.size();
  block_from_ = to;
  held_records_ += to - from;
  return Do([this, block = block_, from, to] {
    std::vector<RecordRef> refs;
    block->Refs(from, to, refs);
    records_pending_ += static_cast<std::int64_t>(refs.size());
    if (added_.first == 0) added_.first = refs.front().record_number;
    added_.last = refs.back().record_number;
    return db_.AddRecordRefs(file_id_, refs);
  });
}

Status ExtendedRun::FinishFileRow() {
  if (!is_open() || !in_file_) return Status::OK();
  MORV_RETURN_IF_ERROR(AddPendingRecords());
  in_file_ = false;
  FileOutcome outcome = FileOutcome::kCatalogued;
  if (test_failed_)
    outcome = FileOutcome::kTestFailed;
  else if (unreadable_)
    outcome = FileOutcome::kUnreadable;
  else if (damaged_)
    outcome = FileOutcome::kDamaged;
  // A self-extracting program, or an archive of another format, is known
  // only once the scan found its archive: the row is told now.
  std::string renew_host;
  if (FileStamp stamp; kind_ != begun_kind_ && FileStampOf(dos_path_, stamp) == 0) {
    renew_host = stamp.host_path;
  }
  return Do([this, outcome, kind = kind_, renew_host = std::move(renew_host)] {
    return EndFile(outcome, kind, renew_host);
  });
}

Status ExtendedRun::EndFile(FileOutcome outcome, FileKind kind, const std::string& renew_host) {
  if (FileInfo info; !renew_host.empty() && db_.LookUpFile(renew_host, info).ok()) {
    FileFacts facts{info.host_path, info.dos_path, info.size, info.mtime_ns, kind};
    MORV_RETURN_IF_ERROR(db_.RenewFile(file_id_, facts));
  }
  // A file begun now has exactly the live records it added; a renewed one
  // has older ones as well.
  if (renewed_) {
    MORV_RETURN_IF_ERROR(db_.FinishFile(file_id_, outcome));
  } else {
    MORV_RETURN_IF_ERROR(db_.FinishFile(file_id_, outcome, added_));
  }
  file_id_ = 0;
  ++files_pending_;
  return CommitSoon();
}

Status ExtendedRun::BeginCommit() {
  if (!is_open()) return Status::OK();
  // After a failure the database may lack rows of records the catalogue
  // files hold: they must not be committed.
  if (!failure_.ok()) return failure_;
  MORV_RETURN_IF_ERROR(Named(AddPendingRecords()));
  MORV_RETURN_IF_ERROR(Named(Do([this] {
    files_pending_ = records_pending_ = 0;
    return db_.Commit();
  })));
  MORV_RETURN_IF_ERROR(Named(HandOver()));
  rows_handed_ = false;
  if (worker_) commit_job_ = worker_->Submitted();
  // Then the writer copies the log into the database while the run goes
  // on; that would otherwise wait for the end of the run.
  if (last_commits_) return Status::OK();
  return Named(Do([this] { return CheckpointAndBegin(); }));
}

Status ExtendedRun::FinishCommit() {
  return worker_ ? Named(worker_->WaitFor(commit_job_)) : Status::OK();
}

// The log is copied into the database once it holds kCheckpointPages: a
// copy after every commit cost a sync of the log, one of the database and
// one more of the log begun anew, for every commit of the catalogue files.
Status ExtendedRun::CheckpointAndBegin() {
  if (db_.LogPages() >= kCheckpointPages) MORV_RETURN_IF_ERROR(db_.Checkpoint());
  return db_.BeginBatch();
}

Status ExtendedRun::CommitSoon() {
  if (files_pending_ < kFilesPerCommit && records_pending_ < kRecordsPerCommit) {
    return Status::OK();
  }
  return CommitBatch();
}

// Nothing handed to the writer since the last commit: no batch can be
// due, and no job (nor thread) is made for it.
Status ExtendedRun::CommitSoonIfHanded() {
  return rows_handed_ ? Do([this] { return CommitSoon(); }) : Status::OK();
}

Status ExtendedRun::CommitBatch() {
  files_pending_ = records_pending_ = 0;
  MORV_RETURN_IF_ERROR(db_.Commit());
  return db_.BeginBatch();
}

Status ExtendedRun::Do(SerialWorker::Job job) {
  // Before the database is open (no writer wanted) a job runs at once.
  if (!worker_ && !writer_wanted_) return job();
  held_.push_back(std::move(job));
  if (held_.size() < kHeldJobs && held_records_ < kHeldRecords) return Status::OK();
  return HandOver();
}

Status ExtendedRun::HandOver() {
  if (held_.empty()) return Status::OK();
  // Made on the run thread before the first commit: a commit's end
  // (FinishCommit, perhaps on another thread) comes after the BeginCommit
  // that handed it over, and sees the writer.
  if (!worker_) worker_ = std::make_unique<SerialWorker>(kQueuedJobs);
  auto jobs = std::make_shared<std::vector<SerialWorker::Job>>();
  jobs->swap(held_);
  held_records_ = 0;
  // The rows of the file in hand gathered since its last job go on in a
  // new block: this one is the writer's from now on.
  if (block_ && block_from_ < block_->rows.size()) {
    const std::shared_ptr<RowBlock> old = std::move(block_);
    const std::size_t from = block_from_;
    NewBlock();
    for (std::size_t i = from; i < old->rows.size(); ++i) {
      RowBlock::Row r = old->rows[i];
      const std::size_t size = r.key_size + kCrcText + r.name_size + r.nesting_size;
      block_->text.append(old->text, r.at, size);
      r.at = block_->text.size() - size;
      block_->rows.push_back(r);
    }
  } else {
    block_.reset();
  }
  return worker_->Submit([jobs = std::move(jobs)] {
    for (SerialWorker::Job& job : *jobs) MORV_RETURN_IF_ERROR(job());
    return Status::OK();
  });
}

Status ExtendedRun::Settle() {
  Status handed = HandOver();
  if (!worker_) return handed;
  Status drained = worker_->Drain();
  return handed.ok() ? drained : handed;
}

Status ExtendedRun::RetireFiles(const std::vector<std::int64_t>& ids) {
  for (const std::int64_t id : ids) MORV_RETURN_IF_ERROR(RetireAndDelete(id));
  counts_.gone += static_cast<std::int64_t>(ids.size());
  return Status::OK();
}

// Drops the records without a row of the paths for which gone holds.
Status ExtendedRun::DropRowlessGone(const std::function<bool(const std::string&)>& gone) {
  std::vector<std::string> paths;
  for (const auto& [path, records] : rowless_) {
    if (gone(path)) paths.push_back(path);
  }
  for (const std::string& path : paths) {
    bool had = false;
    MORV_RETURN_IF_ERROR(DropRowlessOf(path, had));
    if (had) ++counts_.gone;
  }
  return Status::OK();
}

// A file the run meets is met in known_ (or met elsewhere), one it retires
// gone: the live files directly in host_dir not met are those of known_
// there still waiting. They are taken out, in order of host path (the
// order of the database's listing, so that the index changes as it did).
void ExtendedRun::KnownGone(const std::string& host_dir, std::vector<std::int64_t>& gone) {
  known_.TakeWaitingIn(host_dir, gone);
}

Status ExtendedRun::RetireGone(std::string_view dos_dir, bool listed) {
  if (!is_open() || !update_ || !listed) return Status::OK();
  const std::string host_dir = HostDirectoryOf(dos_dir);
  std::vector<std::int64_t> gone;
  KnownGone(host_dir, gone);
  MORV_RETURN_IF_ERROR(RetireFiles(gone));
  MORV_RETURN_IF_ERROR(DropRowlessGone(
      [dos_dir](const std::string& path) { return DirectlyIn(path, dos_dir, '\\'); }));
  return CommitSoonIfHanded();
}

Status ExtendedRun::RetireVanished(std::string_view dos_dir) {
  if (!is_open() || !update_) return Status::OK();
  const std::string host_dir = HostDirectoryOf(dos_dir);
  std::vector<std::int64_t> gone;
  MORV_RETURN_IF_ERROR(Settle());
  MORV_RETURN_IF_ERROR(db_.FilesUnder(host_dir, [&](const FileInfo& info) {
    if (!Met(info.host_path) && Vanished(info.dos_path)) {
      gone.push_back(info.id);
      if (KnownFiles::File* known = known_.Find(info.host_path); known != nullptr)
        known->state = KnownFiles::State::kGone;
    }
    return Status::OK();
  }));
  MORV_RETURN_IF_ERROR(RetireFiles(gone));
  MORV_RETURN_IF_ERROR(DropRowlessGone([dos_dir](const std::string& path) {
    return path.size() > dos_dir.size() && path.compare(0, dos_dir.size(), dos_dir) == 0 &&
           Vanished(path);
  }));
  return CommitSoonIfHanded();
}

// The file layer's and SQLite's failures name the database: the ending
// shows only the message. Index errors keep their own report.
Status ExtendedRun::Named(Status status) const {
  if (status.ok() || status.Is(Status::Code::kIndexError) ||
      status.message().compare(0, path_.size(), path_) == 0) {
    return status;
  }
  const std::string message = path_ + ": " + status.message();
  if (status.Is(Status::Code::kIoError)) return Status::IoError(status.detail(), path_, message);
  return Status::Corruption(path_, message);
}

Status ExtendedRun::Kept(Status status) {
  status = Named(std::move(status));
  if (!status.ok() && !status.Is(Status::Code::kIndexError) && failure_.ok()) failure_ = status;
  return status;
}

Status ExtendedRun::Open(std::string_view db_path, CatalogueFiles& catalogue, bool update,
                         std::string_view options) {
  path_ = std::string(db_path);
  return Named(OpenRows(db_path, catalogue, update, options));
}

Status ExtendedRun::BeginFile(std::string_view dos_path, std::string_view ext, bool& skip) {
  skip = false;
  in_file_ = false;
  if (!is_open()) return Status::OK();
  FileStamp stamp;
  if (FileStampOf(dos_path, stamp) != 0) return Status::OK();  // gone: the collector says so
  return Kept(BeginFileRow(dos_path, ext, stamp, skip));
}

Status ExtendedRun::BeginFile(std::string_view dos_path, std::string_view ext,
                              const FileStamp& stamp, bool& skip) {
  return Kept(BeginFileRow(dos_path, ext, stamp, skip));
}

Status ExtendedRun::RecordWritten(std::int32_t number, std::string_view key, const MemberRow& row) {
  // Gathering a row cannot fail (it is written with its file's rows), and
  // it is done for every row: no Status is made for it.
  if (is_open() && in_file_) AddRecordRow(number, key, row);
  return Status::OK();
}

Status ExtendedRun::FinishFile() { return Kept(FinishFileRow()); }

Status ExtendedRun::DirectoryDone(std::string_view dos_dir, bool listed) {
  return Kept(RetireGone(dos_dir, listed));
}

Status ExtendedRun::TreeDone(std::string_view dos_dir) { return Kept(RetireVanished(dos_dir)); }

void ExtendedRun::Close(const RunCounters& counters) {
  if (!is_open()) return;
  // An aborted run's rows are thrown away with its records: what waits
  // need not be written first.
  if (outcome_ == RunOutcome::kAborted) {
    held_.clear();
    block_.reset();
    if (worker_) worker_->Discard();
  }
  close_error_ = Settle();
  worker_.reset();  // from here on the database is this thread's
  writer_wanted_ = false;
  if (undo_) {
    in_file_ = false;
    block_.reset();
    if (close_error_.ok()) close_error_ = db_.UndoRun(records_before_);
  }
  // A file in hand when the run stopped (a signal, F10, an error) kept the
  // records of its finished steps: its row says it is not whole, so that
  // the next run catalogues it again, and gives their range.
  if (in_file_ && file_id_ != 0 && close_error_.ok()) {
    close_error_ = AddPendingRecords();
    if (close_error_.ok()) close_error_ = db_.FinishFile(file_id_, FileOutcome::kIncomplete);
  }
  in_file_ = false;
  file_id_ = 0;
  RunTotals totals;
  totals.files = counters.Files;
  totals.members = counters.Members;
  totals.pdupes = counters.PDupes;
  totals.unchanged = counts_.unchanged;
  totals.changed = counts_.changed;
  totals.new_files = counts_.new_files;
  totals.gone = counts_.gone;
  if (Status ended = db_.EndRun(run_id_, totals, outcome_); close_error_.ok()) close_error_ = ended;
  if (Status closed = db_.Close(); close_error_.ok()) close_error_ = closed;
}

}  // namespace morv
