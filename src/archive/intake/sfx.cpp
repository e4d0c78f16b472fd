// Self-extracting programs. The test for an embedded archive looks for the
// end-of-central-directory signature 50 4B 05 06 from the end of the file:
// first in non-overlapping 1,024-byte windows ending one byte before the end
// (the last byte is never read; a signature across two windows is not
// seen), then, over what lies before the last window read, byte by byte.
// The listing finds the first local header signature 50 4B 03 04 in
// non-overlapping 1,024-byte chunks from the start and walks the local
// headers (layout in archive/zip/reader.cpp) from there:
// next = header + 30 + n + m + compressed size, except for members with
// flag bit 3 (a data descriptor) or zip64 sizes, stepped over as
// archive/zip/local_steps.h says. When the walk stops at anything but the
// central directory (or finds no header), the members the central
// directory names and the walk did not read follow, with the directory's
// CRC, name and date.
//
// Both read in large aligned blocks; the results are those of the 1,024-byte
// and 4-byte reads described above.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "archive/intake/intake_internal.h"
#include "archive/zip/block_reader.h"
#include "archive/zip/central_directory.h"
#include "archive/zip/local_steps.h"

namespace morv {
namespace {

constexpr std::size_t kWindow = 1024;
constexpr std::size_t kBlock = 64 * kWindow;
constexpr std::size_t kHeaderSize = kLocalHeaderSize;
constexpr const char* kEndSignature = "PK\x05\x06";
constexpr const char* kLocalSignature = "PK\x03\x04";

struct AlignedDelete {
  void operator()(std::uint8_t* p) const { ::operator delete[](p, std::align_val_t(4096)); }
};
using Block = std::unique_ptr<std::uint8_t[], AlignedDelete>;

Block NewBlock() {
  return Block(static_cast<std::uint8_t*>(::operator new[](kBlock, std::align_val_t(4096))));
}

bool HasSignature(const std::uint8_t* p, std::size_t n, const char* sig) {
  for (std::size_t i = 0; i + 4 <= n; ++i)
    if (p[i] == 'P' && std::memcmp(p + i, sig, 4) == 0) return true;
  return false;
}

// True when a whole local header and its name stand at h.
bool WholeHeaderAt(BlockReader& blocks, std::uint64_t h, int& read_error) {
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  read_error = blocks.At(h, kHeaderSize, p, got);
  if (read_error != 0 || got < kHeaderSize || std::memcmp(p, kLocalSignature, 4) != 0) return false;
  LocalHeader header;
  ParseLocalHeader(p, header);
  const std::uint16_t n = header.name_length;
  read_error = blocks.At(h + kHeaderSize, n, p, got);
  return read_error == 0 && got >= n;
}

}  // namespace

namespace intake_internal {

int OpenShared(std::string_view path, bool sharing, DosFile& file) {
  return DosOpen(path, kAccessRead, sharing ? kShareDenyNone : kSharePlain, file);
}

Status FindFirstHeader(DosFile& file, std::uint64_t length, bool* found, std::uint64_t* h) {
  *found = false;
  Block block = NewBlock();
  for (std::uint64_t chunk = 0; chunk < length;) {
    std::size_t got = 0;
    if (int rc = DosReadAt(file, chunk, block.get(), kBlock, got); rc != 0)
      return Status::IoError(rc, {}, "reading for the first local header");
    if (got == 0) return Status::OK();
    for (std::size_t c = 0; c < got; c += kWindow) {
      const std::size_t n = got - c < kWindow ? got - c : kWindow;
      const std::uint8_t* q = block.get() + c;
      for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (q[i] == 'P' && std::memcmp(q + i, kLocalSignature, 4) == 0) {
          *h = chunk + c + i;
          *found = true;
          return Status::OK();
        }
      }
    }
    chunk += got;
  }
  return Status::OK();
}

}  // namespace intake_internal

using intake_internal::OpenShared;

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

bool SfxListingFindsMember(std::string_view path, bool sharing) {
  DosFile file;
  if (OpenShared(path, sharing, file) != 0) return true;
  std::uint64_t length = 0;
  int read_error = DosLength(file, length);
  std::uint64_t h = 0;
  bool found = false;
  if (read_error == 0) {
    const Status search = intake_internal::FindFirstHeader(file, length, &found, &h);
    if (!search.ok()) read_error = search.detail();
  }
  if (found) {
    BlockReader blocks;
    blocks.Reset(&file);
    if (WholeHeaderAt(blocks, h, read_error)) return true;
  }
  if (read_error != 0) return true;
  // No first member: the listing takes the central directory's.
  CentralDirectory dir;
  const Status read = ReadCentralDirectory(file, path, dir);
  return read.Is(Status::Code::kIoError) || !dir.entries.empty();
}

namespace intake_internal {
namespace {

// The walk over the program's local headers, from the first one found.
struct SfxWalk {
  DosFile& file;
  BlockReader blocks;
  LocalSteps steps{file, blocks};
  std::uint64_t length = 0;
  std::uint64_t first = 0;         // the first header; length when none
  std::uint64_t stop = 0;          // where the walk ended
  bool early = false;              // there: not at the central directory
  bool after_stream = false;       // right after a streamed member of unknown size
  std::string streamed_name;       // its stored name
  std::vector<std::uint8_t> head;  // the current member's StoredHead
  int read_error = 0;

  explicit SfxWalk(DosFile& f) : file(f) { blocks.Reset(&file); }

  // The step from the header at h.
  std::uint64_t Next(std::uint64_t h, LocalHeader& header, bool& unresolved) {
    const std::uint64_t plain = h + kHeaderSize + header.name_length + header.extra_length +
                                static_cast<std::uint64_t>(header.compressed_size);
    unresolved = false;
    return LocalSteps::Decides(header) ? steps.Next(h, header, plain, unresolved) : plain;
  }
};

// Walks the local headers from walk.first: one member each, until the
// signature stops or a header or name is cut short.
Status WalkHeaders(SfxWalk& walk, MemberEmitter& emit, IntakeSink& sink) {
  std::uint64_t h = walk.first;
  walk.early = true;
  while (walk.read_error == 0 && h < walk.length) {
    MORV_RETURN_IF_ERROR(sink.CheckStep());
    walk.stop = h;
    const std::uint8_t* p = nullptr;
    std::size_t got = 0;
    walk.read_error = walk.blocks.At(h, kHeaderSize, p, got);
    LocalHeader header;
    if (walk.read_error != 0 || got < kHeaderSize || !ParseLocalHeader(p, header)) {
      // A header cut short by the end of the file gives no row.
      walk.early = walk.read_error == 0 && !AtDirectoryRecord(p, got);
      return Status::OK();
    }
    const std::uint16_t n = header.name_length;
    walk.read_error = walk.blocks.At(h + kHeaderSize, n, p, got);
    if (walk.read_error != 0 || got < n) return Status::OK();
    std::string name(reinterpret_cast<const char*>(p), n);
    StoredHead(walk.blocks, h, header, walk.head);
    const std::uint64_t next = walk.Next(h, header, walk.after_stream);
    if (walk.after_stream) walk.streamed_name = name;
    MORV_RETURN_IF_ERROR(
        emit.Member({std::move(name), header.crc, header.date, header.uncompressed_size,
                     header.compressed_size, header.method, walk.head}));
    h = next;
  }
  walk.stop = h;
  return Status::OK();
}

// The members the central directory names behind an early stop, when it
// can be read; else the notice of where a streamed member ended it.
Status ListBehindStop(SfxWalk& walk, MemberEmitter& emit, IntakeSink& sink,
                      const std::string& path) {
  const CentralDirectory* dir = walk.steps.Directory();
  if (dir == nullptr) {
    walk.read_error = walk.steps.DirectoryReadError();
    if (walk.read_error == 0 && walk.after_stream) {
      IntakeNotice n;
      n.kind = IntakeNotice::kStreamStop;
      n.where = path;
      n.member = walk.streamed_name;
      sink.Notice(n);
    }
    return Status::OK();
  }
  // The headers the walk read: the same walk again, without the rows.
  std::vector<std::uint64_t> visited;
  for (std::uint64_t h = walk.first; h < walk.stop;) {
    const std::uint8_t* p = nullptr;
    std::size_t got = 0;
    LocalHeader header;
    if (walk.blocks.At(h, kHeaderSize, p, got) != 0 || got < kHeaderSize ||
        !ParseLocalHeader(p, header))
      break;
    visited.push_back(h);
    bool unresolved = false;
    h = walk.Next(h, header, unresolved);
  }
  for (const CentralEntry& e : dir->entries) {
    MORV_RETURN_IF_ERROR(sink.CheckStep());
    if (std::binary_search(visited.begin(), visited.end(), dir->LocalPosition(e))) continue;
    MORV_RETURN_IF_ERROR(
        emit.Member({e.name, e.crc, e.date, e.uncompressed_size, e.compressed_size, e.method, {}}));
  }
  return Status::OK();
}

// The members of the open program file.
Status ListOpen(DosFile& file, MemberEmitter& emit, IntakeSink& sink, const std::string& path) {
  SfxWalk walk(file);
  walk.read_error = DosLength(file, walk.length);
  if (walk.read_error == 0) {
    walk.first = walk.length;
    bool found = false;
    const Status search = FindFirstHeader(file, walk.length, &found, &walk.first);
    if (!search.ok()) walk.read_error = search.detail();
    if (found)
      MORV_RETURN_IF_ERROR(WalkHeaders(walk, emit, sink));
    else
      walk.early = walk.read_error == 0;
    if (walk.early && walk.read_error == 0)
      MORV_RETURN_IF_ERROR(ListBehindStop(walk, emit, sink, path));
  }
  if (walk.read_error != 0) NoteCannotRead(sink, path, walk.read_error);
  return Status::OK();
}

}  // namespace

Status ListSfx(const IntakeFile& file, MemberEmitter& emit, IntakeSink& sink) {
  DosFile f;
  if (int rc = OpenShared(file.path, file.sharing, f); rc != 0) {
    NoteCannotRead(sink, file.path, rc);
    return Status::OK();
  }
  return ListOpen(f, emit, sink, file.path);
}

}  // namespace intake_internal
}  // namespace morv
