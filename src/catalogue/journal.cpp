#include "catalogue/journal.h"

#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>

#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv {

namespace {

constexpr char kMagic[] = "MORVJNL1";
constexpr int kStateIdle = 0, kStateCommit = 1, kStateUndo = 2;
constexpr int kOffState = 8, kOffNodeSize = 12, kOffIndexLength = 16, kOffRecordLength = 24,
              kOffPathLength = 32, kOffHeader = 40, kOffImages = 56, kOffCount = 64,
              kOffImagesCrc = 68, kOffSequence = 72, kOffHeaderCrc = 80, kHeaderBytes = 84;
constexpr int kPositionBytes = 4;

std::uint32_t Crc(std::uint32_t state, const void* p, std::size_t n) {
  return CrcUpdate(state, p, n);
}

Status FileError(const std::string& path, int code, const std::string& what) {
  return Status::IoError(code, path, path + ": " + what + " (" + DosErrorText(code) + ")");
}

// A decoded journal header.
struct Decoded {
  int state = kStateIdle;
  int node_size = 0;
  CatalogueState target;
  std::uint64_t offset = 0;
  std::uint32_t count = 0, images_crc = 0;
  std::uint64_t sequence = 0;
};

bool Decode(const unsigned char* h, Decoded* d) {
  if (std::memcmp(h, kMagic, 8) != 0) return false;
  if (Crc(0, h, kOffHeaderCrc) != DecodeFixed32(h + kOffHeaderCrc)) return false;
  d->state = static_cast<int>(DecodeFixed32(h + kOffState));
  d->node_size = static_cast<int>(DecodeFixed32(h + kOffNodeSize));
  d->target.IndexLength = DecodeFixed64(h + kOffIndexLength);
  d->target.RecordLength = DecodeFixed64(h + kOffRecordLength);
  d->target.PathLength = DecodeFixed64(h + kOffPathLength);
  std::memcpy(d->target.Header.data(), h + kOffHeader, 16);
  d->offset = DecodeFixed64(h + kOffImages);
  d->count = DecodeFixed32(h + kOffCount);
  d->images_crc = DecodeFixed32(h + kOffImagesCrc);
  d->sequence = DecodeFixed64(h + kOffSequence);
  return d->node_size > 0;
}

// Reads the images a header names; false when they are not all there or do
// not match their CRC (the journal never reached the disk whole).
bool ReadImages(DosFile& jnl, const Decoded& d, std::string* images) {
  const std::uint64_t n = static_cast<std::uint64_t>(d.count) *
                          static_cast<std::uint64_t>(kPositionBytes + d.node_size);
  images->assign(n, '\0');
  std::size_t got = 0;
  if (DosReadAt(jnl, d.offset, images->data(), n, got) != 0 || got != n) return false;
  return Crc(0, images->data(), n) == d.images_crc;
}

// Puts the index back to d.target with the images: nodes first, then the
// header, then the length; flushed to the disk.
Status RestoreIndex(const Decoded& d, const std::string& images, DosFile& ndx) {
  const std::size_t step =
      static_cast<std::size_t>(kPositionBytes) + static_cast<std::size_t>(d.node_size);
  for (std::size_t at = 0; at + step <= images.size(); at += step) {
    const std::uint32_t pos = DecodeFixed32(images.data() + at);
    if (pos + static_cast<std::uint64_t>(d.node_size) > d.target.IndexLength) continue;
    if (int rc = DosWriteAt(ndx, pos, images.data() + at + kPositionBytes,
                            static_cast<std::size_t>(d.node_size)))
      return DosStatus(rc);
  }
  if (int rc = DosWriteAt(ndx, 0, d.target.Header.data(), 16)) return DosStatus(rc);
  if (int rc = DosSetLength(ndx, d.target.IndexLength)) return DosStatus(rc);
  if (int rc = DosCommitFile(ndx)) return DosStatus(rc);
  return Status::OK();
}

// Puts the files back to d.target with the images: the index, then the
// lengths of the record file and the path store; flushed to the disk.
Status Restore(const Decoded& d, const std::string& images, const CatalogueHandles& files) {
  if (files.Index != nullptr && files.Index->fd >= 0)
    MORV_RETURN_IF_ERROR(RestoreIndex(d, images, *files.Index));
  for (auto [file, length] : {std::pair{files.Records, d.target.RecordLength},
                              std::pair{files.Paths, d.target.PathLength}}) {
    if (file == nullptr || file->fd < 0) continue;
    std::uint64_t now = 0;
    if (DosLength(*file, now) == 0 && now > length) {
      if (int rc = DosSetLength(*file, length)) return DosStatus(rc);
      if (int rc = DosCommitFile(*file)) return DosStatus(rc);
    }
  }
  return Status::OK();
}

void EncodeState(unsigned char* h, const CatalogueState& s) {
  EncodeFixed64(h + kOffIndexLength, s.IndexLength);
  EncodeFixed64(h + kOffRecordLength, s.RecordLength);
  EncodeFixed64(h + kOffPathLength, s.PathLength);
  std::memcpy(h + kOffHeader, s.Header.data(), 16);
}

}  // namespace

std::string JournalPathFor(const std::string& index_path) {
  if (index_path.size() < 3) return index_path + ".JNL";
  return index_path.substr(0, index_path.size() - 3) + "JNL";
}

Status Journal::Create(const std::string& path, int node_size, const CatalogueState& run_start,
                       bool durable) {
  path_ = path;
  node_size_ = node_size;
  durable_ = durable;
  run_start_ = run_start;
  run_end_ = kHeaderBytes;
  run_count_ = 0;
  run_crc_ = 0;
  run_saved_.clear();
  if (int rc = DosCreateNewNoFollow(path, kShareExclusive, file_))
    return FileError(path, rc, "cannot create the journal");
  return WriteHeader(kStateIdle, run_start_, kHeaderBytes, 0, 0);
}

Status Journal::WriteHeader(int state, const CatalogueState& target, std::uint64_t offset,
                            std::uint32_t count, std::uint32_t images_crc) {
  unsigned char h[kHeaderBytes] = {};
  std::memcpy(h, kMagic, 8);
  EncodeFixed32(h + kOffState, static_cast<std::uint32_t>(state));
  EncodeFixed32(h + kOffNodeSize, static_cast<std::uint32_t>(node_size_));
  EncodeState(h, target);
  EncodeFixed64(h + kOffImages, offset);
  EncodeFixed32(h + kOffCount, count);
  EncodeFixed32(h + kOffImagesCrc, images_crc);
  EncodeFixed64(h + kOffSequence, sequence_);
  EncodeFixed32(h + kOffHeaderCrc, Crc(0, h, kOffHeaderCrc));
  // A header write that failed may have reached the file in part: the
  // journal counts as under way until a later write says otherwise.
  if (state != kStateIdle) hot_ = true;
  if (int rc = DosWriteAt(file_, 0, h, kHeaderBytes))
    return FileError(path_, rc, "cannot write the journal");
  if (state == kStateIdle) hot_ = false;
  commit_ready_ = false;
  return Status::OK();
}

Status Journal::BeginCommit(const CatalogueState& before,
                            const std::vector<NodeImage>& old_images) {
  // The images of nodes first changed in this run come first (they become
  // start-of-run images), the others after them.
  commit_ready_ = false;
  std::vector<bool> fresh(old_images.size(), false);
  std::size_t fresh_count = 0;
  for (std::size_t i = 0; i < old_images.size(); ++i) {
    const std::uint32_t p = old_images[i].Position;
    assert(old_images[i].Bytes.size() == static_cast<std::size_t>(node_size_));
    fresh[i] = p < run_start_.IndexLength && run_saved_.insert(p).second;
    fresh_count += fresh[i] ? 1 : 0;
  }
  const auto node_bytes = static_cast<std::size_t>(node_size_);
  positions_.resize(old_images.size());
  slices_.clear();
  std::size_t next = 0;
  for (const bool first : {true, false}) {
    for (std::size_t i = 0; i < old_images.size(); ++i) {
      if (fresh[i] != first) continue;
      EncodeFixed32(positions_[next].data(), old_images[i].Position);
      slices_.push_back(WriteSlice{positions_[next++].data(), kPositionBytes});
      slices_.push_back(WriteSlice{old_images[i].Bytes.data(), node_bytes});
    }
  }
  // The CRC of all the images, and the run's carried over the fresh ones.
  const std::size_t fresh_slices = 2 * fresh_count;
  std::uint32_t crc = 0;
  std::uint32_t run_crc = run_crc_;
  for (std::size_t i = 0; i < slices_.size(); ++i) {
    crc = Crc(crc, slices_[i].data, slices_[i].size);
    if (i < fresh_slices) run_crc = Crc(run_crc, slices_[i].data, slices_[i].size);
  }
  const std::size_t fresh_bytes = fresh_count * (kPositionBytes + node_bytes);
  ++sequence_;
  if (!slices_.empty())
    if (int rc = DosWriteGatherAt(file_, run_end_, slices_))
      return FileError(path_, rc, "cannot write the journal");
  MORV_RETURN_IF_ERROR(WriteHeader(kStateCommit, before, run_end_,
                                   static_cast<std::uint32_t>(old_images.size()), crc));
  if (int rc = DosCommitFile(file_)) return FileError(path_, rc, "cannot flush the journal");
  run_crc_ = run_crc;
  run_end_ += fresh_bytes;
  run_count_ += static_cast<std::uint32_t>(fresh_count);
  // The start-of-run images fill the journal from its header on, whole.
  assert(run_end_ == kHeaderBytes + std::uint64_t{run_count_} * (kPositionBytes + node_bytes));
  commit_ready_ = true;
  return Status::OK();
}

Status Journal::EndCommit() {
  MORV_RETURN_IF_ERROR(WriteHeader(kStateIdle, run_start_, kHeaderBytes, 0, 0));
  if (durable_)
    if (int rc = DosCommitFile(file_)) return FileError(path_, rc, "cannot flush the journal");
  return Status::OK();
}

Status Journal::RollBack(const CatalogueHandles& files) {
  unsigned char h[kHeaderBytes];
  std::size_t got = 0;
  Decoded d;
  if (DosReadAt(file_, 0, h, kHeaderBytes, got) != 0 || got != kHeaderBytes || !Decode(h, &d))
    return Status::Corruption(path_, path_ + ": the journal cannot be read back");
  if (d.state == kStateIdle) return Status::OK();
  std::string images;
  if (!ReadImages(file_, d, &images))
    return Status::Corruption(path_, path_ + ": the journal cannot be read back");
  MORV_RETURN_IF_ERROR(Restore(d, images, files));
  return EndCommit();
}

Status Journal::UndoRun(const CatalogueHandles& files) {
  ++sequence_;
  MORV_RETURN_IF_ERROR(WriteHeader(kStateUndo, run_start_, kHeaderBytes, run_count_, run_crc_));
  if (int rc = DosCommitFile(file_)) return FileError(path_, rc, "cannot flush the journal");
  return RollBack(files);
}

void Journal::Remove() {
  if (file_.fd < 0) return;
  // Deleted while still locked: no other run can take it for a stale one.
  if (!hot_) DeleteMatching(0, path_);
  DosClose(file_);
}

CatalogueGate::CatalogueGate(DosFile& index, bool exclusive)
    : index_(index), exclusive_(exclusive) {
  if (index_.fd < 0) return;
  if (DosLockByte(index_, kTurnstileByte, exclusive_) != 0) return;
  if (DosLockByte(index_, kGateByte, exclusive_) != 0) {
    DosUnlockByte(index_, kTurnstileByte);
    return;
  }
  held_ = true;
  // A reader lets the turnstile go once inside; a commit keeps it, so that
  // no reader comes in behind it.
  if (!exclusive_) DosUnlockByte(index_, kTurnstileByte);
}

CatalogueGate::~CatalogueGate() {
  if (!held_) return;
  DosUnlockByte(index_, kGateByte);
  if (exclusive_) DosUnlockByte(index_, kTurnstileByte);
}

JournalMark ReadJournalMark(const std::string& index_path) {
  JournalMark mark;
  DosFile jnl;
  const int rc = DosOpen(JournalPathFor(index_path), kAccessRead, kShareDenyNone, jnl);
  if (rc == kErrFileNotFound || rc == kErrPathNotFound) return mark;
  mark.Present = true;
  unsigned char h[kHeaderBytes];
  std::size_t got = 0;
  Decoded d;
  if (rc != 0 || DosReadAt(jnl, 0, h, kHeaderBytes, got) != 0 || got != kHeaderBytes ||
      !Decode(h, &d)) {
    mark.UnderWay = true;
    return mark;
  }
  mark.UnderWay = d.state != kStateIdle;
  mark.Sequence = d.sequence;
  return mark;
}

JournalMark WaitForCommittedState(const std::string& index_path) {
  constexpr int kPauses = 1000;
  JournalMark mark = ReadJournalMark(index_path);
  for (int i = 0; i < kPauses && mark.UnderWay; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    mark = ReadJournalMark(index_path);
  }
  return mark;
}

Status RecoverCatalogue(const std::string& index_path, const std::string& record_path,
                        const std::string& path_store_path, Recovery* outcome) {
  *outcome = Recovery::kNothing;
  const std::string path = JournalPathFor(index_path);
  DosFile jnl;
  int rc = DosOpenNoFollow(path, kAccessReadWrite, kShareExclusive, jnl);
  if (rc == kErrFileNotFound || rc == kErrPathNotFound) return Status::OK();
  if (rc == kErrSharing) {
    *outcome = Recovery::kHeld;
    return Status::OK();
  }
  if (rc != 0) return FileError(path, rc, "cannot open the journal");
  unsigned char h[kHeaderBytes];
  std::size_t got = 0;
  Decoded d;
  std::string images;
  const bool hot = DosReadAt(jnl, 0, h, kHeaderBytes, got) == 0 && got == kHeaderBytes &&
                   Decode(h, &d) && d.state != kStateIdle && ReadImages(jnl, d, &images);
  if (hot) {
    DosFile ndx, dat, pth;
    const std::string* names[] = {&index_path, &record_path, &path_store_path};
    DosFile* files[] = {&ndx, &dat, &pth};
    for (int i = 0; i < 3; ++i) {
      rc = DosOpenNoFollow(*names[i], kAccessReadWrite, kSharePlain, *files[i]);
      if (rc != 0 && rc != kErrFileNotFound)
        return FileError(*names[i], rc, "cannot open to restore the last commit");
    }
    if (Status s = Restore(d, images, CatalogueHandles{&ndx, &dat, &pth}); !s.ok())
      return FileError(path, s.detail(), "cannot restore the catalogue from the journal");
    *outcome = Recovery::kRestored;
  }
  DeleteMatching(0, path);
  DosClose(jnl);
  return Status::OK();
}

}  // namespace morv
