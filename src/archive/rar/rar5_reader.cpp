// RAR 5. After the 8-byte signature "Rar!" 1A 07 01 00 the archive is a row
// of blocks. Integers are little-endian; a vint is 1 to 10 bytes of 7 bits
// each, lowest first, the high bit set on every byte but the last. Every
// block header:
//
//   field          size
//   CRC32          4    CRC-32 of the header from the size field to its end
//   header size    vint the bytes after this field, extra area included
//   header type    vint 1 archive, 2 file, 3 service, 4 encryption, 5 end
//   header flags   vint 0001 extra area present, 0002 data area present,
//                       0008 data continued from the previous volume,
//                       0010 data continued in the next volume
//   extra size     vint (flag 0001) the extra area: the header's last bytes
//   data size      vint (flag 0002) the data after the header
//
// An archive header (1) carries archive flags (0001 volume, 0002 volume
// number present, 0004 solid); an encryption header (4) in front of it
// means every header after it is encrypted. The end header (5) carries end
// flags (0001 a next volume follows). A file header (2) goes on:
//
//   file flags     vint 0001 directory, 0002 modification time present,
//                       0004 CRC-32 present, 0008 unpacked size unknown
//   unpacked size  vint
//   attributes     vint
//   mtime          4    (file flag 0002) Unix seconds
//   data CRC32     4    (file flag 0004) of the content; of the packed
//                       data of this volume's part when the file
//                       continues in the next (the last part's is the
//                       whole file's)
//   compression    vint bits 0-5 version, 6 solid, 7-9 method (0 stored)
//   host OS        vint 0 Windows, 1 Unix
//   name length    vint
//   name           UTF-8, "/" between folders
//
// The extra area is a row of records (size vint: the bytes of type and
// data; type vint; data). Of a file header's records: 1 encryption, 3
// times (flags vint: 0001 Unix seconds of 4 bytes else FILETIMEs of 8,
// 0002 mtime present first). The end header (5) closes the archive.
#include <array>
#include <cstring>
#include <vector>

#include "archive/format/header_bytes.h"
#include "archive/rar/rar.h"
#include "archive/rar/rar_walk.h"
#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
constexpr std::uint64_t kMaxHeader = 2 * 1024 * 1024;  // the format's own bound
// An archive or encryption header is a few dozen bytes; a signature in a
// program counts only with one this short, so that a search through a
// hostile program reads little at each false signature.
constexpr std::uint64_t kMaxFirstHeader = 4096;
constexpr std::size_t kPrefix = 4 + 10;  // the CRC and the longest vint
constexpr std::uint64_t kTypeArchive = 1;
constexpr std::uint64_t kTypeFile = 2;
constexpr std::uint64_t kTypeEncryption = 4;
constexpr std::uint64_t kTypeEnd = 5;
constexpr std::uint64_t kSplitBefore = 0x0008;
constexpr std::uint64_t kSplitAfter = 0x0010;

std::uint64_t Vint(HeaderCursor& c) {
  std::uint64_t v = 0;
  for (int shift = 0; shift < 70; shift += 7) {
    const std::uint8_t b = c.U8();
    if (c.failed()) return 0;
    if (shift == 63 && (b & 0x7E) != 0) break;  // more than 64 bits
    v |= std::uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
  c.Fail();
  return 0;
}

struct Block {
  std::uint64_t pos = 0;
  std::uint64_t end = 0;  // where the header ends and its data begins
  std::uint64_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t data_size = 0;
  std::vector<std::uint8_t> body;  // from the type field to the header's end
  std::size_t fields = 0;          // where the type-specific fields begin in body
  std::uint64_t extra_size = 0;
};

// Reads and checks the block header at pos, of at most max_size bytes.
Status ReadBlock(ByteSource& source, std::uint64_t pos, Block* block,
                 std::uint64_t max_size = kMaxHeader) {
  std::uint8_t prefix[kPrefix];
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(pos, prefix, kPrefix, &got));
  HeaderCursor head({prefix + 4, got < 4 ? 0 : got - 4});
  const std::uint64_t size = Vint(head);
  if (got < 5 || head.failed()) return HeaderDamage(source, "RAR 5 block header cut short", pos);
  if (size == 0 || size > max_size) return HeaderDamage(source, "RAR 5 header size wrong", pos);
  const std::size_t size_width = head.pos();
  std::vector<std::uint8_t> all(size_width + size);
  MORV_RETURN_IF_ERROR(ReadExact(source, pos + 4, all.data(), all.size(), "RAR 5 block header"));
  if (CrcUpdate(0, all.data(), all.size()) != DecodeFixed32(prefix))
    return HeaderDamage(source, "header CRC wrong", pos);
  block->pos = pos;
  block->end = pos + 4 + all.size();
  block->body.assign(all.begin() + static_cast<std::ptrdiff_t>(size_width), all.end());
  HeaderCursor c(block->body);
  block->type = Vint(c);
  block->flags = Vint(c);
  block->extra_size = (block->flags & 1) != 0 ? Vint(c) : 0;
  block->data_size = (block->flags & 2) != 0 ? Vint(c) : 0;
  block->fields = c.pos();
  if (c.failed() || block->extra_size > c.left())
    return HeaderDamage(source, "RAR 5 block header damaged", pos);
  return Status::OK();
}

// The extra records of a file header: encryption and the mtime.
void ParseExtra(std::span<const std::uint8_t> extra, FormatMember* m) {
  HeaderCursor c(extra);
  while (c.left() > 0 && !c.failed()) {
    const std::uint64_t size = Vint(c);
    HeaderCursor rec(c.Take(size));
    const std::uint64_t type = Vint(rec);
    if (c.failed() || rec.failed()) return;
    if (type == 1) m->encrypted = true;
    if (type != 3) continue;
    const std::uint64_t flags = Vint(rec);
    if ((flags & 2) == 0) continue;
    const std::int64_t t = (flags & 1) != 0 ? std::int64_t{rec.U32()} : FileTimeToUnix(rec.U64());
    if (!rec.failed()) UnixTimeToDos(t, &m->dos_date, &m->dos_time);
  }
}

Status ParseFile(const ByteSource& source, const Block& block, FormatMember* m) {
  const std::size_t extra_at = block.body.size() - static_cast<std::size_t>(block.extra_size);
  HeaderCursor c(std::span(block.body).subspan(block.fields, extra_at - block.fields));
  *m = FormatMember{};
  const std::uint64_t file_flags = Vint(c);
  const std::uint64_t unpacked = Vint(c);
  Vint(c);  // attributes
  if ((file_flags & 2) != 0) UnixTimeToDos(c.U32(), &m->dos_date, &m->dos_time);
  if ((file_flags & 4) != 0) m->crc32 = c.U32();
  const std::uint64_t compression = Vint(c);
  Vint(c);  // host OS
  const std::uint64_t name_size = Vint(c);
  auto name = c.Take(name_size);
  if (c.failed()) return HeaderDamage(source, "RAR 5 file header damaged", block.pos);
  m->name.assign(name.begin(), name.end());
  if ((file_flags & 8) == 0) m->uncompressed_size = unpacked;
  m->compressed_size = block.data_size;
  m->method = static_cast<int>((compression >> 7) & 7);
  m->data_offset = block.end;
  m->is_directory = (file_flags & 1) != 0;
  m->split_before = (block.flags & kSplitBefore) != 0;
  m->split_after = (block.flags & kSplitAfter) != 0;
  ParseExtra(std::span(block.body).subspan(extra_at), m);
  if (m->is_directory) m->crc32.reset();
  return Status::OK();
}

Status CheckStart(ByteSource& source, std::uint64_t pos, bool* valid) {
  *valid = false;
  std::uint8_t sig[kSignature.size()];
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(pos, sig, sizeof sig, &got));
  if (got < sizeof sig || std::memcmp(sig, kSignature.data(), sizeof sig) != 0) return Status::OK();
  Block block;
  Status s = ReadBlock(source, pos + kSignature.size(), &block, kMaxFirstHeader);
  if (s.Is(Status::Code::kIoError)) return s;
  *valid = s.ok() && (block.type == kTypeArchive || block.type == kTypeEncryption);
  return Status::OK();
}

// RAR 5 for the shared block walk (archive/rar/rar_walk.h).
struct Rar5 {
  using Block = morv::Block;
  static constexpr ArchiveFormat kFormat = ArchiveFormat::kRar5;
  static constexpr const char* kBeyondEnd = "RAR 5 block data beyond the end";
  static constexpr std::uint64_t kTypeFile = morv::kTypeFile;
  static constexpr std::uint64_t kTypeEnd = morv::kTypeEnd;
  static Status ReadBlock(ByteSource& source, std::uint64_t pos, Block* block) {
    return morv::ReadBlock(source, pos, block);
  }
  static std::uint64_t DataAt(const Block& block) { return block.end; }
  static bool HeadersEncrypted(const Block& block) { return block.type == kTypeEncryption; }
  static Status ParseFile(const ByteSource& source, const Block& block, FormatMember* m) {
    return morv::ParseFile(source, block, m);
  }
  // What the archive, end and file headers say of the volume set: the
  // first field of an archive and of an end header is its flags, bit 0001
  // the volume (archive) or a next one (end).
  static void NoteVolume(const Block& block, VolumeFacts* facts) {
    if (block.type == kTypeArchive || block.type == kTypeEnd) {
      HeaderCursor c(std::span(block.body).subspan(block.fields));
      const bool set = (Vint(c) & 1) != 0 && !c.failed();
      (block.type == kTypeArchive ? facts->volume : facts->continues) = set;
    } else if (block.type == kTypeFile) {
      if ((block.flags & (kSplitBefore | kSplitAfter)) != 0) facts->volume = true;
      facts->continues = (block.flags & kSplitAfter) != 0;
    }
  }
};

}  // namespace

Status ProbeRar5(ByteSource& source, bool* found, std::uint64_t* start) {
  return ProbeStartOrProgram(
      source, kSignature, [&](std::uint64_t pos, bool* ok) { return CheckStart(source, pos, ok); },
      found, start);
}

std::unique_ptr<FormatReader> OpenRar5Reader(ByteSource& source, std::uint64_t start) {
  return std::make_unique<RarBlockWalk<Rar5>>(source, start + kSignature.size());
}

}  // namespace morv
