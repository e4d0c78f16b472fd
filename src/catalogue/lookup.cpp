#include "catalogue/lookup.h"

#include "catalogue/journal.h"

#include <chrono>
#include <thread>

#include "catalogue/btree/btree_format.h"
#include "catalogue/index_cursor.h"
#include "dos/base/coding.h"

namespace morv {
namespace {

constexpr int kNodeSize = ndx::NodeSize(kKeyLength, kOrder);  // 810
constexpr int kMaxKeysPerNode = ndx::MaxKeys(kOrder);
// A search reads at most this many levels.
constexpr int kMaxLevels = kHeightFactor - 1;
// One CRC carries at most suffixes 0000 to 1000.
constexpr int kMaxCopiesPerCrc = kMaxKeySuffix + 1;
// A lookup that meets a node in the middle of being rewritten by a build run
// tries again this often before it reports the failure.
constexpr int kLookupTries = 20;
constexpr auto kRetryPause = std::chrono::milliseconds(2);
// The bytes of the header that a build run changes with every split: next
// free position and root.
constexpr int kStampBytes = 8;

// A failed index routine as a status of the index file: IoError when it
// could not be opened, Corruption otherwise.
Status IndexFailure(const std::string& name, int code, const std::string& message) {
  if (code == kBtreeCannotOpen) return Status::IoError(0, name, message);
  return Status::Corruption(name, message);
}

bool Opens(std::string_view dos_path) {
  DosFile f;
  if (DosOpen(dos_path, kAccessRead, kShareDenyNone, f) != 0) return false;
  DosClose(f);
  return true;
}

// The index's capacity in keys for a file of this length.
std::uint64_t KeyLimit(std::uint64_t length) { return (length / kNodeSize + 1) * kMaxKeysPerNode; }

}  // namespace

std::string IndexErrorText(int code) {
  switch (code) {
    case kBtreeCannotOpen:
      return "cannot be opened";
    case kBtreeBadIndex:
      return "no valid header, or a node could not be read";
    case kBtreeChangeFailed:
      return "a node could not be read";
    case kBtreeTooDeep:
      return "the tree is deeper than 8 levels";
    default:
      return "index error " + std::to_string(code);
  }
}

bool CatalogueBeingCreated(const CataloguePaths& paths) {
  DosFile f;
  if (DosOpen(paths.IndexPath, kAccessRead, kShareDenyNone, f) != 0) return false;
  std::uint64_t length = 0;
  DosLength(f, length);
  DosClose(f);
  return length < ndx::kHeaderSize || !Opens(paths.RecordFilePath) || !Opens(paths.PathStorePath);
}

// ---- Opening ----------------------------------------------------------------

Status CatalogueReader::Open(const CataloguePaths& paths) {
  Close();
  paths_ = paths;
  // A build run that did not end may have left a commit half-way: the
  // files are put back to its last commit first (journal.h). A reader that
  // may not write them reads them as they are.
  Recovery recovery = Recovery::kNothing;
  (void)RecoverCatalogue(paths_.IndexPath, paths_.RecordFilePath, paths_.PathStorePath, &recovery);
  MORV_RETURN_IF_ERROR(OpenReadOnly(paths_.IndexPath, paths_.IndexName, &index_file_));
  // The root is noted before the index routines read the header, so that a
  // root moved in between is seen at the first lookup.
  root_seen_ = CurrentRoot();
  const int code = index_.Open(paths_.IndexPath, kKeyLength, kOrder, kHeightFactor, true);
  Status status = code == kBtreeOk ? Status::OK()
                                   : IndexFailure(paths_.IndexName, code,
                                                  IndexErrorText(code) + " (see --check)");
  if (status.ok())
    status = OpenReadOnly(paths_.RecordFilePath, paths_.RecordFileName, &record_file_);
  if (status.ok()) status = OpenReadOnly(paths_.PathStorePath, paths_.PathStoreName, &path_store_);
  if (!status.ok()) Close();
  return status;
}

void CatalogueReader::Close() {
  index_.Close();
  for (DosFile* f : {&index_file_, &record_file_, &path_store_})
    if (f->fd >= 0) DosClose(*f);
}

std::uint32_t CatalogueReader::CurrentRoot() {
  unsigned char header[kStampBytes];
  std::size_t got = 0;
  if (index_file_.fd < 0 || DosReadAt(index_file_, 0, header, sizeof header, got) != 0 ||
      got != sizeof header)
    return 0;
  return DecodeFixed32(header + ndx::kHeaderRoot);
}

std::uint64_t CatalogueReader::HeaderStamp() {
  unsigned char header[kStampBytes];
  std::size_t got = 0;
  if (index_file_.fd < 0 || DosReadAt(index_file_, 0, header, sizeof header, got) != 0 ||
      got != sizeof header)
    return 0;
  return static_cast<std::uint64_t>(DecodeFixed32(header + ndx::kHeaderRoot)) << 32 |
         DecodeFixed32(header + ndx::kHeaderNextFree);
}

void CatalogueReader::ReopenIndex() {
  index_.Close();
  root_seen_ = CurrentRoot();
  index_.Open(paths_.IndexPath, kKeyLength, kOrder, kHeightFactor, true);
}

// ---- Records ----------------------------------------------------------------

Status CatalogueReader::ReadCopy(std::string_view key, std::int32_t record_number,
                                 FoundCopy* copy) {
  *copy = FoundCopy();
  copy->Key = std::string(key);
  copy->RecordNumber = record_number;
  const std::string number = std::to_string(record_number);
  if (record_number < 1)
    return Status::Corruption(paths_.IndexName, "key " + KeyText(key) + " names record " + number);
  char bytes[kRecordSize];
  std::size_t got = 0;
  const auto offset = static_cast<std::uint64_t>(record_number - 1) * kRecordSize;
  const int rc = DosReadAt(record_file_, offset, bytes, kRecordSize, got);
  if (rc != 0)
    return Status::IoError(rc, paths_.RecordFileName, "record " + number + ": " + DosErrorText(rc));
  if (got < static_cast<std::size_t>(kRecordSize)) return Status::NotFound(paths_.RecordFileName);
  copy->Record = DecodeRecord(std::string_view(bytes, kRecordSize));
  if (copy->Record.Crc.compare(0, 8, key.substr(0, 8)) != 0)
    return Status::Corruption(paths_.RecordFileName, "record " + number + " of key " +
                                                         KeyText(key) + " holds the CRC " +
                                                         KeyText(copy->Record.Crc));
  return ReadPath(record_number, copy);
}

// The path of the record in copy, from the path store.
Status CatalogueReader::ReadPath(std::int32_t record_number, FoundCopy* copy) {
  const std::int32_t pos = copy->Record.PathPosition;
  const std::int16_t len = copy->Record.PathLength;
  const std::string where =
      "(position " + std::to_string(pos) + ", length " + std::to_string(len) + ")";
  if (len < 0 || (len > 0 && pos < 1))
    return Status::Corruption(paths_.RecordFileName, "record " + std::to_string(record_number) +
                                                         ": path position " + std::to_string(pos) +
                                                         ", length " + std::to_string(len));
  copy->Path.resize(static_cast<std::size_t>(len));
  if (len == 0) return Status::OK();
  std::size_t got = 0;
  const int rc = DosReadAt(path_store_, static_cast<std::uint64_t>(pos - 1), copy->Path.data(),
                           copy->Path.size(), got);
  if (rc == 0 && got == copy->Path.size()) return Status::OK();
  const std::string what = "path of record " + std::to_string(record_number) + " " + where + ": " +
                           (rc != 0 ? DosErrorText(rc) : "beyond the end");
  if (rc != 0) return Status::IoError(rc, paths_.PathStoreName, what);
  return Status::Corruption(paths_.PathStoreName, what);
}

bool CatalogueReader::HasRecord(std::int32_t record_number) {
  char probe[kRecordSize];
  std::size_t got = 0;
  return record_number >= 1 &&
         DosReadAt(record_file_, static_cast<std::uint64_t>(record_number - 1) * kRecordSize, probe,
                   kRecordSize, got) == 0 &&
         got == static_cast<std::size_t>(kRecordSize);
}

// ---- Lookups ----------------------------------------------------------------

// One pass of a lookup. On failure, retry says whether a build run between
// two writes may explain it (an index failure, keys out of order); a
// damaged record is not retried.
Status CatalogueReader::LookupOnce(std::string_view crc, std::vector<FoundCopy>* copies,
                                   bool* retry) {
  copies->clear();
  *retry = true;
  const std::string name = paths_.IndexName;
  const std::string what = std::string(crc) + ": ";
  auto index_failure = [&](int code) {
    return IndexFailure(name, code, what + IndexErrorText(code) + " (see --check)");
  };
  Status out_of_order =
      Status::Corruption(name, what + "keys out of order (the index is damaged; see --check)");
  if (!index_.is_open()) return index_failure(kBtreeCannotOpen);
  std::string key(crc), previous;
  std::int32_t value = 0;
  int code = BtreeFindPrefix(8, key, index_.work_area(), value);
  for (int n = 0; code == kBtreeOk; ++n) {
    if (key.size() != static_cast<std::size_t>(kKeyLength) || key.compare(0, 8, crc) != 0) break;
    if ((n > 0 && key <= previous) || n >= kMaxCopiesPerCrc) return out_of_order;
    previous = key;
    FoundCopy copy;
    Status s = ReadCopy(key, value, &copy);
    if (s.ok()) copies->push_back(std::move(copy));
    if (!s.ok() && !s.Is(Status::Code::kNotFound)) {
      *retry = false;
      return s;
    }
    code = BtreeNextPrefix(key, index_.work_area(), value);
  }
  return code == kBtreeOk || code == kBtreeNotFound ? Status::OK() : index_failure(code);
}

Status CatalogueReader::FindCopies(std::string_view crc, std::vector<FoundCopy>* copies) {
  if (CurrentRoot() != root_seen_) ReopenIndex();
  const int tries = index_suspect_ ? 1 : kLookupTries;
  int overlapped = 0;
  Status status;
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) {
      // A build run may be between the writes of one split: look again.
      std::this_thread::sleep_for(kRetryPause);
      ReopenIndex();
    }
    bool retry = true;
    // Only a lookup that no commit of a build run overlapped has read
    // committed data alone (journal.h): it is made inside the gate, which
    // commits wait for, on the index as it is now (a commit may have
    // rewritten the root in place). Where the gate cannot be had, one that
    // a commit overlapped (the journal's marks differ) is made again.
    bool guarded = false;
    JournalMark before;
    {
      const CatalogueGate gate(index_file_, false);
      guarded = gate.held();
      if (guarded)
        ReopenIndex();
      else
        before = WaitForCommittedState(paths_.IndexPath);
      status = LookupOnce(crc, copies, &retry);
    }
    if (!guarded && status.ok() && ReadJournalMark(paths_.IndexPath) != before) {
      if (CurrentRoot() != root_seen_) ReopenIndex();
      --attempt;
      if (++overlapped > kLookupTries) break;
      continue;
    }
    if (status.ok()) {
      index_suspect_ = false;
      return status;
    }
    if (!retry) return status;
  }
  index_suspect_ = true;
  copies->clear();
  return status;
}

namespace {

// One lookup of FindCopiesBatch through the cursor: the copies of the
// CRC, in key order; false when the answer is not plainly that (a fault,
// keys out of order, too many, a record that cannot be read).
bool CursorLookup(CatalogueReader& reader, IndexCursor& cursor, std::string_view crc,
                  std::vector<FoundCopy>* copies) {
  copies->clear();
  if (crc.size() != 8) return false;
  std::string previous;
  int code = cursor.Seek(crc, false);
  for (int n = 0; code == kBtreeOk; ++n, code = cursor.Next()) {
    const std::string_view key = cursor.key();
    if (key.compare(0, 8, crc) != 0) break;
    if ((n > 0 && key <= previous) || n >= kMaxCopiesPerCrc) return false;
    previous.assign(key);
    FoundCopy copy;
    const Status s = reader.ReadCopy(key, cursor.value(), &copy);
    if (s.ok())
      copies->push_back(std::move(copy));
    else if (!s.Is(Status::Code::kNotFound))
      return false;
  }
  return code == kBtreeOk || code == kBtreeNotFound;
}

}  // namespace

void CatalogueReader::FindCopiesBatch(const std::vector<std::string>& crcs,
                                      std::vector<std::vector<FoundCopy>>* copies,
                                      std::vector<Status>* statuses) {
  copies->assign(crcs.size(), {});
  statuses->assign(crcs.size(), Status::OK());
  std::vector<bool> again(crcs.size(), true);
  if (!index_suspect_) {
    const CatalogueGate gate(index_file_, false);
    if (gate.held()) {
      IndexCursor cursor(index_file_);
      cursor.KeepInnerNodes();
      for (std::size_t i = 0; i < crcs.size(); ++i)
        again[i] = !CursorLookup(*this, cursor, crcs[i], &(*copies)[i]);
    }
  }
  for (std::size_t i = 0; i < crcs.size(); ++i)
    if (again[i]) (*statuses)[i] = FindCopies(crcs[i], &(*copies)[i]);
}

// ---- The walk over all keys ---------------------------------------------------

// The state of one WalkKeys.
class CatalogueReader::KeyWalk {
 public:
  explicit KeyWalk(CatalogueReader& reader) : r_(reader), cursor_(reader.index_file_) {}

  // Piece by piece: the keys of a piece are read inside the gate, then
  // visited outside it, so that a slow visitor (a pipe nobody reads)
  // never holds a commit back.
  Status Run(const KeyVisitor& visit) {
    if (!r_.index_.is_open()) return Status::Corruption(r_.paths_.IndexName, "not open");
    std::vector<std::pair<std::string, std::int32_t>> piece;
    for (bool more = true; more;) {
      piece.clear();
      MORV_RETURN_IF_ERROR(ReadPiece(piece, &more));
      for (const auto& [key, value] : piece) MORV_RETURN_IF_ERROR(visit(key, value));
    }
    return Status::OK();
  }

 private:
  // Keys read inside the gate at a time.
  static constexpr std::size_t kPieceKeys = 512;

  // The next keys, up to kPieceKeys, in one committed state of the index:
  // inside the gate, the index opened afresh and the walk placed after the
  // last key given (journal.h). *more: the walk has not reached the end.
  Status ReadPiece(std::vector<std::pair<std::string, std::int32_t>>& piece, bool* more) {
    const CatalogueGate gate(r_.index_file_, false);
    if (gate.held() || count_ == 0) {
      if (gate.held() && engine_) r_.ReopenIndex();
      Restart();
      Place();
    }
    while (piece.size() < kPieceKeys) {
      if (const std::string fault = Fault(); !fault.empty()) {
        MORV_RETURN_IF_ERROR(Resume(fault));
        continue;
      }
      if (code_ == kBtreeNotFound) {
        *more = false;
        return Status::OK();
      }
      ++count_;
      resumes_ = 0;
      previous_ = key_;
      piece.emplace_back(key_, value_);
      Step();
    }
    *more = true;
    return Status::OK();
  }

  // The walk placed at its first key, or after the last one given (which
  // an update run may have deleted meanwhile: the search then stops where
  // it would be, and the next key is the one after it). The cursor reads
  // the keys; after a fault it met, the index routines walk on instead, so
  // that a damaged index ends the walk as they end it.
  void Place() {
    if (!engine_) {
      code_ = previous_.empty() ? cursor_.SeekFirst() : cursor_.Seek(previous_, true);
      if (Take()) return;
    }
    if (!r_.index_.is_open()) {
      code_ = kBtreeBadIndex;
    } else if (previous_.empty()) {
      key_.clear();
      code_ = BtreeFindPrefix(0, key_, r_.index_.work_area(), value_);
    } else {
      std::string at = previous_;
      std::int32_t ignored = 0;
      code_ = BtreeFind(at, r_.index_.work_area(), ignored);
      if (code_ == kBtreeOk || code_ == kBtreeNotFound)
        code_ = BtreeNext(key_, r_.index_.work_area(), value_);
    }
  }

  // The step after the key given.
  void Step() {
    if (engine_) {
      code_ = BtreeNext(key_, r_.index_.work_area(), value_);
      return;
    }
    code_ = cursor_.Next();
    if (!Take()) Place();
  }

  // Takes the cursor's answer; false (the index routines take over) on a
  // fault.
  bool Take() {
    if (code_ == kBtreeOk) {
      key_.assign(cursor_.key());
      value_ = cursor_.value();
      return true;
    }
    if (code_ == kBtreeNotFound) return true;
    engine_ = true;
    r_.ReopenIndex();
    return false;
  }

  struct Stamp {
    std::uint64_t header = 0, records = 0;
    bool operator==(const Stamp&) const = default;
  };

  Stamp StampNow() {
    Stamp stamp;
    stamp.header = r_.HeaderStamp();
    if (r_.record_file_.fd >= 0) DosLength(r_.record_file_, stamp.records);
    return stamp;
  }

  // Notes the catalogue as it is now, and the key limit of the index.
  void Restart() {
    std::uint64_t length = 0;
    DosLength(r_.index_file_, length);
    limit_ = KeyLimit(length);
    stamp_ = StampNow();
  }

  // What is wrong with the step just taken, or "".
  std::string Fault() const {
    const std::string& name = r_.paths_.IndexName;
    if (code_ == kBtreeOk && count_ > 0 && key_ <= previous_)
      return name + ": key " + KeyText(key_) + " does not follow key " + KeyText(previous_) +
             " in order (the index is damaged; see --check)";
    if (code_ == kBtreeOk && count_ + 1 > limit_)
      return name + ": more keys than the file can hold (the index is damaged; see --check)";
    if (code_ != kBtreeOk && code_ != kBtreeNotFound)
      return name + ": " + IndexErrorText(code_) +
             (previous_.empty() ? std::string(" at the first key")
                                : " after key " + KeyText(previous_)) +
             " (see --check)";
    return {};
  }

  // After a fault: the fault itself when the catalogue has not changed (or
  // too many resumes came without a key between them); else the index is
  // opened afresh and the walk goes on after the last key given.
  Status Resume(const std::string& fault) {
    if (StampNow() == stamp_ || resumes_ >= kLookupTries) return Status::Corruption({}, fault);
    ++resumes_;
    std::this_thread::sleep_for(kRetryPause);
    r_.ReopenIndex();
    Restart();
    Place();
    return Status::OK();
  }

  CatalogueReader& r_;
  IndexCursor cursor_;
  bool engine_ = false;  // the index routines walk (after a fault the cursor met)
  std::string key_, previous_;
  std::int32_t value_ = 0;
  int code_ = 0;
  std::uint64_t count_ = 0, limit_ = 0;
  Stamp stamp_;
  int resumes_ = 0;
};

Status CatalogueReader::WalkKeys(const KeyVisitor& visit) { return KeyWalk(*this).Run(visit); }

// ---- Sizes --------------------------------------------------------------------

int CatalogueReader::TreeHeight() {
  int height = 0;
  unsigned char buf[ndx::kHeaderSize];
  std::size_t got = 0;
  if (DosReadAt(index_file_, 0, buf, ndx::kHeaderSize, got) != 0 || got != ndx::kHeaderSize)
    return 0;
  std::uint32_t pos = ndx::DecodeHeader(buf).root;
  while (pos != 0 && height <= kMaxLevels) {
    ++height;
    if (DosReadAt(index_file_, pos, buf, ndx::kNodeLinkBytes, got) != 0 ||
        got != ndx::kNodeLinkBytes)
      break;
    pos = ndx::NodeView(buf, kKeyLength).leftmost();
  }
  return height;
}

CatalogueLengths CatalogueReader::Lengths() {
  CatalogueLengths lengths;
  DosLength(index_file_, lengths.Index);
  DosLength(record_file_, lengths.RecordFile);
  DosLength(path_store_, lengths.PathStore);
  return lengths;
}

}  // namespace morv
