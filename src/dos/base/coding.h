// Little-endian fixed-width fields: the one place where the program turns
// the integers of its file formats (ZIP headers, the index, the records)
// into bytes and back. Readers take a pointer to at least the field's width.
#ifndef MORV_DOS_BASE_CODING_H_
#define MORV_DOS_BASE_CODING_H_

#include <cstdint>
#include <string>

namespace morv {

inline std::uint16_t DecodeFixed16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline std::uint32_t DecodeFixed32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::uint64_t DecodeFixed64(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<std::uint64_t>(DecodeFixed32(b)) |
         static_cast<std::uint64_t>(DecodeFixed32(b + 4)) << 32;
}

inline void EncodeFixed16(void* p, std::uint16_t v) {
  auto* b = static_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

inline void EncodeFixed32(void* p, std::uint32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void EncodeFixed64(void* p, std::uint64_t v) {
  auto* b = static_cast<unsigned char*>(p);
  EncodeFixed32(b, static_cast<std::uint32_t>(v));
  EncodeFixed32(b + 4, static_cast<std::uint32_t>(v >> 32));
}

// Appends the field to dst.
inline void PutFixed16(std::string* dst, std::uint16_t v) {
  char b[2];
  EncodeFixed16(b, v);
  dst->append(b, 2);
}

inline void PutFixed32(std::string* dst, std::uint32_t v) {
  char b[4];
  EncodeFixed32(b, v);
  dst->append(b, 4);
}

}  // namespace morv

#endif  // MORV_DOS_BASE_CODING_H_
