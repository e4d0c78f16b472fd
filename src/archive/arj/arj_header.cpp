#include "archive/arj/arj_header.h"

#include <cstring>

#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

namespace morv {

bool ArjBasicHeaderValid(std::span<const std::uint8_t> bytes, std::size_t* basic_size) {
  if (bytes.size() < kArjPrefix || bytes[0] != 0x60 || bytes[1] != 0xEA) return false;
  const std::size_t b = DecodeFixed16(bytes.data() + 2);
  if (b < kArjFixedMin || b > kArjBasicMax || bytes.size() < kArjPrefix + b + 4) return false;
  const std::size_t f = bytes[4];
  if (f < kArjFixedMin || f > b) return false;
  const std::uint32_t stored = DecodeFixed32(bytes.data() + kArjPrefix + b);
  if (CrcUpdate(0, bytes.data() + kArjPrefix, b) != stored) return false;
  *basic_size = b;
  return true;
}

Status ParseArjBasicHeader(std::span<const std::uint8_t> bytes, std::size_t basic_size,
                           ArjHeader* header) {
  const std::uint8_t* p = bytes.data();
  header->host = p[7];
  header->flags = p[8];
  header->method = p[9];
  header->file_type = p[10];
  header->dos_stamp = DecodeFixed32(p + 12);
  header->compressed_size = DecodeFixed32(p + 16);
  header->original_size = DecodeFixed32(p + 20);
  header->crc32 = DecodeFixed32(p + 24);
  const std::size_t name_at = kArjPrefix + p[4];
  constexpr std::size_t kExtFilePos = 34;
  constexpr std::uint8_t kFlagFromPrevious = 0x08;
  header->ext_file_pos = (header->flags & kFlagFromPrevious) != 0 && name_at >= kExtFilePos + 4
                             ? DecodeFixed32(p + kExtFilePos)
                             : 0;
  const std::size_t end = kArjPrefix + basic_size;
  const void* nul = std::memchr(p + name_at, 0, end - name_at);
  if (nul == nullptr) return Status::Corruption({}, "ARJ header name has no end");
  header->name.assign(reinterpret_cast<const char*>(p + name_at),
                      static_cast<const std::uint8_t*>(nul) - (p + name_at));
  return Status::OK();
}

}  // namespace morv
