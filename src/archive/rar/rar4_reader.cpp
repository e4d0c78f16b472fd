// RAR 1.5 to 4. The archive is a row of blocks after the 7-byte marker
// "Rar!" 1A 07 00. Every block begins (integers little-endian):
//
//   offset size field
//        0    2 HEAD_CRC: the low 16 bits of the CRC-32 of bytes 2 to
//               HEAD_SIZE - 1 of the block header (before RAR 3, of an
//               archive header's bytes 2-12, of a file header's bytes up to
//               the end of its name)
//        2    1 HEAD_TYPE: 72 marker, 73 archive, 74 file, 75-79 old
//               comment/authenticity/subblock/recovery, 7A service,
//               7B end of archive
//        3    2 HEAD_FLAGS: 8000 an ADD_SIZE follows, the data after the
//               header is that long
//        5    2 HEAD_SIZE: the header's length, these 7 bytes included
//        7    4 ADD_SIZE (when flag 8000)
//
// The archive header (73) is 13 bytes; its flags: 0001 volume, 0008
// solid, 0010 the volumes are named NAME.partN.rar (else NAME.rar,
// NAME.r00, ...), 0080 the block headers after it are encrypted, 0100 first
// volume. The end of archive block (7B) has flag 0001 when a next volume
// follows. A file header (74; service headers 7A have the same layout):
//
//        7    4 PACK_SIZE: the data after the header
//       11    4 UNP_SIZE
//       15    1 HOST_OS: 0 MS-DOS, 1 OS/2, 2 Win32, 3 Unix, 4 Mac, 5 BeOS
//       16    4 FILE_CRC: CRC-32 of the content
//       20    4 FTIME: DOS time (low word) and date (high word)
//       24    1 UNP_VER
//       25    1 METHOD: 30 stored, 31-35 fastest to best
//       26    2 NAME_SIZE
//       28    4 ATTR
//       32    8 HIGH_PACK_SIZE, HIGH_UNP_SIZE (when flag 0100)
//        .    . FILE_NAME; with flag 0200 the OEM name, a zero byte and
//               the Unicode name packed after it
//
// File flags: 0001 continued from the previous volume, 0002 continued in
// the next, 0004 encrypted, 00E0 all set a directory. Of a file split
// across volumes, only the last part's FILE_CRC is the whole file's; the
// others hold the CRC-32 of their part's packed data. The next block
// stands at the block's start + HEAD_SIZE + its data.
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

constexpr std::array<std::uint8_t, 7> kMarker = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr std::size_t kBaseSize = 7;
constexpr std::size_t kArchiveHeaderSize = 13;
constexpr std::size_t kFileHeaderMin = 32;
constexpr std::uint8_t kTypeArchive = 0x73;
constexpr std::uint8_t kTypeFile = 0x74;
constexpr std::uint8_t kTypeService = 0x7A;
constexpr std::uint8_t kTypeEnd = 0x7B;
constexpr std::uint16_t kLongBlock = 0x8000;
constexpr std::uint16_t kArchiveEncryptedHeaders = 0x0080;
constexpr std::uint16_t kArchiveVolume = 0x0001;
constexpr std::uint16_t kArchivePartsNaming = 0x0010;
constexpr std::uint16_t kEndNextVolume = 0x0001;
constexpr std::uint16_t kFileSplitBefore = 0x0001;
constexpr std::uint16_t kFileSplitAfter = 0x0002;

struct Block {
  std::uint64_t pos = 0;
  std::uint8_t type = 0;
  std::uint16_t flags = 0;
  std::vector<std::uint8_t> header;  // HEAD_SIZE bytes
  std::uint64_t data_size = 0;
};

// RAR 3 and later sum the whole header; older versions sum an archive
// header's first 13 bytes only (a comment may follow inside it) and a file
// header up to the end of its name.
bool CrcRight(const Block& block, std::uint16_t stated) {
  const auto& h = block.header;
  auto sums_to = [&](std::size_t end) {
    return end <= h.size() && (CrcUpdate(0, h.data() + 2, end - 2) & 0xFFFF) == stated;
  };
  if (sums_to(h.size())) return true;
  if (block.type == kTypeArchive) return sums_to(kArchiveHeaderSize);
  if (block.type != kTypeFile || h.size() < kFileHeaderMin) return false;
  const std::size_t name_at = kFileHeaderMin + ((block.flags & 0x0100) != 0 ? 8 : 0);
  return sums_to(name_at + DecodeFixed16(h.data() + 26));
}

// Reads and checks the block header at pos.
Status ReadBlock(ByteSource& source, std::uint64_t pos, Block* block) {
  std::uint8_t base[kBaseSize];
  MORV_RETURN_IF_ERROR(ReadExact(source, pos, base, kBaseSize, "RAR block header"));
  block->pos = pos;
  block->type = base[2];
  block->flags = DecodeFixed16(base + 3);
  const std::uint16_t size = DecodeFixed16(base + 5);
  if (size < kBaseSize) return HeaderDamage(source, "RAR block header too short", pos);
  block->header.resize(size);
  MORV_RETURN_IF_ERROR(ReadExact(source, pos, block->header.data(), size, "RAR block header"));
  if (!CrcRight(*block, DecodeFixed16(base))) return HeaderDamage(source, "header CRC wrong", pos);
  block->data_size = 0;
  if (block->type == kTypeFile || block->type == kTypeService) {
    if (size < kFileHeaderMin) return HeaderDamage(source, "RAR file header too short", pos);
    block->data_size = DecodeFixed32(block->header.data() + 7);
    if ((block->flags & 0x0100) != 0) {
      if (size < kFileHeaderMin + 8) return HeaderDamage(source, "RAR file header too short", pos);
      block->data_size |= std::uint64_t{DecodeFixed32(block->header.data() + 32)} << 32;
    }
  } else if ((block->flags & kLongBlock) != 0) {
    if (size < kBaseSize + 4) return HeaderDamage(source, "RAR block header too short", pos);
    block->data_size = DecodeFixed32(block->header.data() + 7);
  }
  return Status::OK();
}

// The member a file header states.
Status ParseFile(const ByteSource& source, const Block& block, FormatMember* m) {
  const std::uint8_t* h = block.header.data();
  const bool large = (block.flags & 0x0100) != 0;
  const std::size_t name_at = kFileHeaderMin + (large ? 8 : 0);
  const std::uint16_t name_size = DecodeFixed16(h + 26);
  if (name_at + name_size > block.header.size())
    return HeaderDamage(source, "RAR file name beyond its header", block.pos);
  std::string name(reinterpret_cast<const char*>(h + name_at), name_size);
  if ((block.flags & 0x0200) != 0) name = name.substr(0, name.find('\0'));
  const std::uint8_t host = h[15];
  if (host <= 2)
    for (char& c : name)
      if (c == '\\') c = '/';
  *m = FormatMember{};
  m->name = std::move(name);
  m->compressed_size = block.data_size;
  m->uncompressed_size =
      DecodeFixed32(h + 11) | (large ? std::uint64_t{DecodeFixed32(h + 36)} << 32 : 0);
  m->crc32 = DecodeFixed32(h + 16);
  m->dos_time = DecodeFixed16(h + 20);
  m->dos_date = DecodeFixed16(h + 22);
  m->method = h[25];
  m->data_offset = block.pos + block.header.size();
  m->is_directory = (block.flags & 0x00E0) == 0x00E0;
  m->encrypted = (block.flags & 0x0004) != 0;
  m->split_before = (block.flags & kFileSplitBefore) != 0;
  m->split_after = (block.flags & kFileSplitAfter) != 0;
  if (m->is_directory) m->crc32.reset();
  return Status::OK();
}

// Whether pos holds the marker followed by a sound archive header.
Status CheckStart(ByteSource& source, std::uint64_t pos, bool* valid) {
  *valid = false;
  std::uint8_t marker[kMarker.size()];
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(pos, marker, sizeof marker, &got));
  if (got < sizeof marker || std::memcmp(marker, kMarker.data(), sizeof marker) != 0)
    return Status::OK();
  // The archive header's type, before its (up to 64 KiB) header is read.
  std::uint8_t type = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(pos + kMarker.size() + 2, &type, 1, &got));
  if (got < 1 || type != kTypeArchive) return Status::OK();
  Block block;
  Status s = ReadBlock(source, pos + kMarker.size(), &block);
  if (s.Is(Status::Code::kIoError)) return s;
  *valid = s.ok() && block.type == kTypeArchive && block.header.size() >= kArchiveHeaderSize;
  return Status::OK();
}

// RAR 1.5 to 4 for the shared block walk (archive/rar/rar_walk.h).
struct Rar4 {
  using Block = morv::Block;
  static constexpr ArchiveFormat kFormat = ArchiveFormat::kRar;
  static constexpr const char* kBeyondEnd = "RAR block data beyond the end";
  static constexpr std::uint8_t kTypeFile = morv::kTypeFile;
  static constexpr std::uint8_t kTypeEnd = morv::kTypeEnd;
  static Status ReadBlock(ByteSource& source, std::uint64_t pos, Block* block) {
    return morv::ReadBlock(source, pos, block);
  }
  static std::uint64_t DataAt(const Block& block) { return block.pos + block.header.size(); }
  static bool HeadersEncrypted(const Block& block) {
    return block.type == kTypeArchive && (block.flags & kArchiveEncryptedHeaders) != 0;
  }
  static Status ParseFile(const ByteSource& source, const Block& block, FormatMember* m) {
    return morv::ParseFile(source, block, m);
  }
  // What the archive, end and file headers say of the volume set (a
  // volume written without an end block continues when its last file does).
  static void NoteVolume(const Block& block, VolumeFacts* facts) {
    if (block.type == kTypeArchive) {
      facts->volume = (block.flags & kArchiveVolume) != 0;
      facts->parts_naming = (block.flags & kArchivePartsNaming) != 0;
    } else if (block.type == kTypeEnd) {
      facts->continues = (block.flags & kEndNextVolume) != 0;
    } else if (block.type == kTypeFile) {
      if ((block.flags & (kFileSplitBefore | kFileSplitAfter)) != 0) facts->volume = true;
      facts->continues = (block.flags & kFileSplitAfter) != 0;
    }
  }
};

}  // namespace

Status ProbeRar(ByteSource& source, bool* found, std::uint64_t* start) {
  return ProbeStartOrProgram(
      source, kMarker, [&](std::uint64_t pos, bool* ok) { return CheckStart(source, pos, ok); },
      found, start);
}

std::unique_ptr<FormatReader> OpenRarReader(ByteSource& source, std::uint64_t start) {
  return std::make_unique<RarBlockWalk<Rar4>>(source, start + kMarker.size());
}

}  // namespace morv
