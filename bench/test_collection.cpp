// Writes a collection of ZIP archives for the archive-test benchmark:
// test_collection DIR COUNT writes DIR/T0000.ZIP ... of ten members each:
// six deflated, one stored, one imploded, one shrunk, and one of reduced
// (factors 1-4), deflate64, bzip2, LZMA, zstd and xz in turn. The members'
// contents are text of 2 to 12 KiB; the encoded members come from a pool
// made once, so that writing stays quick.
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "archive/decode/test_encoders.h"
#include "archive/zip/test_zip_writer.h"

namespace {

using morv::testzipw::Entry;

std::string Text(std::uint32_t seed, std::size_t n) {
  static const char* const kWords[] = {"archive", "member", "catalogue", "file", "the",  "of",
                                       "DOS",     "index",  "1995",      "zip",  "data", "a"};
  std::string s;
  for (std::uint32_t x = seed * 2654435761u + 1; s.size() < n;) {
    x = x * 1103515245u + 12345u;
    s += kWords[(x >> 16) % 12];
    s += (x >> 8) % 9 == 0 ? '\n' : ' ';
  }
  s.resize(n);
  return s;
}

struct Pooled {
  std::string data;
  std::string packed;
  int method;
  std::uint16_t flags;
};

std::vector<Pooled> Pool(int method, std::uint16_t flags,
                         const std::function<std::string(const std::string&)>& encode, int n) {
  std::vector<Pooled> pool;
  for (int i = 0; i < n; ++i) {
    std::string data =
        Text(static_cast<std::uint32_t>(method * 1000 + i), 2048 + (i * 977) % 10240);
    pool.push_back({data, encode(data), method, flags});
  }
  return pool;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace morv::testenc;
  if (argc != 3) {
    std::fprintf(stderr, "usage: test_collection DIR COUNT\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int count = std::stoi(argv[2]);
  const auto deflated = Pool(
      8, 0, [](const std::string& s) { return Deflate(s); }, 60);
  const auto stored = Pool(
      0, 0, [](const std::string& s) { return s; }, 20);
  const auto imploded = Pool(
      6, 6, [](const std::string& s) { return Implode(s, 6); }, 20);
  const auto shrunk = Pool(
      1, 0, [](const std::string& s) { return Shrink(s); }, 20);
  std::vector<std::vector<Pooled>> others;
  for (int f = 1; f <= 4; ++f)
    others.push_back(Pool(
        1 + f, 0, [f](const std::string& s) { return Reduce(s, f); }, 5));
  others.push_back(Pool(
      9, 0, [](const std::string& s) { return Deflate64Fixed(s); }, 10));
  others.push_back(Pool(
      12, 0, [](const std::string& s) { return Bzip2(s); }, 10));
  others.push_back(Pool(
      14, 2, [](const std::string& s) { return Lzma(s, true); }, 10));
  others.push_back(Pool(
      93, 0, [](const std::string& s) { return Zstd(s); }, 10));
  others.push_back(Pool(
      95, 0, [](const std::string& s) { return Xz(s); }, 10));
  for (int a = 0; a < count; ++a) {
    std::vector<const Pooled*> picks;
    for (int k = 0; k < 6; ++k) picks.push_back(&deflated[(a * 6 + k) % deflated.size()]);
    picks.push_back(&stored[a % stored.size()]);
    picks.push_back(&imploded[a % imploded.size()]);
    picks.push_back(&shrunk[a % shrunk.size()]);
    const auto& other = others[a % others.size()];
    picks.push_back(&other[(a / others.size()) % other.size()]);
    std::vector<Entry> entries;
    for (std::size_t k = 0; k < picks.size(); ++k) {
      Entry e("M" + std::to_string(k) + ".TXT", picks[k]->data,
              static_cast<std::uint16_t>(picks[k]->method));
      e.flags = picks[k]->flags;
      e.stored_bytes = picks[k]->packed;
      entries.push_back(e);
    }
    char name[32];
    std::snprintf(name, sizeof name, "/T%04d.ZIP", a);
    std::ofstream(dir + name, std::ios::binary) << morv::testzipw::Write(entries).bytes;
  }
  return 0;
}
