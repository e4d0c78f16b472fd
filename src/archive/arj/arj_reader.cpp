#include "archive/arj/arj_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "archive/arj/arj_header.h"
#include "archive/format/header_bytes.h"
#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv {
namespace {

constexpr std::size_t kHeaderRead = kArjPrefix + kArjBasicMax + 4 + 2;
constexpr std::size_t kExtendedMax = 0xFFFF;
constexpr std::uint8_t kHostUnix = 2;
constexpr std::uint8_t kFlagEncrypted = 0x01;
constexpr std::uint8_t kFlagToNext = 0x04;
constexpr std::uint8_t kFlagFromPrevious = 0x08;

// Hosts whose names use "\" between folders.
bool BackslashHost(std::uint8_t host) { return host == 0 || host == 5 || host == 10 || host == 11; }

class ArjReader final : public FormatReader {
 public:
  ArjReader(ByteSource& source, std::uint64_t start) : source_(source), pos_(start) {}
  Status Next(FormatMember* member, bool* end) override;
  [[nodiscard]] ArchiveFormat Format() const override { return ArchiveFormat::kArj; }
  [[nodiscard]] VolumeFacts Volume() const override { return facts_; }

 private:
  // Reads the header at pos_ into *header; *end at the end marker. Moves
  // pos_ to the data after the extended headers.
  Status ReadHeader(ArjHeader* header, bool* end);
  Status SkipExtended(std::uint64_t at, std::uint64_t* data);

  ByteSource& source_;
  std::uint64_t pos_;
  bool main_read_ = false;
  bool done_ = false;
  VolumeFacts facts_;
  std::vector<std::uint8_t> buf_;
};

Status ArjReader::SkipExtended(std::uint64_t at, std::uint64_t* data) {
  std::uint8_t size_field[2];
  for (;;) {
    MORV_RETURN_IF_ERROR(ReadExact(source_, at, size_field, 2, "ARJ extended header"));
    const std::size_t e = DecodeFixed16(size_field);
    if (e == 0) break;
    if (e > kExtendedMax) return HeaderDamage(source_, "ARJ extended header too long", at);
    std::vector<std::uint8_t> ext(e + 4);
    MORV_RETURN_IF_ERROR(ReadExact(source_, at + 2, ext.data(), ext.size(), "ARJ extended header"));
    if (CrcUpdate(0, ext.data(), e) != DecodeFixed32(ext.data() + e)) {
      return HeaderDamage(source_, "ARJ extended header CRC wrong", at);
    }
    at += 2 + e + 4;
  }
  *data = at + 2;
  return Status::OK();
}

Status ArjReader::ReadHeader(ArjHeader* header, bool* end) {
  const std::uint64_t at = pos_;
  std::string bytes;
  MORV_RETURN_IF_ERROR(ReadSomeAt(source_, at, kHeaderRead, &bytes));
  buf_.assign(bytes.begin(), bytes.end());
  if (buf_.size() < kArjPrefix) return HeaderDamage(source_, "ARJ archive cut short", at);
  if (buf_[0] != 0x60 || buf_[1] != 0xEA) return HeaderDamage(source_, "ARJ header id missing", at);
  const std::size_t b = DecodeFixed16(buf_.data() + 2);
  if (b == 0) {
    *end = true;
    return Status::OK();
  }
  if (b < kArjFixedMin || b > kArjBasicMax)
    return HeaderDamage(source_, "ARJ header size wrong", at);
  if (buf_.size() < kArjPrefix + b + 4) return HeaderDamage(source_, "ARJ header cut short", at);
  if (buf_[4] < kArjFixedMin || buf_[4] > b)
    return HeaderDamage(source_, "ARJ header size wrong", at);
  std::size_t checked = 0;
  if (!ArjBasicHeaderValid(buf_, &checked))
    return HeaderDamage(source_, "ARJ header CRC wrong", at);
  Status s = ParseArjBasicHeader(buf_, b, header);
  if (!s.ok()) return HeaderDamage(source_, s.message(), at);
  return SkipExtended(at + kArjPrefix + b + 4, &pos_);
}

Status ArjReader::Next(FormatMember* member, bool* end) {
  *end = false;
  if (done_) {
    *end = true;
    return Status::OK();
  }
  ArjHeader h;
  if (!main_read_) {
    MORV_RETURN_IF_ERROR(ReadHeader(&h, end));
    if (*end || h.file_type != kArjMainHeader) {
      *end = false;
      return HeaderDamage(source_, "ARJ main header missing", pos_);
    }
    main_read_ = true;
    facts_.volume = facts_.continues = (h.flags & kFlagToNext) != 0;
  }
  for (;;) {
    const std::uint64_t at = pos_;
    MORV_RETURN_IF_ERROR(ReadHeader(&h, end));
    if (*end) {
      done_ = true;
      return Status::OK();
    }
    if (h.compressed_size > source_.Size() || pos_ > source_.Size() - h.compressed_size) {
      return HeaderDamage(source_, "ARJ member data runs past the end", at);
    }
    const std::uint64_t data = pos_;
    pos_ += h.compressed_size;
    if (h.file_type == kArjVolumeLabel || h.file_type == kArjMainHeader) continue;
    if (BackslashHost(h.host)) std::replace(h.name.begin(), h.name.end(), '\\', '/');
    *member = FormatMember{};
    member->name = std::move(h.name);
    member->is_directory = h.file_type == kArjDirectory;
    if (!member->is_directory) member->crc32 = h.crc32;
    member->compressed_size = h.compressed_size;
    member->uncompressed_size = h.original_size;
    if (h.host == kHostUnix) {
      UnixTimeToDos(h.dos_stamp, &member->dos_date, &member->dos_time);
    } else {
      member->dos_time = static_cast<std::uint16_t>(h.dos_stamp);
      member->dos_date = static_cast<std::uint16_t>(h.dos_stamp >> 16);
    }
    member->method = h.method;
    member->data_offset = data;
    member->encrypted = (h.flags & kFlagEncrypted) != 0;
    member->split_before = (h.flags & kFlagFromPrevious) != 0;
    member->split_after = (h.flags & kFlagToNext) != 0;
    member->part_offset = h.ext_file_pos;
    // The last volume of a set says so only through its first member.
    if (member->split()) facts_.volume = true;
    return Status::OK();
  }
}

// Whether a main header starts at bytes[i].
bool MainHeaderAt(std::span<const std::uint8_t> bytes, std::size_t i) {
  std::size_t b = 0;
  return ArjBasicHeaderValid(bytes.subspan(i), &b) && bytes[i + 10] == kArjMainHeader;
}

}  // namespace

Status ProbeArj(ByteSource& source, bool* found, std::uint64_t* start) {
  *found = false;
  std::string head;
  MORV_RETURN_IF_ERROR(ReadSomeAt(source, 0, kHeaderRead, &head));
  std::span<const std::uint8_t> first(reinterpret_cast<const std::uint8_t*>(head.data()),
                                      head.size());
  if (MainHeaderAt(first, 0)) {
    *found = true;
    *start = 0;
    return Status::OK();
  }
  if (!IsProgram(head)) return Status::OK();
  // The program scanned in blocks that overlap by one whole header, so
  // that a header across a block boundary is seen whole in the next.
  const std::uint64_t limit = std::min(source.Size(), kArjSfxScanLimit);
  constexpr std::size_t kBlock = 1U << 16;
  std::string block;
  for (std::uint64_t base = 0; base < limit; base += kBlock) {
    MORV_RETURN_IF_ERROR(ReadSomeAt(source, base, kBlock + kHeaderRead, &block));
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(block.data()),
                                        block.size());
    const std::size_t scan = std::min<std::uint64_t>(kBlock, limit - base);
    for (std::size_t i = 0; i < scan && i + 1 < bytes.size(); ++i) {
      if (bytes[i] != 0x60 || bytes[i + 1] != 0xEA) continue;
      if (MainHeaderAt(bytes, i)) {
        *found = true;
        *start = base + i;
        return Status::OK();
      }
    }
  }
  return Status::OK();
}

std::unique_ptr<FormatReader> OpenArjReader(ByteSource& source, std::uint64_t start) {
  return std::make_unique<ArjReader>(source, start);
}

}  // namespace morv
