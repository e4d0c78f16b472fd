#include "archive/zip/local_steps.h"

#include <algorithm>
#include <cstring>

#include "dos/base/coding.h"

namespace morv {
namespace {

constexpr char kLocalSignature[] = "PK\x03\x04";
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFFu;
constexpr std::size_t kDescriptorSignature = 4;
constexpr std::size_t kDescriptor32 = 12;  // CRC, 32-bit sizes
constexpr std::size_t kDescriptor64 = 20;  // CRC, 64-bit sizes
// Enough bytes after a streamed member's data for its signed zip64
// descriptor and the signature after it.
constexpr std::size_t kDescriptorProbe = kDescriptorSignature + kDescriptor64 + 4;
// A 64-bit step never leads past this position (beyond every file, yet a
// valid offset to read at: the read finds the end of the file).
constexpr std::uint64_t kFarPosition = std::uint64_t{1} << 62;

bool IsSignature(const std::uint8_t* p, char kind1, char kind2) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == kind1 && p[3] == kind2;
}

bool IsDirectoryRecord(const std::uint8_t* p) {
  return IsSignature(p, 1, 2) || IsSignature(p, 5, 6) || IsSignature(p, 6, 6);
}

// The records that may follow a member: those and a local header.
bool IsRecordAfterMember(const std::uint8_t* p) {
  return IsSignature(p, 3, 4) || IsDirectoryRecord(p);
}

std::uint64_t FarAdd(std::uint64_t a, std::uint64_t b) {
  return (a >= kFarPosition || b >= kFarPosition - a) ? kFarPosition : a + b;
}

}  // namespace

// A 64-bit size in a 32-bit header field: FFFFFFFFh when it does not fit,
// as zip64 writes it.
std::uint32_t Clamped32(std::uint64_t size) {
  return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

bool ParseLocalHeader(const std::uint8_t* p, LocalHeader& header) {
  if (std::memcmp(p, kLocalSignature, 4) != 0) return false;
  header.flags = DecodeFixed16(p + 6);
  header.method = DecodeFixed16(p + 8);
  header.date = DecodeFixed16(p + 12);
  header.crc = DecodeFixed32(p + 14);
  header.compressed_size = DecodeFixed32(p + 18);
  header.uncompressed_size = DecodeFixed32(p + 22);
  header.name_length = DecodeFixed16(p + 26);
  header.extra_length = DecodeFixed16(p + 28);
  return true;
}

bool AtDirectoryRecord(const std::uint8_t* p, std::size_t got) {
  return got >= 4 && IsDirectoryRecord(p);
}

void StoredHead(BlockReader& blocks, std::uint64_t at, const LocalHeader& header,
                std::vector<std::uint8_t>& head) {
  head.clear();
  constexpr std::uint16_t kEncrypted = 1 << 0;
  constexpr std::uint16_t kStreamed = 1 << 3;
  if (header.method != 0 || (header.flags & (kEncrypted | kStreamed)) != 0) return;
  const std::size_t want = std::min<std::size_t>(kStoredHeadBytes, header.compressed_size);
  if (want == 0) return;
  const std::uint64_t data = at + kLocalHeaderSize + header.name_length + header.extra_length;
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  if (blocks.At(data, want, p, got) != 0) return;
  head.assign(p, p + got);
}

void LocalSteps::Reset(std::string_view label) {
  label_ = std::string(label);
  state_ = Central::kNotRead;
  central_ = CentralDirectory();
  read_error_ = 0;
  problem_.clear();
}

void LocalSteps::Release() {
  state_ = Central::kNotRead;
  central_ = CentralDirectory();
}

std::uint64_t LocalSteps::Next(std::uint64_t at, LocalHeader& header, std::uint64_t plain_next,
                               bool& unresolved) {
  std::uint64_t next = 0;
  unresolved = false;
  return Resolve(at, header, unresolved, next) ? next : plain_next;
}

// The step of a member with a data descriptor or zip64 sizes, with the CRC
// and date of a streamed one; false for the plain 32-bit step.
bool LocalSteps::Resolve(std::uint64_t at, LocalHeader& header, bool& unresolved,
                         std::uint64_t& next) {
  const bool described = (header.flags & kZipFlagDataDescriptor) != 0;
  const bool streamed = described && (header.crc == 0 || header.compressed_size == 0);
  const bool saturated = header.compressed_size == kSaturated32;
  const std::uint64_t extra_pos = at + kLocalHeaderSize + header.name_length;
  if (!streamed && !saturated) {
    if (!described) return false;
    // The header states the values and a descriptor follows the data all
    // the same.
    const std::uint32_t step =
        header.compressed_size + static_cast<std::uint32_t>(header.extra_length);
    next = AfterDescriptor(extra_pos + step, false);
    return true;
  }
  bool zip64 = false;
  std::uint64_t size = header.compressed_size;
  bool known = Zip64Size(extra_pos, header, zip64, size) && saturated && !streamed;
  if (!known) {
    const CentralDirectory* dir = Directory();
    const CentralEntry* e = dir != nullptr ? dir->FindByLocalPosition(at) : nullptr;
    if (e != nullptr) {
      if (streamed) {
        // Some streaming writers leave the local date 0 too.
        header.crc = e->crc;
        header.date = e->date;
        header.uncompressed_size = Clamped32(e->uncompressed_size);
        header.compressed_size = Clamped32(e->compressed_size);
      }
      size = e->compressed_size;
      known = true;
    }
  }
  if (!known) {
    // Streamed without a directory entry: the header's own values, as
    // far as they go.
    unresolved = streamed;
    if (saturated || !streamed) return false;
    size = header.compressed_size;
  }
  const std::uint64_t data_end = FarAdd(extra_pos + header.extra_length, size);
  next = streamed ? AfterDescriptor(data_end, zip64) : data_end;
  return true;
}

// The 64-bit compressed size of the zip64 extra field among the header's
// extra bytes at extra_pos; zip64 tells that the field is there.
bool LocalSteps::Zip64Size(std::uint64_t extra_pos, const LocalHeader& header, bool& zip64,
                           std::uint64_t& size) {
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  if (blocks_.At(extra_pos, header.extra_length, p, got) != 0) return false;
  while (got >= 4) {
    const std::uint16_t id = DecodeFixed16(p);
    const std::size_t len = std::min<std::size_t>(DecodeFixed16(p + 2), got - 4);
    if (id == kZip64ExtraId) {
      zip64 = true;
      const std::uint8_t* data = p + 4;
      if (len >= 16) {
        size = DecodeFixed64(data + 8);
      } else if (len >= 8 && header.uncompressed_size != kSaturated32) {
        size = DecodeFixed64(data);  // only the saturated field is there
      } else {
        return false;
      }
      return true;
    }
    p += 4 + len;
    got -= 4 + len;
  }
  return false;
}

// The position after the data descriptor that follows a streamed member's
// data at data_end.
std::uint64_t LocalSteps::AfterDescriptor(std::uint64_t data_end, bool zip64) {
  const std::uint8_t* p = nullptr;
  std::size_t got = 0;
  if (blocks_.At(data_end, kDescriptorProbe, p, got) != 0) return data_end;
  if (got >= 4 && IsRecordAfterMember(p)) return data_end;  // no descriptor written
  const std::size_t sig = got >= 4 && IsSignature(p, 7, 8) ? kDescriptorSignature : 0;
  const std::size_t first = zip64 ? kDescriptor64 : kDescriptor32;
  const std::size_t second = zip64 ? kDescriptor32 : kDescriptor64;
  for (std::size_t body : {first, second}) {
    const std::size_t after = sig + body;
    if (after + 4 <= got && IsRecordAfterMember(p + after)) return data_end + after;
  }
  return data_end + sig + first;
}

const CentralDirectory* LocalSteps::Directory() {
  if (state_ == Central::kNotRead) {
    const Status read = ReadCentralDirectory(file_, label_, central_);
    state_ = read.ok() ? Central::kRead : Central::kUnreadable;
    if (read.Is(Status::Code::kIoError)) read_error_ = read.detail();
    problem_ = read.ok() ? std::string() : read.message();
  }
  return state_ == Central::kRead ? &central_ : nullptr;
}

}  // namespace morv
