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

#include "archive/block_reader.h"
#include "archive/reader.h"
#include "catalogue/catalogue.h"
#include "collect/zip_listing.h"

namespace morv {
namespace {

constexpr std::size_t kWindow = 1024;
constexpr std::size_t kBlock = BlockReader::kBlockSize;  // 64 windows
constexpr std::size_t kHeaderSize = kLocalHeaderSize;

bool HasSignature(const std::uint8_t* p, std::size_t n, const char* sig) {
  for (std::size_t i = 0; i + 4 <= n; ++i)
    if (p[i] == 'P' && std::memcmp(p + i, sig, 4) == 0) return true;
  return false;
}

int OpenShared(std::string_view path, bool sharing, DosFile& file) {
  return DosOpen(path, kAccessRead, sharing ? kShareDenyNone : kSharePlain, file);
}

// Chunk search: the first 1,024-byte chunk holding the whole signature
// 50 4B 03 04; found with its position h. 0 or the DOS code of a read.
int FindFirstLocalHeader(BlockReader& blocks, std::uint64_t length, std::uint64_t& h,
                         bool& found) {
  for (std::uint64_t chunk = 0; !found && chunk < length;) {
    const std::uint8_t* block = nullptr;
    std::size_t got = 0;
    if (int rc = blocks.Fill(chunk, kBlock, block, got); rc != 0) return rc;
    if (got == 0) break;
    for (std::size_t c = 0; c < got && !found; c += kWindow) {
      std::size_t n = got - c < kWindow ? got - c : kWindow;
      const std::uint8_t* q = block + c;
      for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (q[i] == 'P' && std::memcmp(q + i, "PK\x03\x04", 4) == 0) {
          h = chunk + c + i;
          found = true;
          break;
        }
      }
    }
    chunk += got;
  }
  return 0;
}

}  // namespace

int IsSelfExtracting(std::string_view path, bool sharing) {
  DosFile file;
  if (OpenShared(path, sharing, file) != 0) return 0;
  std::uint64_t length = 0;
  int found = 0;
  BlockReader blocks;
  blocks.Reset(&file);
  if (DosLength(file, length) == 0) {
    // p is the 1-based position just past the bytes still to search.
    std::uint64_t p = length;
    // Windows cover 0-based [p - 1025, p - 1); read up to 64 of them at once.
    while (found == 0 && p > kWindow) {
      std::uint64_t windows = (p - 1) / kWindow;  // windows left with p > 1024
      if (windows > kBlock / kWindow) windows = kBlock / kWindow;
      std::uint64_t end = p - 1;                   // exclusive, 0-based
      std::uint64_t begin = end - windows * kWindow;
      const std::uint8_t* block = nullptr;
      std::size_t got = 0;
      if (blocks.Fill(begin, static_cast<std::size_t>(end - begin), block, got) != 0 ||
          got != end - begin)
        break;
      for (std::uint64_t w = 0; w < windows; ++w) {
        // The window nearest the end first.
        const std::uint8_t* win = block + (windows - 1 - w) * kWindow;
        if (HasSignature(win, kWindow, "PK\x05\x06")) {
          found = 1;
          break;
        }
        p -= kWindow;
      }
    }
    // Byte search: a signature wholly inside 0-based [0, p - 1).
    if (found == 0 && p > 4 && p <= kWindow + 1) {
      std::size_t n = static_cast<std::size_t>(p - 1);
      const std::uint8_t* block = nullptr;
      std::size_t got = 0;
      if (blocks.Fill(0, n, block, got) == 0 && got == n &&
          HasSignature(block, n, "PK\x05\x06"))
        found = 1;
    }
  }
  DosClose(file);
  return found;
}

std::string PackedDateText(std::uint16_t d) {
  auto two = [](int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
  };
  int day = d & 31;
  int month = (d >> 5) & 15;
  int y = (d >> 9) + 80;
  return two(month) + "/" + two(day) + "/" + std::to_string(y);
}

void CollectSfxRows(RunRecord& run) {
  ShowPhaseLabel(run, "    SFX     ");
  run.Table.RowCursor = 0;
  DosFile file;
  int rc = OpenShared(run.CurrentPath, run.SharingAvailable, file);
  if (rc != 0) {
    WriteRunLog(run, CannotReadLine(run.CurrentPath, rc));
  } else {
    BlockReader blocks;
    blocks.Reset(&file);
    std::uint64_t length = 0;
    int read_error = DosLength(file, length);
    std::uint64_t h = 0;
    bool found = false;
    if (read_error == 0) read_error = FindFirstLocalHeader(blocks, length, h, found);
    try {
      while (found && read_error == 0 && h < length) {
        CheckStep(run);
        const std::uint8_t* p = nullptr;
        std::size_t got = 0;
        read_error = blocks.At(h, kHeaderSize, p, got);
        if (read_error != 0 || got < 4 || std::memcmp(p, "PK\x03\x04", 4) != 0)
          break;
        // A header or name cut short by the end of the file gives no row.
        if (got < kHeaderSize) break;
        LocalHeader header;
        ParseLocalHeader(p, header);
        std::uint16_t n = header.name_length;
        std::uint16_t m = header.extra_length;
        read_error = blocks.At(h + kHeaderSize, n, p, got);
        if (read_error != 0 || got < n) break;
        std::string name = RowName(run, std::string(reinterpret_cast<const char*>(p), n));
        std::string t = PackedDateText(header.date);
        MemberRow& row = run.Table.Rows[static_cast<std::size_t>(run.Table.RowCursor)];
        row.Name = std::move(name);
        row.Crc = CrcText(header.crc);
        row.Date = t.substr(0, 2) + t.substr(3, 2) + t.substr(t.size() - 2);
        row.Path = run.CurrentPath;
        ++run.Table.RowCursor;
        if (run.Table.RowCursor >= kMemberLimit) {
          WriteRunLog(run, "More than " + NumberText(kMemberLimit) + " " +
                               " Zipmembers found in " + run.CurrentPath +
                               " - 1st 700 processed.");
          break;
        }
        h += kHeaderSize + n + m + static_cast<std::uint64_t>(header.compressed_size);
      }
    } catch (...) {
      DosClose(file);
      throw;
    }
    DosClose(file);
    if (read_error != 0) WriteRunLog(run, CannotReadLine(run.CurrentPath, read_error));
  }
  --run.Table.RowCursor;
  std::int32_t r = run.Table.RowCursor + 1;
  run.Members += r;
  ShowMemberFiles(run, r);
}

void ListSfxMembers(RunRecord& run) {
  CollectSfxRows(run);
  IndexMemberTable(run);
}

}  // namespace morv
