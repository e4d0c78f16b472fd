/*
 * Runs CentralOnce on each fuzzer input; a broken check aborts.
 */
#include <cstddef>
#include <cstdint>

#include "central_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morv::fuzz::CentralOnce(data, size);
  return 0;
}
