#include "catalogue/catalogue_files.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

#include "catalogue/btree/btree_format.h"
#include "catalogue/record.h"

namespace morv {

namespace {

// The words a refusal of a catalogue whose files disagree ends with.
constexpr char kNotExtended[] =
    " - the catalogue is not extended; morvfind --check tells what is wrong";
constexpr int kNodeSize = ndx::NodeSize(kKeyLength, kOrder);

void CloseAppendFile(CatalogueFile& f) {
  if (f.File.fd < 0) return;
  std::uint64_t length = 0;
  if (DosLength(f.File, length) == 0 && length > f.Length) DosSetLength(f.File, f.Length);
  DosClose(f.File);
}

Status WriteFailed(const std::string& path, int code) {
  return Status::IoError(code, path, "Cannot write " + path + ": " + DosErrorText(code));
}

Status Disagree(const std::string& path, const std::string& what) {
  return Status::Corruption(path, path + ": " + what + kNotExtended);
}
Status Disagree(const std::string& path, const std::string& name, const std::string& what) {
  return Status::Corruption(path, name + ": " + what + kNotExtended);
}

bool IndexHasKeys(BtreeIndex& index) {
  if (!index.is_open()) return false;
  unsigned char h[ndx::kHeaderSize];
  BtreeHeaderMirror(index.work_area(), h);
  return ndx::DecodeHeader(h).root != 0;
}

// Writes the dirty nodes (in position order, contiguous in the file when
// adjacent) from where the cache holds them, one gathered write for each
// run of adjacent nodes.
int WriteRuns(DosFile& file, const std::vector<NodeCache::DirtyNode>& nodes,
              std::vector<WriteSlice>& run) {
  run.clear();
  std::uint64_t start = 0, length = 0;
  for (std::size_t i = 0; i <= nodes.size(); ++i) {
    const bool adjacent = i < nodes.size() && !run.empty() && nodes[i].position == start + length;
    if (i == nodes.size() || (!adjacent && !run.empty())) {
      if (!run.empty())
        if (int rc = DosWriteGatherAt(file, start, run)) return rc;
      run.clear();
    }
    if (i == nodes.size()) break;
    if (run.empty()) {
      start = nodes[i].position;
      length = 0;
    }
    run.push_back(WriteSlice{nodes[i].bytes.data(), nodes[i].bytes.size()});
    length += nodes[i].bytes.size();
  }
  return 0;
}

// The length a view of the index reserves over length bytes of it: room to
// grow before it is mapped again.
std::uint64_t ViewReserve(std::uint64_t length) {
  constexpr std::uint64_t kLeast = 64u << 20;
  return length + std::max(length / 2, kLeast);
}

}  // namespace

int CatalogueFile::Append(const void* bytes, std::size_t n) {
  if (Deferred) {
    Pending.append(static_cast<const char*>(bytes), n);
  } else if (int rc = DosWriteAt(File, Length, bytes, n)) {
    return rc;
  }
  Length += n;
  return 0;
}

namespace {

// A run that created the index a moment ago may not have written its
// header yet. Such a file, shorter than the header, is given a moment before
// it counts as damaged, so that this run meets the other's held record file
// and says so instead of reporting a damaged index.
std::int16_t OpenWholeIndex(BtreeIndex& index, const std::string& path) {
  constexpr int kTries = 100;
  constexpr auto kPause = std::chrono::milliseconds(10);
  auto open = [&] { return index.Open(path, kKeyLength, kOrder, kHeightFactor, false); };
  std::int16_t code = open();
  for (int i = 0; i < kTries && code == kBtreeBadIndex; ++i) {
    FileStamp stamp;
    if (FileStampOf(path, stamp) != 0) break;
    // The header may have arrived since the open looked: one more try then
    // tells a whole file from a damaged one.
    if (stamp.size >= ndx::kHeaderSize) return open();
    std::this_thread::sleep_for(kPause);
    code = open();
  }
  return code;
}

}  // namespace

std::int16_t CatalogueFiles::OpenIndex(const std::string& path) {
  index_path_ = path;
  DosFile probe;
  index_created_ = DosOpen(path, kAccessRead, kShareDenyNone, probe) == kErrFileNotFound;
  const std::int16_t code = OpenWholeIndex(Index, path);
  // The index does not count a file whose header write failed as open. A
  // file this call made is taken away again, so that no empty index stays
  // behind (a full disk at the first write).
  if (code == kBtreeHeaderWriteFailed) {
    BtreeClose(Index.work_area());
    if (index_created_) RemoveFile(path);
  }
  return code;
}

Status CatalogueFiles::Prepare(const std::string& index_path, const std::string& record_path,
                               const std::string& path_store_path) {
  for (const std::string* p : {&index_path, &record_path, &path_store_path}) {
    if (DosIsSymbolicLink(*p))
      return Status::IoError(kErrAccessDenied, *p,
                             *p + ": is a symbolic link - the catalogue files are never "
                                  "written through one; nothing was changed");
  }
  Recovery outcome = Recovery::kNothing;
  MORV_RETURN_IF_ERROR(RecoverCatalogue(index_path, record_path, path_store_path, &outcome));
  return SettleIndexStart(index_path, record_path, path_store_path);
}

namespace {

// The length of a catalogue file; -1 when there is none.
std::int64_t LengthOf(const std::string& path) {
  FileStamp stamp;
  return FileStampOf(path, stamp) == 0 ? stamp.size : -1;
}

// The length of the index, given a moment to reach a whole header: a run
// that created the index a moment ago may not have written it yet.
std::int64_t SettledIndexLength(const std::string& path) {
  constexpr int kTries = 100;
  constexpr auto kPause = std::chrono::milliseconds(10);
  std::int64_t length = LengthOf(path);
  for (int i = 0; i < kTries && length >= 0 && length < ndx::kHeaderSize; ++i) {
    std::this_thread::sleep_for(kPause);
    length = LengthOf(path);
  }
  return length;
}

}  // namespace

// An index missing, or shorter than its header, is either what a first run
// left before its first commit (the record file and path store empty or
// missing: there is no catalogue yet, and it is made anew) or the loss of
// the index of a catalogue that holds records (refused: a new index would
// leave every record without its key).
Status CatalogueFiles::SettleIndexStart(const std::string& index_path,
                                        const std::string& record_path,
                                        const std::string& path_store_path) {
  const std::int64_t index = SettledIndexLength(index_path);
  if (index >= ndx::kHeaderSize) return Status::OK();
  const std::int64_t records = LengthOf(record_path), paths = LengthOf(path_store_path);
  if (records <= 0 && paths <= 0) {
    if (index < 0) return Status::OK();
    const int rc = RemoveFile(index_path);
    return rc == 0 ? Status::OK() : DosStatus(rc, index_path);
  }
  const std::string held = records > 0 ? "while " + HostPath(record_path) + " holds " +
                                             std::to_string(records / kRecordSize) + " records"
                                       : "while " + HostPath(path_store_path) + " holds " +
                                             std::to_string(paths) + " bytes";
  const std::string index_name = HostPath(index_path);
  if (index < 0) return Disagree(index_path, index_name, "is missing " + held);
  return Disagree(
      index_path, index_name,
      "holds " + std::to_string(index) + " bytes, less than its 16-byte header, " + held);
}

Status CatalogueFiles::OpenAppendFile(const std::string& path, int share, CatalogueFile& file) {
  file.Path = path;
  int rc = DosOpenNoFollow(path, kAccessReadWrite, share, file.File);
  if (rc == kErrFileNotFound) {
    // A record file or path store lost from a catalogue whose index holds
    // keys is not made anew: the keys would name records of others.
    if (IndexHasKeys(Index)) return Disagree(path, "is missing while the index holds keys");
    rc = DosCreateNewNoFollow(path, share, file.File);
    // Another run made it first: it is opened as that run's (and refused
    // while that run holds it).
    if (rc == kErrFileExists) rc = DosOpenNoFollow(path, kAccessReadWrite, share, file.File);
  }
  if (rc == 0) rc = DosLength(file.File, file.Length);
  if (rc != 0) return DosStatus(rc, path);
  file.Committed = file.Length;
  return Status::OK();
}

Status CatalogueFiles::CheckAgreement() {
  const std::uint64_t length = RecordFile.Length;
  if (length % kRecordSize != 0)
    return Disagree(RecordFile.Path, "holds " + std::to_string(length) +
                                         " bytes, not a whole number of " +
                                         std::to_string(kRecordSize) + "-byte records");
  const std::uint64_t records = length / kRecordSize;
  if (records > 0) {
    std::string last(kRecordSize, '\0');
    std::size_t got = 0;
    int rc = DosReadAt(RecordFile.File, length - kRecordSize, last.data(), last.size(), got);
    if (rc != 0 || got != last.size())
      return DosStatus(rc != 0 ? rc : kErrNotReady, RecordFile.Path);
    const CatalogueRecord r = DecodeRecord(last);
    const std::int64_t end = static_cast<std::int64_t>(r.PathPosition) - 1 + r.PathLength;
    if (r.PathLength < 0 || (r.PathLength > 0 && r.PathPosition < 1) ||
        end > static_cast<std::int64_t>(PathStore.Length))
      return Disagree(PathStore.Path, "holds " + std::to_string(PathStore.Length) +
                                          " bytes, but record " + std::to_string(records) +
                                          " names a path up to byte " + std::to_string(end));
  }
  std::uint64_t greatest = 0;
  MORV_RETURN_IF_ERROR(GreatestRecordNamed(&greatest, cache_.get()));
  if (greatest > records)
    return Disagree(RecordFile.Path, "holds " + std::to_string(records) +
                                         " records, but the index names record " +
                                         std::to_string(greatest));
  return Status::OK();
}

namespace {

// The positions of the free nodes, following the free list from its head
// (a list that loops or reads short ends the walk: the nodes reached so far).
std::unordered_set<std::uint32_t> FreeNodes(DosFile& f, const ndx::Header& header) {
  std::unordered_set<std::uint32_t> free;
  std::string node(kNodeSize, '\0');
  std::size_t got = 0;
  for (std::uint32_t p = header.free_head; p != 0 && free.size() < header.next_free / kNodeSize;) {
    if (!free.insert(p).second || DosReadAt(f, p, node.data(), node.size(), got) != 0 ||
        got != node.size())
      break;
    p = ndx::NodeView(node.data(), kKeyLength).leftmost();
  }
  return free;
}

// What is wrong with the node in use at pos (its bytes), judged from it
// alone: its own-position field, its key count, its keys' order and its
// links (on the node grid below next_free, all or none); "" when nothing.
std::string NodeFault(const char* bytes, std::uint32_t pos, std::uint64_t next_free) {
  const ndx::NodeView v(bytes, kKeyLength);
  if (v.own() != pos) return "its own-position field reads " + std::to_string(v.own());
  if (v.count() < 0 || v.count() > ndx::MaxKeys(kOrder))
    return "it says it holds " + std::to_string(v.count()) + " keys";
  const auto linked = [&](std::uint32_t to) {
    return ndx::IsNodePosition(to, kNodeSize, next_free);
  };
  if (!v.is_leaf() && !linked(v.leftmost())) return "a link leads off the node grid";
  for (int k = 0; k < v.count(); ++k) {
    if (k > 0 && !(v.key(k - 1) < v.key(k))) return "its keys are out of order";
    if (v.is_leaf() ? v.right(k) != 0 : !linked(v.right(k)))
      return "a link leads off the node grid";
  }
  return "";
}

// The greatest record number a key of the node at bytes names.
std::uint64_t GreatestInNode(const char* bytes) {
  const ndx::NodeView v(bytes, kKeyLength);
  const int count = std::min(v.count(), ndx::MaxKeys(kOrder));
  std::uint64_t greatest = 0;
  for (int k = 0; k < count; ++k)
    greatest = std::max<std::uint64_t>(greatest,
                                       static_cast<std::int32_t>(v.value(k)) < 0 ? 0 : v.value(k));
  return greatest;
}

}  // namespace

// Reads the index file through once, node by node, and finds the greatest
// record number a key of a node in use names (free nodes are passed over).
// Each node in use is judged on its own as it passes (NodeFault), which
// costs next to nothing beside the read: a damaged node is refused at the
// open, not met half-way through the run.
// The nodes in use go into warm (when given) while it has room: the run's
// searches then find them there instead of reading them one by one.
Status CatalogueFiles::GreatestRecordNamed(std::uint64_t* greatest, NodeCache* warm) {
  unsigned char h[ndx::kHeaderSize];
  BtreeHeaderMirror(Index.work_area(), h);
  const ndx::Header header = ndx::DecodeHeader(h);
  *greatest = 0;
  if (header.root == 0) return Status::OK();
  if (!ndx::IsNodePosition(header.root, kNodeSize, header.next_free))
    return Disagree(index_path_, "its header names the root at byte " +
                                     std::to_string(header.root) +
                                     ", off the node grid (the index is damaged)");
  DosFile f;
  if (int rc = DosOpenNoFollow(index_path_, kAccessRead, kShareDenyNone, f))
    return DosStatus(rc, index_path_);
  const std::unordered_set<std::uint32_t> free = FreeNodes(f, header);
  constexpr std::size_t kChunkNodes = 1024;
  std::string chunk;
  // The view, when there is one, holds the file's bytes up to its length.
  const char* viewed = reinterpret_cast<const char*>(index_view_.data());
  const std::uint64_t viewed_length = std::min(index_view_.reserved(), IndexFile_.Length);
  if (viewed == nullptr) chunk.resize(kChunkNodes * kNodeSize);
  std::size_t got = 0;
  for (std::uint64_t at = ndx::kHeaderSize; at + kNodeSize <= header.next_free;) {
    const std::uint64_t left = (header.next_free - at) / kNodeSize;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkNodes));
    const char* bytes = chunk.data();
    if (viewed != nullptr) {
      got = at >= viewed_length ? 0
                                : static_cast<std::size_t>(
                                      std::min<std::uint64_t>(n * kNodeSize, viewed_length - at));
      bytes = viewed + at;
    } else if (int rc = DosReadAt(f, at, chunk.data(), n * kNodeSize, got)) {
      return DosStatus(rc, index_path_);
    }
    for (std::size_t i = 0; i < got / kNodeSize; ++i) {
      const auto pos = static_cast<std::uint32_t>(at + i * kNodeSize);
      if (free.count(pos) != 0) continue;
      const char* node = bytes + i * kNodeSize;
      const std::string fault = NodeFault(node, pos, header.next_free);
      if (!fault.empty())
        return Disagree(index_path_, "the node at byte " + std::to_string(pos) + ": " + fault +
                                         " (the index is damaged; morvfind --repair rebuilds it)");
      if (warm != nullptr && warm->has_room()) warm->PutClean(pos, node);
      *greatest = std::max(*greatest, GreatestInNode(node));
    }
    if (got < n * kNodeSize) break;
    at += n * kNodeSize;
  }
  return Status::OK();
}

// The view of the index reaches over length bytes, mapped anew when it
// does not (or left unset when that fails: the cache then reads the file).
// Called between commits only, when nothing points into the view.
void CatalogueFiles::KeepViewOver(std::uint64_t length) {
  if (index_view_.data() == nullptr || length <= index_view_.reserved()) return;
  cache_->SetFileView(nullptr, 0);
  if (index_view_.Map(IndexFile_.File, ViewReserve(length)) == 0)
    cache_->SetFileView(index_view_.data(), index_view_.reserved());
}

Status CatalogueFiles::StartRun(const CommitOptions& options) {
  options_ = options;
  if (!options.WriteThrough) {
    IndexFile_.Path = index_path_;
    if (int rc = DosOpenNoFollow(index_path_, kAccessReadWrite, kSharePlain, IndexFile_.File))
      return DosStatus(rc, index_path_);
    if (int rc = DosLength(IndexFile_.File, IndexFile_.Length)) return DosStatus(rc, index_path_);
    IndexFile_.Committed = IndexFile_.Length;
    // Made before the agreement check, whose pass over the index fills it.
    cache_ = std::make_unique<NodeCache>(
        kNodeSize, IndexFile_.Length,
        options.CacheBytes != 0 ? options.CacheBytes : NodeCache::kDefaultCapacity);
    // Without a view (the mapping refused) the cache reads and keeps nodes.
    if (!options.NoView && index_view_.Map(IndexFile_.File, ViewReserve(IndexFile_.Length)) == 0)
      cache_->SetFileView(index_view_.data(), index_view_.reserved());
  }
  MORV_RETURN_IF_ERROR(CheckAgreement());
  started_ = true;
  if (options.WriteThrough) return Status::OK();
  BtreeHeaderMirror(Index.work_area(), committed_header_.data());
  CatalogueState start;
  start.IndexLength = IndexFile_.Length;
  start.RecordLength = RecordFile.Length;
  start.PathLength = PathStore.Length;
  start.Header = committed_header_;
  MORV_RETURN_IF_ERROR(
      journal_.Create(JournalPathFor(index_path_), kNodeSize, start, options.Durable));
  BtreeAttachCache(Index.work_area(), cache_.get());
  RecordFile.Deferred = PathStore.Deferred = true;
  deferred_ = true;
  last_commit_ = Now();
  due_after_ = options.Interval;
  return Status::OK();
}

CatalogueState CatalogueFiles::CommittedState() const {
  CatalogueState s;
  s.IndexLength = IndexFile_.Committed;
  s.RecordLength = RecordFile.Committed;
  s.PathLength = PathStore.Committed;
  s.Header = committed_header_;
  return s;
}

Status CatalogueFiles::CommitIfDue() {
  if (!deferred_) return Status::OK();
  if (Now() - last_commit_ < due_after_) return Status::OK();
  return RunCommit(true);
}

std::chrono::steady_clock::time_point CatalogueFiles::Now() const {
  return options_.Clock ? options_.Clock() : std::chrono::steady_clock::now();
}

// The time from the end of a commit that took took to the next: at least
// the interval, and options_.WorkPerCommit times as long as the commit
// took, so that commits, whose cost grows with the index while the work of
// a row does not, take at most a fixed share of the run; never more than
// kMaxCommitInterval, which bounds the work a kill can lose. An interval of 0 commits at every step
// boundary.
void CatalogueFiles::CommitEnded(std::chrono::steady_clock::duration took) {
  constexpr std::chrono::milliseconds kMaxCommitInterval{250};
  last_commit_ = Now();
  due_after_ = options_.Interval;
  if (options_.Interval.count() == 0) return;
  const auto stretched = took * options_.WorkPerCommit;
  if (stretched > due_after_)
    due_after_ = std::min<std::chrono::steady_clock::duration>(stretched, kMaxCommitInterval);
}

// New nodes first (no reader of the old header reaches them), then the
// header, then the nodes rewritten in place, in position order and as few
// writes as possible: a gap of up to kGapNodes unchanged nodes between two
// changed ones is written along with them from the cache (the same bytes
// as in the file), when the cache holds them.
Status CatalogueFiles::WriteNodes(const std::vector<NodeCache::DirtyNode>& dirty) {
  constexpr std::uint32_t kGapNodes = 8;
  std::vector<NodeCache::DirtyNode> fresh, in_place;
  for (const NodeCache::DirtyNode& d : dirty)
    (d.position >= IndexFile_.Committed ? fresh : in_place).push_back(d);
  if (int rc = WriteRuns(IndexFile_.File, fresh, run_buffer_))
    return WriteFailed(IndexFile_.Path, rc);
  unsigned char h[ndx::kHeaderSize];
  BtreeHeaderMirror(Index.work_area(), h);
  if (cache_->header_dirty() || std::memcmp(h, committed_header_.data(), sizeof h) != 0)
    if (int rc = DosWriteAt(IndexFile_.File, 0, h, sizeof h))
      return WriteFailed(IndexFile_.Path, rc);
  std::vector<NodeCache::DirtyNode> filled;
  for (const NodeCache::DirtyNode& d : in_place) {
    if (!filled.empty()) {
      const std::uint32_t end = filled.back().position + kNodeSize;
      std::vector<NodeCache::DirtyNode> gap;
      for (std::uint32_t p = end; p < d.position && gap.size() <= kGapNodes; p += kNodeSize) {
        const unsigned char* held = cache_->Committed(p);
        if (held == nullptr) break;
        gap.push_back(NodeCache::DirtyNode{
            p, std::string_view(reinterpret_cast<const char*>(held), kNodeSize), {}, 0});
      }
      if (!gap.empty() && gap.back().position + kNodeSize == d.position)
        filled.insert(filled.end(), gap.begin(), gap.end());
    }
    filled.push_back(d);
  }
  if (int rc = WriteRuns(IndexFile_.File, filled, run_buffer_))
    return WriteFailed(IndexFile_.Path, rc);
  return Status::OK();
}

// Paths, records, nodes. The page cache then holds the commit: reads of
// the files see it, before it is on the disk.
Status CatalogueFiles::WriteCommit(const std::vector<NodeCache::DirtyNode>& dirty) {
  assert(journal_.commit_ready());  // nothing is overwritten before its old bytes are safe
  for (CatalogueFile* f : {&PathStore, &RecordFile}) {
    if (f->Pending.empty()) continue;
    if (int rc = DosWriteAt(f->File, f->Committed, f->Pending.data(), f->Pending.size()))
      return WriteFailed(f->Path, rc);
  }
  return WriteNodes(dirty);
}

// The end of a written commit: the three files flushed to the disk, then
// what must be there before the commit counts (the end hook), then the
// journal's mark that lets the commit go. Runs on the flusher thread when
// the commit was handed to it; it touches only the files' handles, the
// journal and the hook.
Status CatalogueFiles::EndWrittenCommit() {
  journal_failed_ = false;
  const std::array<CatalogueFile*, 3> written = {&IndexFile_, &PathStore, &RecordFile};
  std::array<DosFile*, 3> handles{};
  for (std::size_t i = 0; i < written.size(); ++i) handles[i] = &written[i]->File;
  std::size_t failed = 0;
  if (int rc = DosCommitFiles(handles, &failed)) return WriteFailed(written[failed]->Path, rc);
  if (before_commit_end_) MORV_RETURN_IF_ERROR(before_commit_end_());
  if (Status s = journal_.EndCommit(); !s.ok()) {
    journal_failed_ = true;
    return s;
  }
  return Status::OK();
}

// Its thread starts with the first commit it ends: a run that commits
// nothing starts none.
SerialWorker& CatalogueFiles::Flusher() {
  if (!flusher_) flusher_ = std::make_unique<SerialWorker>(1);
  return *flusher_;
}

// Waits for the end of the commit handed to the flusher, if one is.
Status CatalogueFiles::AwaitFlush() {
  if (!flushing_) return Status::OK();
  flushing_ = false;
  Status status = flusher_->Drain();
  return status.ok() ? status : TakeBack(std::move(status));
}

// A commit whose files were written and taken as committed failed to end.
// The files go back to the commit before it, unless the journal's mark
// itself failed: then they are whole, and the next open rolls it back.
Status CatalogueFiles::TakeBack(Status failure) {
  if (journal_failed_) {
    failed_ = true;
    return failure;
  }
  RecordFile.Committed = ended_before_.RecordLength;
  PathStore.Committed = ended_before_.PathLength;
  IndexFile_.Committed = IndexFile_.Length = ended_before_.IndexLength;
  committed_header_ = ended_before_.Header;
  --commits_;
  return FailCommit(std::move(failure));
}

Status CatalogueFiles::FailCommit(Status failure) {
  failed_ = true;
  CatalogueHandles files{&IndexFile_.File, &RecordFile.File, &PathStore.File};
  {
    const CatalogueGate gate(IndexFile_.File, true);  // readers wait (journal.h)
    journal_.RollBack(files);                         // when it fails, the next open restores
  }
  cache_->RollBack(IndexFile_.Committed);
  for (CatalogueFile* f : {&PathStore, &RecordFile}) {
    f->Pending.clear();
    f->Length = f->Committed;
  }
  return failure;
}

void CatalogueFiles::DropHeld() {
  if (!deferred_) return;
  cache_->DropChanges();
  for (CatalogueFile* f : {&PathStore, &RecordFile}) {
    f->Pending.clear();
    f->Length = f->Committed;
  }
  failed_ = true;
}

Status CatalogueFiles::Commit() { return RunCommit(false); }

// in_background: the end of the commit (the flushes and the journal's
// mark) is handed to the flusher thread, and waited for by the next commit
// or the closing; the run goes on meanwhile.
Status CatalogueFiles::RunCommit(bool in_background) {
  if (!deferred_) return Status::OK();
  const auto started = Now();
  Status status = AwaitFlush();
  if (status.ok() && !failed_) status = CommitHeld(in_background);
  CommitEnded(Now() - started);
  return status;
}

Status CatalogueFiles::CommitHeld(bool in_background) {
  if (RecordFile.Pending.empty() && PathStore.Pending.empty() && !cache_->HasChanges())
    return Status::OK();
  if (before_commit_) {
    if (Status s = before_commit_(); !s.ok()) {
      failed_ = true;  // the files are untouched
      return s;
    }
  }
  unsigned char h[ndx::kHeaderSize];
  BtreeHeaderMirror(Index.work_area(), h);
  const std::uint64_t index_length =
      std::max<std::uint64_t>(IndexFile_.Committed, ndx::DecodeHeader(h).next_free);
  const CatalogueState before = CommittedState();
  if (!options_.WritesOff) {
    const std::vector<NodeCache::DirtyNode> dirty = cache_->TakeDirty();
    std::vector<NodeImage> old;
    for (const NodeCache::DirtyNode& d : dirty)
      if (!d.old.empty()) old.push_back(NodeImage{d.position, d.old});
    if (Status s = journal_.BeginCommit(before, old); !s.ok()) {
      failed_ = true;  // the files are untouched
      return s;
    }
    Status written;
    {
      // Readers wait while the files change (journal.h).
      const CatalogueGate gate(IndexFile_.File, true);
      written = WriteCommit(dirty);
    }
    if (!written.ok()) return FailCommit(written);
  }
  for (CatalogueFile* f : {&PathStore, &RecordFile}) {
    f->Pending.clear();
    f->Committed = f->Length;
  }
  IndexFile_.Committed = IndexFile_.Length = index_length;
  std::memcpy(committed_header_.data(), h, sizeof h);
  // Without writes the changed nodes are nowhere but in the cache: they
  // stay dirty, never evicted.
  if (!options_.WritesOff) {
    KeepViewOver(index_length);
    cache_->CommitDone(index_length);
  }
  ++commits_;
  if (options_.WritesOff) {
    // Nothing was written: only what the first hook began is waited for.
    Status s = before_commit_end_ ? before_commit_end_() : Status::OK();
    if (!s.ok()) failed_ = true;
    return s;
  }
  ended_before_ = before;
  if (in_background) {
    flushing_ = true;
    return Flusher().Submit([this] { return EndWrittenCommit(); });
  }
  Status s = EndWrittenCommit();
  return s.ok() ? s : TakeBack(std::move(s));
}

Status CatalogueFiles::UndoRun(bool* deleted) {
  *deleted = false;
  Status status;
  if (deferred_) {
    (void)AwaitFlush();  // a commit that failed to end is taken back first
    DropHeld();
    if (!options_.WritesOff) {
      CatalogueHandles files{&IndexFile_.File, &RecordFile.File, &PathStore.File};
      const CatalogueGate gate(IndexFile_.File, true);  // readers wait (journal.h)
      status = journal_.UndoRun(files);
      if (status.ok()) {
        RecordFile.Length = journal_.run_start().RecordLength;
        PathStore.Length = journal_.run_start().PathLength;
      }
    }
  }
  const bool undone = status.ok();
  CloseFiles();
  if (undone && index_created_) {
    // The files this run opened were made by it (a record file or path
    // store is created only beside an index without keys).
    for (const std::string* p : {&index_path_, &RecordFile.Path, &PathStore.Path})
      if (!p->empty()) DeleteMatching(0, *p);
    *deleted = true;
  }
  return status;
}

void CatalogueFiles::CloseFiles() {
  (void)AwaitFlush();
  if (Index.is_open()) Index.Close();
  if (IndexFile_.File.fd >= 0) DosClose(IndexFile_.File);
  CloseAppendFile(RecordFile);
  CloseAppendFile(PathStore);
  journal_.Remove();
  cache_.reset();
  index_view_.Unmap();
  deferred_ = false;
}

void CatalogueFiles::Close() {
  if (deferred_ && !failed_) {
    if (!Commit().ok()) {
      // The files are back at the last commit when the journal said so.
    }
  }
  CloseFiles();
}

double RunRandom(std::mt19937_64& generator) {
  // 53 random bits: uniform on [0, 1), never 1.
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

}  // namespace morv
