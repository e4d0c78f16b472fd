// CRC-32 of the ZIP format (reflected, polynomial EDB88320).
//
// Three ways to the same value: the byte-wise table loop (the reference),
// slicing-by-16 (sixteen tables, 16 bytes per step, any processor), and
// folding with carry-less multiplication (PCLMULQDQ on 128-bit lanes,
// VPCLMULQDQ on 256-bit lanes) chosen at run time from what the processor
// offers. The state kept between calls is the finished CRC, so the register
// is complemented on entry and on exit of every call.
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "dos/base/coding.h"
#include "dos/fileutil/crc.h"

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
    for (int i = 0; i < 256; ++i) s.t[j][i] = (s.t[j - 1][i] >> 8) ^ s.t[0][s.t[j - 1][i] & 0xFF];
  return s;
}

constexpr SliceTables kTables = MakeTables();

// Register in, register out (no complement).
std::uint32_t SliceRegister(std::uint32_t c, const unsigned char* p, std::size_t n) {
  const auto& t = kTables.t;
  while (n >= 16) {
    std::uint32_t a = DecodeFixed32(p) ^ c;
    std::uint32_t b = DecodeFixed32(p + 4);
    std::uint32_t d = DecodeFixed32(p + 8);
    std::uint32_t e = DecodeFixed32(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += 16;
    n -= 16;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c;
}

#if defined(__x86_64__) || defined(__i386__)
#define MORV_CRC_CLMUL 1

// Folding constants for distance D bits: low = x^(D+32) mod P, high =
// x^(D-32) mod P, bit-reflected to 33 bits. kFold64 = x^64 mod P, and the
// Barrett pair is P itself and floor(x^64 / P), reflected.
constexpr std::uint64_t kFold128Lo = 0x1751997d0, kFold128Hi = 0x0ccaa009e;
constexpr std::uint64_t kFold256Lo = 0x0f1da05aa, kFold256Hi = 0x15a546366;
constexpr std::uint64_t kFold512Lo = 0x154442bd4, kFold512Hi = 0x1c6e41596;
constexpr std::uint64_t kFold1024Lo = 0x1e88ef372, kFold1024Hi = 0x14a7fe880;
constexpr std::uint64_t kFold64 = 0x163cd6124;
constexpr std::uint64_t kPolyRefl = 0x1db710641, kMu = 0x1f7011641;

// 128 bits of folded remainder down to the 32-bit register.
__attribute__((target("pclmul,sse4.1"))) inline std::uint32_t Reduce128(__m128i x1) {
  const __m128i k34 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x2 = _mm_clmulepi64_si128(x1, k34, 0x10);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  const __m128i k5 = _mm_set_epi64x(0, kFold64);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_clmulepi64_si128(x1, k5, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  const __m128i poly = _mm_set_epi64x(kMu, kPolyRefl);
  x2 = _mm_and_si128(x1, mask32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x10);
  x2 = _mm_and_si128(x2, mask32);
  x2 = _mm_clmulepi64_si128(x2, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold128(__m128i x, __m128i k,
                                                                __m128i next) {
  __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Register in, register out; n >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t Clmul128(std::uint32_t c,
                                                                const unsigned char* p,
                                                                std::size_t n) {
  const __m128i* v = reinterpret_cast<const __m128i*>(p);
  __m128i x1 = _mm_xor_si128(_mm_loadu_si128(v + 0), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x2 = _mm_loadu_si128(v + 1);
  __m128i x3 = _mm_loadu_si128(v + 2);
  __m128i x4 = _mm_loadu_si128(v + 3);
  v += 4;
  n -= 64;
  const __m128i k12 = _mm_set_epi64x(kFold512Hi, kFold512Lo);
  while (n >= 64) {
    x1 = Fold128(x1, k12, _mm_loadu_si128(v + 0));
    x2 = Fold128(x2, k12, _mm_loadu_si128(v + 1));
    x3 = Fold128(x3, k12, _mm_loadu_si128(v + 2));
    x4 = Fold128(x4, k12, _mm_loadu_si128(v + 3));
    v += 4;
    n -= 64;
  }
  const __m128i k34 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  x1 = Fold128(x1, k34, x2);
  x1 = Fold128(x1, k34, x3);
  x1 = Fold128(x1, k34, x4);
  while (n >= 16) {
    x1 = Fold128(x1, k34, _mm_loadu_si128(v));
    ++v;
    n -= 16;
  }
  return Reduce128(x1);
}

#define MORV_TARGET_VCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul,sse4.1")))

MORV_TARGET_VCLMUL inline __m256i Fold256(__m256i x, __m256i k, __m256i next) {
  __m256i lo = _mm256_clmulepi64_epi128(x, k, 0x00);
  __m256i hi = _mm256_clmulepi64_epi128(x, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), next);
}

// Register in, register out; n >= 128 and a multiple of 16. Four 256-bit
// lanes fold 128 bytes per step; the rest goes through the 128-bit folds.
MORV_TARGET_VCLMUL std::uint32_t Clmul256(std::uint32_t c, const unsigned char* p, std::size_t n) {
  const __m256i* v = reinterpret_cast<const __m256i*>(p);
  __m256i y1 = _mm256_xor_si256(_mm256_loadu_si256(v + 0),
                                _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(c))));
  __m256i y2 = _mm256_loadu_si256(v + 1);
  __m256i y3 = _mm256_loadu_si256(v + 2);
  __m256i y4 = _mm256_loadu_si256(v + 3);
  v += 4;
  n -= 128;
  const __m256i k1024 = _mm256_set_epi64x(kFold1024Hi, kFold1024Lo, kFold1024Hi, kFold1024Lo);
  while (n >= 128) {
    y1 = Fold256(y1, k1024, _mm256_loadu_si256(v + 0));
    y2 = Fold256(y2, k1024, _mm256_loadu_si256(v + 1));
    y3 = Fold256(y3, k1024, _mm256_loadu_si256(v + 2));
    y4 = Fold256(y4, k1024, _mm256_loadu_si256(v + 3));
    v += 4;
    n -= 128;
  }
  const __m256i k256 = _mm256_set_epi64x(kFold256Hi, kFold256Lo, kFold256Hi, kFold256Lo);
  y1 = Fold256(y1, k256, y2);
  y1 = Fold256(y1, k256, y3);
  y1 = Fold256(y1, k256, y4);
  const __m128i k128 = _mm_set_epi64x(kFold128Hi, kFold128Lo);
  __m128i x1 = Fold128(_mm256_castsi256_si128(y1), k128, _mm256_extracti128_si256(y1, 1));
  const __m128i* w = reinterpret_cast<const __m128i*>(v);
  while (n >= 16) {
    x1 = Fold128(x1, k128, _mm_loadu_si128(w));
    ++w;
    n -= 16;
  }
  return Reduce128(x1);
}

#endif  // x86

enum Method { kSlicing = 0, kPclmul = 1, kVpclmul = 2 };

bool MethodAvailable(int m) {
#ifdef MORV_CRC_CLMUL
  __builtin_cpu_init();
  bool pclmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  if (m == kPclmul) return pclmul;
  if (m == kVpclmul)
    return pclmul && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("vpclmulqdq");
#endif
  return m == kSlicing;
}

int BestMethod() {
  if (MethodAvailable(kVpclmul)) return kVpclmul;
  if (MethodAvailable(kPclmul)) return kPclmul;
  return kSlicing;
}

int& CurrentMethod() {
  static int method = BestMethod();
  return method;
}

}  // namespace

std::uint32_t CrcUpdateBytewise(std::uint32_t state, const void* buf, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  std::uint32_t c = ~state;
  for (std::size_t i = 0; i < n; ++i) c = kTables.t[0][(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t CrcUpdatePortable(std::uint32_t state, const void* buf, std::size_t n) {
  return ~SliceRegister(~state, static_cast<const unsigned char*>(buf), n);
}

std::uint32_t CrcUpdate(std::uint32_t state, const void* buf, std::size_t n) {
  const unsigned char* p = static_cast<const unsigned char*>(buf);
  std::uint32_t c = ~state;
#ifdef MORV_CRC_CLMUL
  int method = CurrentMethod();
  if (method == kVpclmul && n >= 256) {
    std::size_t bulk = n & ~std::size_t(15);
    c = Clmul256(c, p, bulk);
    p += bulk;
    n -= bulk;
  } else if (method != kSlicing && n >= 64) {
    std::size_t bulk = n & ~std::size_t(15);
    c = Clmul128(c, p, bulk);
    p += bulk;
    n -= bulk;
  }
#endif
  return ~SliceRegister(c, p, n);
}

namespace {

// Product of two polynomials modulo P, in the reflected form (bit 31 is
// x^0).
std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
  std::uint32_t m = 1u << 31, p = 0;
  for (;;) {
    if (a & m) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) ? (b >> 1) ^ kPoly : b >> 1;
  }
  return p;
}

struct PowerTable {
  std::uint32_t x2n[64];  // x^(2^k) mod P
};

PowerTable MakePowers() {
  PowerTable t{};
  std::uint32_t p = 1u << 30;  // x^1
  t.x2n[0] = p;
  for (int k = 1; k < 64; ++k) t.x2n[k] = p = MultiplyModP(p, p);
  return t;
}

}  // namespace

std::uint32_t CrcCombine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  static const PowerTable powers = MakePowers();
  // x^(8 * length_b) mod P, by the binary digits of the length.
  std::uint32_t x = 1u << 31;
  unsigned k = 3;
  for (std::uint64_t n = length_b; n != 0; n >>= 1, ++k)
    if (n & 1) x = MultiplyModP(powers.x2n[k & 63], x);
  return MultiplyModP(x, crc_a) ^ crc_b;
}

const char* CrcMethod() {
  switch (CurrentMethod()) {
    case kVpclmul:
      return "vpclmulqdq";
    case kPclmul:
      return "pclmulqdq";
    default:
      return "slicing";
  }
}

bool CrcUseMethod(std::string_view method) {
  int m;
  if (method == "auto")
    m = BestMethod();
  else if (method == "vpclmulqdq")
    m = kVpclmul;
  else if (method == "pclmulqdq")
    m = kPclmul;
  else if (method == "slicing")
    m = kSlicing;
  else
    return false;
  if (!MethodAvailable(m)) return false;
  CurrentMethod() = m;
  return true;
}

}  // namespace morv
