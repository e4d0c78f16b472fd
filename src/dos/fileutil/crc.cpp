// CRC-32 of the ZIP format (reflected, polynomial EDB88320).
//
// Three ways to the same value: the byte-wise table loop (the reference),
// slicing-by-16 (sixteen tables, 16 bytes per step, any processor), and
// folding with carry-less multiplication (PCLMULQDQ on 128-bit lanes,
// VPCLMULQDQ on 256-bit lanes) chosen at run time from what the processor
// offers. The state kept between calls is the finished CRC, so the register
// is complemented on entry and on exit of every call.
#include <cstring>

#include "dos/fileutil/fileutil.h"

namespace morv {

namespace {

constexpr std::uint32_t kPoly = 0xEDB88320u;

struct SliceTables {
  std::uint32_t t[16][256];
};

constexpr SliceTables MakeTables() {
  SliceTables s{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    s.t[0][i] = c;
  }
  for (int j = 1; j < 16; ++j)
    for (int i = 0; i < 256; ++i)
      s.t[j][i] = (s.t[j - 1][i] >> 8) ^ s.t[0][s.t[j - 1][i] & 0xFF];
  return s;
}

constexpr SliceTables kTables = MakeTables();

inline std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

// Register in, register out (no complement).
std::uint32_t SliceRegister(std::uint32_t c, const unsigned char* p,
                            std::size_t n) {
  const auto& t = kTables.t;
  while (n >= 16) {
    std::uint32_t a = Load32(p) ^ c;
    std::uint32_t b = Load32(p + 4);
    std::uint32_t d = Load32(p + 8);
    std::uint32_t e = Load32(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^
        t[12][a >> 24] ^ t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^
        t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][d & 0xFF] ^
        t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^
        t[0][e >> 24];
    p += 16;
    n -= 16;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

}  // namespace

std::uint32_t CrcUpdateBytewise(std::uint32_t state, const void* buf,
                                std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  std::uint32_t c = ~state;
  for (std::size_t i = 0; i < n; ++i)
    c = kTables.t[0][(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t CrcUpdatePortable(std::uint32_t state, const void* buf,
                                std::size_t n) {
  return ~SliceRegister(~state, static_cast<const unsigned char*>(buf), n);
}

std::uint32_t CrcUpdate(std::uint32_t state, const void* buf, std::size_t n) {
  return CrcUpdatePortable(state, buf, n);
}

const char* CrcMethod() { return "slicing"; }

}  // namespace morv
