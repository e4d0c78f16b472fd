// Bench helper (header only) of format_decode and format_list: a file read
// whole into memory, and the walk over every member a format reader gives.
#ifndef MORV_BENCH_FORMAT_WALK_H_
#define MORV_BENCH_FORMAT_WALK_H_

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "archive/format/format_member.h"

namespace morv::bench {

// The bytes of the file at path (none when it cannot be read).
inline std::vector<std::uint8_t> FileBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Calls each(member) for every member of reader, in order. False when the
// walk fails (its status printed on stderr) or each returns false.
template <typename Each>
bool EachMember(FormatReader& reader, Each each) {
  for (;;) {
    FormatMember m;
    bool end = false;
    const Status s = reader.Next(&m, &end);
    if (!s.ok()) {
      std::fprintf(stderr, "%s\n", s.ToString().c_str());
      return false;
    }
    if (end) return true;
    if (!each(m)) return false;
  }
}

}  // namespace morv::bench

#endif  // MORV_BENCH_FORMAT_WALK_H_
