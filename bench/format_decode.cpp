// The ARJ, LZH, ARC and ZOO readers and decoders as one command for
// bench/format_bench.sh:
//   format_decode list FORMAT FILE     prints the number of members
//   format_decode decode FORMAT FILE   decodes every member, prints the bytes
//   format_decode inflate FILE.gz      zlib's inflate of a gzip file, prints
//                                    the bytes (the peer of decode)
// FORMAT is arj, lzh, arc or zoo.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arc/arc_decode.h"
#include "archive/arc/arc_reader.h"
#include "archive/arj/arj_decode.h"
#include "archive/arj/arj_reader.h"
#include "archive/lzh/lzh_decode.h"
#include "archive/lzh/lzh_reader.h"
#include "archive/zoo/zoo_decode.h"
#include "archive/zoo/zoo_reader.h"
#include "format_walk.h"

namespace {

using morv::ByteSource;

struct Calls {
  morv::Status (*probe)(ByteSource&, bool*, std::uint64_t*);
  std::unique_ptr<morv::FormatReader> (*open)(ByteSource&, std::uint64_t);
  morv::Status (*decode)(ByteSource&, const morv::FormatMember&, morv::DecodeOutput&,
                         const morv::DecodeLimits&);
};

bool Pick(const std::string& f, Calls* c) {
  if (f == "arj")
    *c = {morv::ProbeArj, morv::OpenArjReader, morv::DecodeArjMember};
  else if (f == "lzh")
    *c = {morv::ProbeLzh, morv::OpenLzhReader, morv::DecodeLzhMember};
  else if (f == "arc")
    *c = {morv::ProbeArc, morv::OpenArcReader, morv::DecodeArcMember};
  else if (f == "zoo")
    *c = {morv::ProbeZoo, morv::OpenZooReader, morv::DecodeZooMember};
  else
    return false;
  return true;
}

class Count final : public morv::DecodeOutput {
 public:
  morv::Status Write(std::span<const std::uint8_t> bytes) override {
    total += bytes.size();
    return morv::Status::OK();
  }
  std::uint64_t total = 0;
};

int Inflate(const char* path) {
  gzFile f = gzopen(path, "rb");
  if (f == nullptr) return 1;
  std::vector<char> buf(1 << 16);
  std::uint64_t total = 0;
  int got = 0;
  while ((got = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0) total += got;
  gzclose(f);
  std::printf("%llu\n", static_cast<unsigned long long>(total));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "inflate") == 0) return Inflate(argv[2]);
  Calls calls{};
  if (argc != 4 || !Pick(argv[2], &calls)) {
    std::fprintf(stderr, "usage: format_decode list|decode arj|lzh|arc|zoo FILE\n");
    return 2;
  }
  const std::vector<std::uint8_t> bytes = morv::bench::FileBytes(argv[3]);
  morv::MemorySource source(bytes, argv[3]);
  bool found = false;
  std::uint64_t start = 0;
  if (!calls.probe(source, &found, &start).ok() || !found) return 1;
  auto reader = calls.open(source, start);
  const bool decode = std::strcmp(argv[1], "decode") == 0;
  std::uint64_t members = 0;
  Count out;
  const bool walked = morv::bench::EachMember(*reader, [&](const morv::FormatMember& m) {
    ++members;
    if (!decode) return true;
    const morv::Status s = calls.decode(source, m, out, morv::DecodeLimits{});
    if (!s.ok()) std::fprintf(stderr, "%s: %s\n", m.name.c_str(), s.ToString().c_str());
    return s.ok();
  });
  if (!walked) return 1;
  std::printf("%llu\n", static_cast<unsigned long long>(decode ? out.total : members));
  return 0;
}
