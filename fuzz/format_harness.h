// The bodies of the fuzz targets of the ARJ, LZH, ARC and ZOO readers and
// of their own decoders, shared with the unit tests that replay the kept
// inputs (fuzz/regressions/<target>/). Whatever the bytes, a walk ends
// within its members' bound, every member's data lies inside the input,
// and decoding stays within the allowance; a breach aborts, so the
// fuzzer keeps it.
#ifndef MORV_FUZZ_FORMAT_HARNESS_H_
#define MORV_FUZZ_FORMAT_HARNESS_H_

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "archive/decode/member_sink.h"
#include "archive/decode/stream.h"
#include "archive/format/byte_source.h"
#include "archive/format/format_member.h"
#include "replay.h"

namespace morv::fuzz {

using ProbeFn = Status (*)(ByteSource&, bool*, std::uint64_t*);
using OpenFn = std::unique_ptr<FormatReader> (*)(ByteSource&, std::uint64_t);
using DecodeFn = Status (*)(ByteSource&, const FormatMember&, DecodeOutput&, const DecodeLimits&);
using StreamFn = Status (*)(DecodeInput&, MemberSink&);

inline constexpr std::uint64_t kFuzzAllowance = std::uint64_t{1} << 22;

// Counts what comes out, and aborts past the allowance.
class CountingOutput final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> bytes) override {
    total += bytes.size();
    if (total > kFuzzAllowance) std::abort();
    return Status::OK();
  }
  std::uint64_t total = 0;
};

// Probes the bytes, walks the archive (from the probed start, else from
// 0) and decodes every member.
inline void FormatOnce(ProbeFn probe, OpenFn open, DecodeFn decode, const std::uint8_t* data,
                       std::size_t size) {
  MemorySource source(std::span(data, size), "FUZZ");
  bool found = false;
  std::uint64_t start = 0;
  if (!probe(source, &found, &start).ok()) std::abort();
  if (!found) start = 0;
  if (start > size) std::abort();
  auto reader = open(source, start);
  DecodeLimits limits;
  limits.allowance = kFuzzAllowance;
  for (int i = 0; i < 4096; ++i) {
    FormatMember m;
    bool end = false;
    if (!reader->Next(&m, &end).ok() || end) return;
    if (!m.is_directory && (m.data_offset > size || m.compressed_size > size - m.data_offset)) {
      std::abort();
    }
    CountingOutput out;
    (void)decode(source, m, out, limits);
  }
}

// A raw compressed stream: the first 3 bytes give the content's stated
// size (at most 16 MiB), the rest is the stream.
inline void StreamOnce(StreamFn stream, const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const std::uint64_t stated = data[0] | data[1] << 8 | data[2] << 16;
  MemorySource source(std::span(data + 3, size - 3), "FUZZ");
  SourceRange in(source, 0, size - 3);
  CountingOutput out;
  DecodeLimits limits;
  limits.allowance = kFuzzAllowance;
  MemberSink sink(out, limits, "FUZZ", stated);
  (void)stream(in, sink);
  if (out.total > stated) std::abort();
}

// Runs body over every input kept for target; the number run.
template <typename Body>
int ReplayKept(const char* target, Body body) {
  return ReplayDirectory(KeptInputs(target), body);
}

}  // namespace morv::fuzz

#endif  // MORV_FUZZ_FORMAT_HARNESS_H_
