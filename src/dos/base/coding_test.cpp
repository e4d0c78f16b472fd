#include "dos/base/coding.h"

#include <gtest/gtest.h>

#include <string>

namespace morv {
namespace {

// Each field appends its bytes lowest first after what dst held, and reads
// back as the value it was given.
TEST(Coding, PutFixedAppendsLittleEndianBytesThatDecodeBack) {
  std::string dst = "x";
  PutFixed16(&dst, 0xBEEF);
  PutFixed32(&dst, 0x12345678);
  PutFixed16(&dst, 0);
  ASSERT_EQ(dst, std::string("x\xEF\xBE\x78\x56\x34\x12\0\0", 9));
  EXPECT_EQ(DecodeFixed16(dst.data() + 1), 0xBEEF);
  EXPECT_EQ(DecodeFixed32(dst.data() + 3), 0x12345678U);
  EXPECT_EQ(DecodeFixed16(dst.data() + 7), 0);
}

}  // namespace
}  // namespace morv
