// The bodies of the fuzz targets of the RAR, 7z, CAB, gzip and tar
// readers, shared with the unit tests that replay the kept inputs
// (fuzz/regressions/<target>/). Each reads the bytes from memory: the
// probe, the whole walk, and the decoding of the first members with a
// small allowance. A breach of what the readers promise aborts, so the
// fuzzer keeps the input.
#ifndef MORV_FUZZ_FORMAT_READERS_HARNESS_H_
#define MORV_FUZZ_FORMAT_READERS_HARNESS_H_

#include <cstdint>
#include <cstdlib>

#include "archive/decode/stream.h"
#include "archive/format/byte_source.h"
#include "archive/format/format_member.h"
#include "replay.h"

namespace morv::fuzz {

constexpr std::uint64_t kFormatFuzzAllowance = 4 << 20;
constexpr std::size_t kFormatFuzzDecodes = 4;

class CountingOutput final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    size += bytes.size();
    return Status::OK();
  }
  std::uint64_t size = 0;
};

inline DecodeLimits SmallLimits() {
  DecodeLimits limits;
  limits.allowance = kFormatFuzzAllowance;
  return limits;
}

// Walks a reader to its end with the checks every walk keeps: a status of
// OK or Corruption (never anything else from memory), at most max_members,
// and once ended or failed, the same answer again.
template <typename Each>
inline void Walk(FormatReader& reader, std::uint64_t max_members, Each each) {
  std::uint64_t n = 0;
  for (;;) {
    FormatMember m;
    bool end = false;
    Status s = reader.Next(&m, &end);
    if (!s.ok()) {
      if (!s.Is(Status::Code::kCorruption)) std::abort();
      bool again_end = false;
      if (reader.Next(&m, &again_end).ok()) std::abort();
      return;
    }
    if (end) {
      if (!reader.Next(&m, &end).ok() || !end) std::abort();
      return;
    }
    if (++n > max_members) std::abort();
    each(n - 1, m);
  }
}

// Runs once() over every input kept in fuzz/regressions/<target>/ and
// returns how many there were.
inline int ReplayKeptFormat(const char* target, void (*once)(const std::uint8_t*, std::size_t)) {
  return ReplayDirectory(KeptInputs(target), once);
}

}  // namespace morv::fuzz

#endif  // MORV_FUZZ_FORMAT_READERS_HARNESS_H_
