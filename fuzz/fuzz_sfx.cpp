/*
 * Runs SfxOnce on each fuzzer input; a broken check aborts.
 */
#include <cstddef>
#include <cstdint>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morv::fuzz::SfxOnce(data, size);
  return 0;
}
