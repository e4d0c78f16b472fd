#include "archive/format/crc16.h"

#include <array>

namespace morv {
namespace {

// kTables[0][b] is the register after byte b from 0; kTables[k][b] after
// byte b followed by k zero bytes. Eight bytes are then folded in at once
// (each byte's effect taken from the table of the bytes after it).
using Table = std::array<std::uint16_t, 256>;

constexpr std::array<Table, 8> MakeTables() {
  std::array<Table, 8> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) != 0 ? (v >> 1) ^ 0xA001U : v >> 1;
    t[0][i] = static_cast<std::uint16_t>(v);
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const unsigned prev = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr std::array<Table, 8> kTables = MakeTables();

}  // namespace

std::uint16_t Crc16Update(std::uint16_t crc, const void* buf, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(buf);
  unsigned c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    const unsigned low = (c ^ p[0]) & 0xFF;
    const unsigned high = ((c >> 8) ^ p[1]) & 0xFF;
    c = kTables[7][low] ^ kTables[6][high] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFF];
  return static_cast<std::uint16_t>(c);
}

}  // namespace morv
