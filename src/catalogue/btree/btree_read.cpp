// The read side of the index routines: open (and creation of an empty
// index), read-only open, close, exact and prefix search, the traversals,
// and BtreeIndex. The file format is in btree_format.h, the work area in
// btree_internal.h.
#include <cstring>

#include "catalogue/btree/btree.h"
#include "catalogue/btree/btree_internal.h"

namespace morv {

using namespace btree_internal;

namespace {

// The traversals: moves the path one key on with step and copies that key
// out; with prefix, 1 as soon as the key no longer begins with the
// significant bytes of the last search.
std::int16_t TakeStep(WorkWord* work_area, int (*step)(Area&), bool prefix, std::string& key,
                      std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return kBadIndex;
  const int rc = step(a);
  if (rc != 0) return static_cast<std::int16_t>(rc);
  a.b[kLastMissed] = 0;
  if (prefix && !PrefixMatches(a)) return kNotFound;
  TakeKey(a, key, value);
  return 0;
}

// True when the parameters fit a work area with 16-bit offsets (below
// 64 KiB); then lays out its fixed fields and buffer references.
bool PrepareWorkArea(Area& a, std::int16_t key_length, std::int16_t order,
                     std::int16_t height_factor) {
  const long ns = 10L + 2L * order * (key_length + 8L);
  const long total = kFixedBytes + key_length + 6L * height_factor + 4L * ns;
  if (key_length < 1 || order < 1 || height_factor < 2 || total >= 65536) return false;
  std::memset(a.b, 0, kFixedBytes);
  a.Set16(kHandle, kNoHandle);
  a.Set16(kHeight, static_cast<std::uint32_t>(height_factor));
  a.Set16(kHeader + ndx::kHeaderOrder, static_cast<std::uint32_t>(order));
  a.Set16(kHeader + ndx::kHeaderKeyLength, static_cast<std::uint32_t>(key_length));
  a.Set16(kNodeSize, static_cast<std::uint32_t>(ns));
  std::uint32_t off = kFixedBytes;
  a.Set16(kRefKey, off);
  off += static_cast<std::uint32_t>(key_length);
  a.Set16(kRefPath, off);
  off += 6u * static_cast<std::uint32_t>(height_factor);
  for (int i = 0; i < 4; ++i) {
    a.Set16(kRefBuf0 + 2 * i, off);
    EncodeFixed32(a.b + off + ndx::kNodeOwn, 0);
    off += static_cast<std::uint32_t>(ns);
  }
  return true;
}

// The name field holds the name cut to 64 characters; the full name is the
// one opened.
void StoreName(Area& a, std::string_view file_name) {
  const std::size_t nl = file_name.size() < 64 ? file_name.size() : 64;
  std::memcpy(a.b + kFileName, file_name.data(), nl);
  a.b[kFileName + nl] = 0;
}

// True when the open file's handle fits the 16-bit handle field; else the
// file is closed.
bool HandleFits(DosFile& f) {
  if (f.fd >= 0 && f.fd < kNoHandle) return true;
  DosClose(f);
  return false;
}

// Hands the open file to the work area. False (the file closed) when its
// handle does not fit.
bool AdoptHandle(Area& a, DosFile& f) {
  if (!HandleFits(f)) return false;
  a.Set16(kHandle, static_cast<std::uint32_t>(f.Release()));
  return true;
}

// True when h is a header of this key length and order whose positions lie
// on the node grid.
bool HeaderFits(Area& a, const Byte* h, std::int16_t key_length, std::int16_t order) {
  const ndx::Header header = ndx::DecodeHeader(h);
  if (header.key_length != static_cast<std::uint32_t>(key_length) ||
      header.order != static_cast<std::uint32_t>(order))
    return false;
  std::memcpy(a.b + kHeader, h, ndx::kHeaderSize);
  const std::uint32_t next = header.next_free;
  return next >= ndx::kHeaderSize &&
         (next - ndx::kHeaderSize) % static_cast<std::uint32_t>(a.NodeSize()) == 0 &&
         (header.root == 0 || OnGrid(a, header.root)) &&
         (header.free_head == 0 || OnGrid(a, header.free_head));
}

// Takes the header of the opened file into the work area. 0, 3, 4.
int AdoptExisting(Area& a, DosFile& f, std::int16_t key_length, std::int16_t order,
                  bool read_only) {
  if (!HandleFits(f)) return kCannotOpen;
  Byte h[ndx::kHeaderSize];
  std::size_t got = 0;
  const int rc = DosReadAt(f, 0, h, ndx::kHeaderSize, got);
  if (rc != 0 || got != ndx::kHeaderSize || !HeaderFits(a, h, key_length, order)) {
    DosClose(f);
    std::memset(a.b + kHeader, 0, ndx::kHeaderSize);
    return kBadIndex;
  }
  AdoptHandle(a, f);
  if (read_only) a.b[kReserved] = kReadOnlyMark;
  return kOk;
}

// Writes the header of the new file just created. 0, 3, 5.
int AdoptCreated(Area& a, DosFile& f) {
  if (!AdoptHandle(a, f)) return kCannotOpen;
  a.Set32(kHeader + ndx::kHeaderNextFree, ndx::kHeaderSize);
  a.b[kHeaderDirty] = 1;
  return FlushNode(a) != 0 ? kHeaderWriteFailed : kOk;
}

// Opens (or, when allowed, creates) the file and prepares the work area.
std::int16_t OpenIndex(std::string_view file_name, std::int16_t key_length, std::int16_t order,
                       std::int16_t height_factor, WorkWord* work_area, bool read_only,
                       bool may_create = true) {
  if (work_area == nullptr) return kBadIndex;
  Area a = View(work_area);
  if (!PrepareWorkArea(a, key_length, order, height_factor)) return kBadIndex;
  DosFile f;
  const int share = DosVersion() >= 300 ? kShareDenyNone : kSharePlain;
  int rc = DosOpen(file_name, read_only ? kAccessRead : kAccessReadWrite, share, f);
  StoreName(a, file_name);
  if (rc == 0) return static_cast<std::int16_t>(AdoptExisting(a, f, key_length, order, read_only));
  // Only a file that is not there is created: one that exists but cannot be
  // opened (no permission, a directory) must not be emptied.
  if (read_only || !may_create || rc != kErrFileNotFound) return kCannotOpen;
  // Created only if still absent: a run starting at the same moment may
  // have made it (and written its header) since the open above.
  rc = DosCreateNew(file_name, kSharePlain, f);
  if (rc == kErrFileExists)
    return OpenIndex(file_name, key_length, order, height_factor, work_area, read_only, false);
  if (rc != 0) return kCannotOpen;
  return static_cast<std::int16_t>(AdoptCreated(a, f));
}

}  // namespace

std::int16_t BtreeSize(std::int16_t key_length, std::int16_t order, std::int16_t height_factor) {
  const auto ns = static_cast<std::uint16_t>(10 + 2 * order * (key_length + 8));
  const auto bytes = static_cast<std::uint16_t>(136 + key_length + 6 * height_factor + 4 * ns + 1);
  return static_cast<std::int16_t>(bytes / 2);
}

std::int16_t BtreeOpen(std::string_view file_name, std::int16_t key_length, std::int16_t order,
                       std::int16_t height_factor, WorkWord* work_area) {
  return OpenIndex(file_name, key_length, order, height_factor, work_area, false);
}

std::int16_t BtreeOpenReadOnly(std::string_view file_name, std::int16_t key_length,
                               std::int16_t order, std::int16_t height_factor,
                               WorkWord* work_area) {
  return OpenIndex(file_name, key_length, order, height_factor, work_area, true);
}

std::int16_t BtreeClose(WorkWord* work_area) {
  if (work_area == nullptr) return -1;
  Area a = View(work_area);
  if (!a.IsOpen()) return -1;
  DosFile f = a.File();
  a.Set16(kHandle, kNoHandle);
  std::memset(a.b + kScratch, 0, 8);  // the cache is detached
  return DosClose(f) == 0 ? 0 : -1;
}

std::int16_t BtreeFind(std::string_view key, WorkWord* work_area, std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return kBadIndex;
  LoadKey(a, key, ' ', key.size());
  const int rc = SearchPath(a, value);
  a.b[kLastMissed] = rc == kNotFound;
  return static_cast<std::int16_t>(rc);
}

std::int16_t BtreeFindPrefix(std::int16_t prefix_length, std::string& key, WorkWord* work_area,
                             std::int32_t& value) {
  Area a = View(work_area);
  if (!a.IsOpen()) return kBadIndex;
  LoadKey(a, key, 0, prefix_length < 0 ? 0 : static_cast<std::size_t>(prefix_length));
  std::int32_t stored = 0;
  int rc = SearchPath(a, stored);
  if (rc == kNotFound) {
    a.b[kLastMissed] = 1;
    rc = StepNext(a);
  }
  a.b[kLastMissed] = 0;
  if (rc != 0) return static_cast<std::int16_t>(rc);
  if (!PrefixMatches(a)) return kNotFound;
  TakeKey(a, key, value);
  return 0;
}

std::int16_t BtreeNext(std::string& key, WorkWord* work_area, std::int32_t& value) {
  return TakeStep(work_area, StepNext, false, key, value);
}

std::int16_t BtreePrevious(std::string& key, WorkWord* work_area, std::int32_t& value) {
  const std::int16_t rc = TakeStep(work_area, StepPrevious, false, key, value);
  if (rc == 0) View(work_area).b[kPrevFlag] = 1;
  return rc;
}

std::int16_t BtreeNextPrefix(std::string& key, WorkWord* work_area, std::int32_t& value) {
  return TakeStep(work_area, StepNext, true, key, value);
}

BtreeIndex& BtreeIndex::operator=(BtreeIndex&& other) noexcept {
  if (this != &other) {
    Close();
    work_ = std::move(other.work_);
    open_ = other.open_;
    other.open_ = false;
  }
  return *this;
}

std::int16_t BtreeIndex::Open(std::string_view file_name, std::int16_t key_length,
                              std::int16_t order, std::int16_t height_factor, bool read_only) {
  Close();
  const std::int16_t size = BtreeSize(key_length, order, height_factor);
  work_.assign(static_cast<std::size_t>(size > 0 ? size : 0), 0);
  const std::int16_t rc =
      read_only ? BtreeOpenReadOnly(file_name, key_length, order, height_factor, work_.data())
                : BtreeOpen(file_name, key_length, order, height_factor, work_.data());
  open_ = rc == 0;
  return rc;
}

std::int16_t BtreeIndex::Close() {
  if (!open_) return -1;
  open_ = false;
  return BtreeClose(work_.data());
}

}  // namespace morv
