// CrcUpdate per method over a 1 MiB buffer in memory (cache-resident
// and beyond), against the byte-wise table loop.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "dos/fileutil/fileutil.h"

namespace {

std::vector<unsigned char>& Buffer(std::size_t n) {
  static std::vector<unsigned char> buf;
  if (buf.size() < n) {
    buf.resize(n);
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(i * 131 + 7);
  }
  return buf;
}

using CrcFunction = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// Sums the buffer of state.range(0) bytes with crc, again and again.
void Measure(benchmark::State& state, CrcFunction crc_of) {
  std::size_t n = std::size_t(state.range(0));
  const auto& buf = Buffer(n);
  std::uint32_t crc = 0;
  for (auto _ : state) {
    crc = crc_of(crc, buf.data(), n);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
}

// CrcUpdate with the named method in force.
void Run(benchmark::State& state, const char* method) {
  if (!morv::CrcUseMethod(method)) {
    state.SkipWithError("method not available here");
    return;
  }
  Measure(state, morv::CrcUpdate);
  morv::CrcUseMethod("auto");
}

void BM_Vpclmulqdq(benchmark::State& s) { Run(s, "vpclmulqdq"); }
void BM_Pclmulqdq(benchmark::State& s) { Run(s, "pclmulqdq"); }
void BM_Slicing(benchmark::State& s) { Run(s, "slicing"); }
void BM_Bytewise(benchmark::State& s) { Measure(s, morv::CrcUpdateBytewise); }

BENCHMARK(BM_Vpclmulqdq)->Arg(4095)->Arg(256 << 10)->Arg(64 << 20);
BENCHMARK(BM_Pclmulqdq)->Arg(4095)->Arg(256 << 10)->Arg(64 << 20);
BENCHMARK(BM_Slicing)->Arg(4095)->Arg(256 << 10);
BENCHMARK(BM_Bytewise)->Arg(4095)->Arg(256 << 10);

}  // namespace

BENCHMARK_MAIN();
