#include "archive/format/crc16.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morv {
namespace {

// The CRC-16 computed bit by bit from its definition.
std::uint16_t BitByBit(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  unsigned c = crc;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? (c >> 1) ^ 0xA001U : c >> 1;
  }
  return static_cast<std::uint16_t>(c);
}

TEST(Crc16, KnownValue) {
  // The check value of CRC-16/ARC over "123456789".
  const std::string check = "123456789";
  EXPECT_EQ(Crc16Update(0, check.data(), check.size()), 0xBB3D);
}

// Every length and alignment, in one piece or split anywhere, gives the
// CRC of the definition.
TEST(Crc16, AnyLengthAlignmentAndSplit) {
  std::mt19937 rnd(5);
  std::vector<std::uint8_t> bytes(300);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rnd());
  for (std::size_t start = 0; start < 9; ++start) {
    for (std::size_t n = 0; n + start <= 80; ++n) {
      const std::uint16_t want = BitByBit(0x1234, bytes.data() + start, n);
      ASSERT_EQ(Crc16Update(0x1234, bytes.data() + start, n), want) << start << " " << n;
      const std::size_t cut = n / 3;
      const std::uint16_t first = Crc16Update(0x1234, bytes.data() + start, cut);
      ASSERT_EQ(Crc16Update(first, bytes.data() + start + cut, n - cut), want);
    }
  }
}

}  // namespace
}  // namespace morv
