// The body of the decoder fuzz targets (fuzz_decode_<method>), shared with
// the unit test that replays the kept inputs. An input is
//   byte 0     the general-purpose flags' low byte (implode's window and
//              trees, LZMA's end mark; bit 0, encryption, is cleared)
//   bytes 1-3  the stated uncompressed size, little-endian
//   bytes 4-   the member's compressed data.
// The output is counted, never kept; at most kFuzzAllowance bytes come
// out, so memory stays bounded whatever the input states.
#ifndef MORV_FUZZ_DECODE_HARNESS_H_
#define MORV_FUZZ_DECODE_HARNESS_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "archive/decode/zip_decode.h"
#include "replay.h"

namespace morv::fuzz {

constexpr std::uint64_t kFuzzAllowance = 4u << 20;

class FuzzInput final : public DecodeInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  Status Read(std::span<std::uint8_t> buf, std::size_t* got) override {
    // Uneven reads reach the decoders' buffer edges.
    *got = std::min({buf.size(), size_ - at_, std::size_t{4093}});
    std::copy_n(data_ + at_, *got, buf.data());
    at_ += *got;
    return Status::OK();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class CountOutput final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    bytes_ += bytes.size();
    return Status::OK();
  }
  std::uint64_t bytes_ = 0;
};

// Decodes one input with the method; returns the status (for the replay
// test: any status but a crash is a pass).
inline Status DecodeOnce(int method, const std::uint8_t* data, std::size_t size) {
  if (size < 4) return Status::OK();
  ZipCoding coding;
  coding.method = method;
  coding.flags = static_cast<std::uint16_t>(data[0] & ~1u);
  coding.uncompressed_size = data[1] | (data[2] << 8) | (std::uint64_t{data[3]} << 16);
  FuzzInput in(data + 4, size - 4);
  CountOutput out;
  DecodeLimits limits;
  limits.allowance = kFuzzAllowance;
  DecodeResult result;
  Status s = DecodeZipMember(coding, in, out, limits, &result);
  if (out.bytes_ > kFuzzAllowance || result.bytes_out != out.bytes_) std::abort();
  return s;
}

// Runs every kept input of the target (fuzz/seeds/decode/<name>/ and
// fuzz/regressions/decode_<name>/) through DecodeOnce; the number run.
inline int ReplayDecodeInputs(const char* name, int method) {
  const std::filesystem::path here = std::filesystem::path(__FILE__).parent_path();
  int replayed = 0;
  for (const std::filesystem::path& dir :
       {here / "seeds" / "decode" / name, KeptInputs("decode_" + std::string(name))}) {
    if (!std::filesystem::is_directory(dir)) continue;
    replayed += ReplayDirectory(dir, [method](const std::uint8_t* data, std::size_t size) {
      (void)DecodeOnce(method, data, size);
    });
  }
  return replayed;
}

}  // namespace morv::fuzz

#endif  // MORV_FUZZ_DECODE_HARNESS_H_
