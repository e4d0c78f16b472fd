// Microsoft cabinets. The header CFHEADER (integers little-endian):
//
//   offset size field
//        0    4 signature "MSCF"
//        4    4 reserved (0)
//        8    4 cbCabinet: the cabinet's size
//       12    4 reserved
//       16    4 coffFiles: where the first CFFILE entry lies
//       20    4 reserved
//       24    2 version: minor 3, major 1
//       26    2 cFolders
//       28    2 cFiles
//       30    2 flags: 0001 a previous cabinet, 0002 a next one,
//               0004 reserved areas present
//       32    2 setID
//       34    2 iCabinet
//       36    4 (flag 0004) cbCFHeader (2), cbCFFolder (1), cbCFData (1),
//               then cbCFHeader reserved bytes
//        .    . (flag 0001) previous cabinet's name and disk, zero-ended;
//               (flag 0002) the next one's
//
// cFolders CFFOLDER entries follow: coffCabStart (4, the folder's first
// CFDATA block), cCFData (2), typeCompress (2), cbCFFolder reserved bytes.
// At coffFiles, cFiles CFFILE entries:
//
//        0    4 cbFile: the content's size
//        4    4 uoffFolderStart: its offset in the folder's content
//        8    2 iFolder; FFFD continued from the previous cabinet, FFFE
//               into the next, FFFF both
//       10    2 date (DOS packed)
//       12    2 time (DOS packed)
//       14    2 attribs: 0080 the name is UTF-8
//       16    . szName, zero-ended, "\" between folders
#include <array>
#include <cstring>
#include <vector>

#include "archive/cab/cab.h"
#include "archive/format/header_bytes.h"
#include "dos/base/coding.h"

namespace morv {
namespace {

constexpr std::array<std::uint8_t, 4> kSignature = {'M', 'S', 'C', 'F'};
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFileFixed = 16;
constexpr std::size_t kMaxName = 1024;  // longer than any name a cabinet tool writes

struct CabHeader {
  std::uint32_t size = 0;
  std::uint32_t files_at = 0;
  std::uint16_t folders = 0;
  std::uint16_t files = 0;
  std::uint64_t folders_at = 0;  // the first CFFOLDER, from the start
  std::uint8_t folder_reserve = 0;
};

// Reads a zero-ended string of at most kMaxName bytes at pos; *end is the
// byte after its zero.
Status ReadName(ByteSource& source, std::uint64_t pos, std::string* name, std::uint64_t* end) {
  char buf[kMaxName + 1];
  std::size_t got = 0;
  MORV_RETURN_IF_ERROR(source.ReadAt(pos, buf, sizeof buf, &got));
  const void* zero = std::memchr(buf, 0, got);
  if (zero == nullptr) return HeaderDamage(source, "CAB name not ended", pos);
  name->assign(buf, static_cast<std::size_t>(static_cast<const char*>(zero) - buf));
  *end = pos + name->size() + 1;
  return Status::OK();
}

Status ReadHeader(ByteSource& source, std::uint64_t start, CabHeader* h) {
  std::uint8_t b[kHeaderSize + 4];
  MORV_RETURN_IF_ERROR(ReadExact(source, start, b, kHeaderSize, "CAB header"));
  if (std::memcmp(b, kSignature.data(), 4) != 0 || DecodeFixed32(b + 4) != 0 || b[25] != 1)
    return HeaderDamage(source, "CAB header damaged", start);
  h->size = DecodeFixed32(b + 8);
  h->files_at = DecodeFixed32(b + 16);
  h->folders = DecodeFixed16(b + 26);
  h->files = DecodeFixed16(b + 28);
  const std::uint16_t flags = DecodeFixed16(b + 30);
  std::uint64_t pos = start + kHeaderSize;
  if ((flags & 4) != 0) {
    MORV_RETURN_IF_ERROR(ReadExact(source, pos, b + kHeaderSize, 4, "CAB header"));
    h->folder_reserve = b[kHeaderSize + 2];
    pos += 4 + DecodeFixed16(b + kHeaderSize);
  }
  std::string ignored;
  for (int i = 0; i < ((flags & 1) != 0 ? 2 : 0) + ((flags & 2) != 0 ? 2 : 0); ++i)
    MORV_RETURN_IF_ERROR(ReadName(source, pos, &ignored, &pos));
  h->folders_at = pos;
  if (h->files_at < kHeaderSize || h->files_at >= h->size || h->size > source.Size() - start)
    return HeaderDamage(source, "CAB header damaged", start);
  return Status::OK();
}

struct Folder {
  std::uint32_t data_at = 0;
  std::uint16_t method = 0;
};

class CabReader final : public SteppedFormatReader {
 public:
  CabReader(ByteSource& source, std::uint64_t start) : source_(source), start_(start) {}

  [[nodiscard]] ArchiveFormat Format() const override { return ArchiveFormat::kCab; }

 private:
  Status ReadFolders() {
    MORV_RETURN_IF_ERROR(ReadHeader(source_, start_, &header_));
    const std::size_t width = 8 + header_.folder_reserve;
    std::vector<std::uint8_t> table(header_.folders * width);
    MORV_RETURN_IF_ERROR(
        ReadExact(source_, header_.folders_at, table.data(), table.size(), "CAB folder entries"));
    for (std::size_t at = 0; at < table.size(); at += width)
      folders_.push_back({DecodeFixed32(&table[at]), DecodeFixed16(&table[at + 6])});
    next_ = start_ + header_.files_at;
    return Status::OK();
  }

  Status Step(FormatMember* member, bool* end) override {
    if (!read_) {
      read_ = true;
      MORV_RETURN_IF_ERROR(ReadFolders());
    }
    if (given_ == header_.files) {
      *end = true;
      return Status::OK();
    }
    std::uint8_t b[kFileFixed];
    MORV_RETURN_IF_ERROR(ReadExact(source_, next_, b, kFileFixed, "CAB file entry"));
    FormatMember m;
    MORV_RETURN_IF_ERROR(ReadName(source_, next_ + kFileFixed, &m.name, &next_));
    for (char& c : m.name)
      if (c == '\\') c = '/';
    m.uncompressed_size = DecodeFixed32(b);
    const std::uint16_t folder = DecodeFixed16(b + 8);
    m.dos_date = DecodeFixed16(b + 10);
    m.dos_time = DecodeFixed16(b + 12);
    // 0xFFFD continued from the previous cabinet, 0xFFFE continued in the
    // next, 0xFFFF both.
    m.split_before = folder == 0xFFFD || folder == 0xFFFF;
    m.split_after = folder == 0xFFFE || folder == 0xFFFF;
    const std::size_t index = folder == 0xFFFD || folder == 0xFFFF ? 0
                              : folder == 0xFFFE                   ? folders_.size() - 1
                                                                   : folder;
    if (folders_.empty() || index >= folders_.size())
      return HeaderDamage(source_, "CAB file entry names no folder", next_);
    m.data_offset = start_ + folders_[index].data_at;
    m.method = folders_[index].method;
    ++given_;
    *member = std::move(m);
    return Status::OK();
  }

  ByteSource& source_;
  std::uint64_t start_;
  CabHeader header_;
  std::vector<Folder> folders_;
  std::uint64_t next_ = 0;
  std::uint32_t given_ = 0;
  bool read_ = false;
};

// A sound header with a folder and a file, and a whole first CFFILE
// entry: a few small reads, whatever the header claims.
Status CheckStart(ByteSource& source, std::uint64_t pos, bool* valid) {
  *valid = false;
  CabHeader h;
  std::uint8_t b[kFileFixed];
  std::string name;
  std::uint64_t end = 0;
  Status s = ReadHeader(source, pos, &h);
  if (s.ok() && (h.folders == 0 || h.files == 0)) return Status::OK();
  if (s.ok()) s = ReadExact(source, pos + h.files_at, b, kFileFixed, "CAB file entry");
  if (s.ok()) s = ReadName(source, pos + h.files_at + kFileFixed, &name, &end);
  if (s.Is(Status::Code::kIoError)) return s;
  const std::uint16_t folder = DecodeFixed16(b + 8);
  *valid = s.ok() && !name.empty() && (folder < h.folders || folder >= 0xFFFD);
  return Status::OK();
}

}  // namespace

Status ProbeCab(ByteSource& source, bool* found, std::uint64_t* start) {
  return ProbeStartOrProgram(
      source, kSignature, [&](std::uint64_t pos, bool* ok) { return CheckStart(source, pos, ok); },
      found, start);
}

std::unique_ptr<FormatReader> OpenCabReader(ByteSource& source, std::uint64_t start) {
  return std::make_unique<CabReader>(source, start);
}

}  // namespace morv
