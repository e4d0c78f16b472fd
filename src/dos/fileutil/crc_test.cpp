#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"

namespace morv {
namespace {

const char* const kMethods[] = {"slicing", "pclmulqdq", "vpclmulqdq"};

// Leaves the fastest method in place whatever a test chose.
class CrcTest : public ::testing::Test {
 protected:
  void TearDown() override { ASSERT_TRUE(CrcUseMethod("auto")); }
};

TEST_F(CrcTest, CheckValues) {
  struct Case {
    std::string data;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0xE8B7BE43},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string(1000000, 'a'), 0xDC25BFBC},
  };
  for (const char* m : kMethods) {
    if (!CrcUseMethod(m)) continue;
    for (const Case& c : cases) {
      EXPECT_EQ(CrcUpdate(0, c.data.data(), c.data.size()), c.crc) << m;
      EXPECT_EQ(CrcUpdateBytewise(0, c.data.data(), c.data.size()), c.crc);
      EXPECT_EQ(CrcUpdatePortable(0, c.data.data(), c.data.size()), c.crc);
    }
  }
  EXPECT_FALSE(CrcUseMethod("no such method"));
}

// Every method over random buffers of every awkward length, at every
// alignment, starting from random states, equals the byte-wise loop.
TEST_F(CrcTest, AllMethodsEqualBytewise) {
  std::mt19937_64 rng(12345);
  std::vector<unsigned char> buf(70000 + 64);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 600; ++n) lengths.push_back(n);
  for (std::size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 65535u, 65536u, 70000u})
    lengths.push_back(n);
  int tested = 0;
  for (const char* m : kMethods) {
    if (!CrcUseMethod(m)) continue;
    ++tested;
    for (std::size_t n : lengths) {
      std::size_t offset = rng() % 64;
      std::uint32_t state = (n % 3 == 0) ? 0 : std::uint32_t(rng());
      const unsigned char* p = buf.data() + offset;
      ASSERT_EQ(CrcUpdate(state, p, n), CrcUpdateBytewise(state, p, n))
          << m << " length " << n << " offset " << offset;
    }
  }
  EXPECT_GE(tested, 1);
  EXPECT_EQ(CrcUpdatePortable(7, buf.data() + 3, 9999), CrcUpdateBytewise(7, buf.data() + 3, 9999));
}

// Any split of a buffer into blocks gives the state of the whole.
TEST_F(CrcTest, RandomSplitsGiveTheWholeState) {
  std::mt19937_64 rng(777);
  std::vector<unsigned char> buf(300000);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  const std::uint32_t whole = CrcUpdateBytewise(0, buf.data(), buf.size());
  for (const char* m : kMethods) {
    if (!CrcUseMethod(m)) continue;
    for (int round = 0; round < 50; ++round) {
      std::uint32_t state = 0;
      std::size_t pos = 0;
      while (pos < buf.size()) {
        std::size_t limit = round % 2 ? 300 : 40000;
        std::size_t take = std::min<std::size_t>(buf.size() - pos, rng() % limit);
        state = CrcUpdate(state, buf.data() + pos, take);
        pos += take;
      }
      ASSERT_EQ(state, whole) << m << " round " << round;
    }
  }
  // Two halves, the second starting from the first's state.
  std::uint32_t half = CrcUpdate(0, buf.data(), 150000);
  EXPECT_EQ(CrcUpdate(half, buf.data() + 150000, 150000), whole);
}

// The CRC of a whole from the CRCs of its two parts.
TEST_F(CrcTest, CombineJoinsParts) {
  std::mt19937_64 rng(4242);
  std::vector<unsigned char> buf(200000);
  for (auto& b : buf) b = static_cast<unsigned char>(rng());
  for (std::size_t cut : {0u, 1u, 15u, 4096u, 99999u, 199999u, 200000u}) {
    std::uint32_t a = CrcUpdateBytewise(0, buf.data(), cut);
    std::uint32_t b = CrcUpdateBytewise(0, buf.data() + cut, buf.size() - cut);
    EXPECT_EQ(CrcCombine(a, b, buf.size() - cut), CrcUpdateBytewise(0, buf.data(), buf.size()))
        << cut;
  }
  // Lengths far beyond any buffer: a run of zero bytes appended block by
  // block equals the combination with the CRC of that run.
  std::vector<unsigned char> zeros(1 << 20, 0);
  std::uint32_t zero_crc = 0;
  for (int i = 0; i < 64; ++i) zero_crc = CrcUpdate(zero_crc, zeros.data(), zeros.size());
  std::uint32_t head = CrcUpdate(0, buf.data(), 1000);
  std::uint32_t joined = head;
  for (int i = 0; i < 64; ++i) joined = CrcUpdate(joined, zeros.data(), zeros.size());
  EXPECT_EQ(CrcCombine(head, zero_crc, std::uint64_t(64) << 20), joined);
}

TEST_F(CrcTest, MethodNamesTheOneInUse) {
  ASSERT_TRUE(CrcUseMethod("slicing"));
  EXPECT_STREQ(CrcMethod(), "slicing");
  ASSERT_TRUE(CrcUseMethod("auto"));
  std::string best = CrcMethod();
  EXPECT_TRUE(best == "slicing" || best == "pclmulqdq" || best == "vpclmulqdq");
}

}  // namespace
}  // namespace morv
