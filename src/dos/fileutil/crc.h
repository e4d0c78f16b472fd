// CRC-32 of the ZIP format over memory.
#ifndef MORV_DOS_FILEUTIL_CRC_H_
#define MORV_DOS_FILEUTIL_CRC_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morv {

// CRC-32 of the ZIP format. state is the finished CRC of the bytes so far
// (0 before the first byte); the result is the finished CRC including buf.
std::uint32_t CrcUpdate(std::uint32_t state, const void* buf, std::size_t n);
// The byte-wise table version, kept as the reference the fast one equals.
std::uint32_t CrcUpdateBytewise(std::uint32_t state, const void* buf, std::size_t n);
// The portable (slicing) CRC, equal to CrcUpdateBytewise; the one
// CrcUpdate falls back to on processors without carry-less multiply.
std::uint32_t CrcUpdatePortable(std::uint32_t state, const void* buf, std::size_t n);
// The CRC of A followed by B from the CRCs of A and B and the length of B.
std::uint32_t CrcCombine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);
// The name of the method CrcUpdate uses here: "vpclmulqdq", "pclmulqdq"
// or "slicing".
const char* CrcMethod();
// Makes CrcUpdate use the named method ("vpclmulqdq", "pclmulqdq",
// "slicing", or "auto" for the best one here). False, with nothing
// changed, when the processor lacks it. For tests and measurements.
bool CrcUseMethod(std::string_view method);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_CRC_H_
