// Self-extracting programs. The test for an embedded archive looks for the
// end-of-central-directory signature 50 4B 05 06 from the end of the file:
// first in non-overlapping 1,024-byte windows ending one byte before the end
// (the last byte is never read; a signature across two windows is not
// seen), then, over what lies before the last window read, byte by byte.
// The listing finds the first local header signature 50 4B 03 04 in
// non-overlapping 1,024-byte chunks from the start and walks the local
// headers (layout in archive/reader.cpp) from there:
// next = header + 30 + n + m + compressed size.
//
// Both read in large aligned blocks; the results are those of the 1,024-byte
// and 4-byte reads described above.
#include "collect/sfx_scan.h"

#include <cstring>
#include <memory>
#include <new>

#include "archive/reader.h"
#include "collect/zip_listing.h"

namespace morv {
namespace {

constexpr const char* kSfxLabel = "    SFX     ";

constexpr std::size_t kWindow = 1024;
constexpr std::size_t kBlock = 64 * kWindow;
constexpr std::size_t kHeaderSize = kLocalHeaderSize;
constexpr const char* kEndSignature = "PK\x05\x06";
constexpr const char* kLocalSignature = "PK\x03\x04";

struct AlignedDelete {
  void operator()(std::uint8_t* p) const {
    ::operator delete[](p, std::align_val_t(4096));
  }
};
using Block = std::unique_ptr<std::uint8_t[], AlignedDelete>;

Block NewBlock() {
  return Block(static_cast<std::uint8_t*>(
      ::operator new[](kBlock, std::align_val_t(4096))));
}

bool HasSignature(const std::uint8_t* p, std::size_t n, const char* sig) {
  for (std::size_t i = 0; i + 4 <= n; ++i)
    if (p[i] == 'P' && std::memcmp(p + i, sig, 4) == 0) return true;
  return false;
}

int OpenShared(std::string_view path, bool sharing, DosFile& file) {
  return DosOpen(path, kAccessRead, sharing ? kShareDenyNone : kSharePlain, file);
}

// A header walk over the file through one read-ahead block.
struct Walker {
  DosFile* file;
  std::uint8_t* block;
  std::uint64_t start = 0;
  std::size_t length = 0;
  // Points at n bytes at pos (n <= kBlock), fewer only at the end.
  int At(std::uint64_t pos, std::size_t n, const std::uint8_t*& p,
         std::size_t& got) {
    if (length == 0 || pos < start || pos - start + n > length) {
      int rc = DosReadAt(*file, pos, block, kBlock, length);
      start = pos;
      if (rc != 0) {
        length = 0;
        return rc;
      }
    }
    std::size_t off = static_cast<std::size_t>(pos - start);
    p = block + off;
    got = length > off ? length - off : 0;
    if (got > n) got = n;
    return 0;
  }
};

}  // namespace

bool IsSelfExtracting(std::string_view path, bool sharing) {
  DosFile file;
  if (OpenShared(path, sharing, file) != 0) return false;
  std::uint64_t length = 0;
  if (DosLength(file, length) != 0) return false;
  Block block = NewBlock();
  // p is the 1-based position just past the bytes still to search.
  std::uint64_t p = length;
  // Windows cover 0-based [p - 1025, p - 1); read up to 64 of them at once.
  while (p > kWindow) {
    std::uint64_t windows = (p - 1) / kWindow;  // windows left with p > 1024
    if (windows > kBlock / kWindow) windows = kBlock / kWindow;
    const std::uint64_t end = p - 1;  // exclusive, 0-based
    const std::uint64_t begin = end - windows * kWindow;
    std::size_t got = 0;
    if (DosReadAt(file, begin, block.get(), static_cast<std::size_t>(end - begin), got) != 0 ||
        got != end - begin)
      break;
    for (std::uint64_t w = 0; w < windows; ++w) {
      // The window nearest the end first.
      const std::uint8_t* win = block.get() + (windows - 1 - w) * kWindow;
      if (HasSignature(win, kWindow, kEndSignature)) return true;
      p -= kWindow;
    }
  }
  // Byte search: a signature wholly inside 0-based [0, p - 1), after the
  // windows or a window read that failed with a window's worth left.
  if (p <= 4 || p > kWindow + 1) return false;
  const auto n = static_cast<std::size_t>(p - 1);
  std::size_t got = 0;
  return DosReadAt(file, 0, block.get(), n, got) == 0 && got == n &&
         HasSignature(block.get(), n, kEndSignature);
}

std::string PackedDateText(std::uint16_t d) {
  const int day = d & 31;
  const int month = (d >> 5) & 15;
  const int y = (d >> 9) + 80;
  return TwoDigits(month) + "/" + TwoDigits(day) + "/" + std::to_string(y);
}

namespace {

// The chunk search: the position of the first local header signature that
// lies whole inside one 1,024-byte chunk from the start. False when there
// is none (or a read failed: read_error).
bool FindFirstHeader(DosFile& file, std::uint8_t* block, std::uint64_t length,
                     std::uint64_t& h, int& read_error) {
  for (std::uint64_t chunk = 0; read_error == 0 && chunk < length;) {
    std::size_t got = 0;
    read_error = DosReadAt(file, chunk, block, kBlock, got);
    if (read_error != 0 || got == 0) return false;
    for (std::size_t c = 0; c < got; c += kWindow) {
      const std::size_t n = got - c < kWindow ? got - c : kWindow;
      const std::uint8_t* q = block + c;
      for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (q[i] == 'P' && std::memcmp(q + i, kLocalSignature, 4) == 0) {
          h = chunk + c + i;
          return true;
        }
      }
    }
    chunk += got;
  }
  return false;
}

// The row of one local header whose name has been read.
void AddSfxRow(CollectContext& c, const LocalHeader& header, std::string name) {
  const std::string t = PackedDateText(header.date);
  MemberRow& row = c.Table.Rows[static_cast<std::size_t>(c.Table.RowCursor)];
  row.Name = std::move(name);
  row.Crc = CrcText(header.crc);
  row.Date = t.substr(0, 2) + t.substr(3, 2) + t.substr(t.size() - 2);
  row.Path = c.File.CurrentPath;
  ++c.Table.RowCursor;
  ++c.FileRows;
}

// Walks the local headers from h: one row each, until the signature
// stops, a header or name is cut short, or the table is full.
Status WalkHeaders(CollectContext& c, Walker& walk, std::uint64_t length, std::uint64_t h,
                   int& read_error) {
  while (read_error == 0 && h < length) {
    MORV_RETURN_IF_ERROR(c.Run.CheckStep());
    const std::uint8_t* p = nullptr;
    std::size_t got = 0;
    read_error = walk.At(h, kHeaderSize, p, got);
    if (read_error != 0 || got < 4 || std::memcmp(p, kLocalSignature, 4) != 0) break;
    // A header or name cut short by the end of the file gives no row.
    if (got < kHeaderSize) break;
    LocalHeader header;
    ParseLocalHeader(p, header);
    const std::uint16_t n = header.name_length;
    const std::uint16_t m = header.extra_length;
    read_error = walk.At(h + kHeaderSize, n, p, got);
    if (read_error != 0 || got < n) break;
    std::string name(reinterpret_cast<const char*>(p), n);
    MORV_RETURN_IF_ERROR(MakeRoomForRow(c, kSfxLabel));
    AddSfxRow(c, header, RowName(c, std::move(name)));
    h += kHeaderSize + n + m + static_cast<std::uint64_t>(header.compressed_size);
  }
  return Status::OK();
}

// The rows of the open program file.
Status CollectFrom(CollectContext& c, DosFile& file) {
  Block block = NewBlock();
  std::uint64_t length = 0;
  int read_error = DosLength(file, length);
  std::uint64_t h = 0;
  if (read_error == 0 && FindFirstHeader(file, block.get(), length, h, read_error)) {
    Walker walk{&file, block.get()};
    MORV_RETURN_IF_ERROR(WalkHeaders(c, walk, length, h, read_error));
  }
  if (read_error != 0) c.Run.WriteRunLog(CannotReadLine(c.File.CurrentPath, read_error));
  return Status::OK();
}

}  // namespace

Status CollectSfxRows(CollectContext& c) {
  c.Run.ShowPhaseLabel(kSfxLabel);
  c.Table.RowCursor = 0;
  c.FileRows = 0;
  DosFile file;
  if (int rc = OpenShared(c.File.CurrentPath, c.SharingAvailable, file); rc != 0) {
    c.Run.WriteRunLog(CannotReadLine(c.File.CurrentPath, rc));
  } else {
    MORV_RETURN_IF_ERROR(CollectFrom(c, file));
  }
  --c.Table.RowCursor;
  const auto r = static_cast<std::int32_t>(c.FileRows);
  c.Counters.Members += r;
  c.Run.ShowMemberFiles(r);
  return Status::OK();
}

Status ListSfxMembers(CollectContext& c) {
  MORV_RETURN_IF_ERROR(CollectSfxRows(c));
  return IndexMembers(c);
}

}  // namespace morv
