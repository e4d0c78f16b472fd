// The replay of kept fuzz inputs that every harness shares with the unit
// tests: each file of a directory read whole and given to the target's
// body, in the directory's order.
#ifndef MORV_FUZZ_REPLAY_H_
#define MORV_FUZZ_REPLAY_H_

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace morv::fuzz {

// fuzz/regressions/<target>/: the inputs the fuzzer kept for target.
inline std::filesystem::path KeptInputs(const std::string& target) {
  return std::filesystem::path(__FILE__).parent_path() / "regressions" / target;
}

// Runs body(data, size) over the bytes of every file in dir (which must
// exist) and returns how many there were.
template <typename Body>
int ReplayDirectory(const std::filesystem::path& dir, Body body) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream f(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    body(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ++replayed;
  }
  return replayed;
}

}  // namespace morv::fuzz

#endif  // MORV_FUZZ_REPLAY_H_
