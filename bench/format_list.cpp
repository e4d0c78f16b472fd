// Lists archives of the formats other than ZIP through their readers, for
// bench/format_bench_b.sh: `format_list FORMAT FILE...` walks every file
// (FORMAT one of rar, rar5, 7z, cab, tar) and prints the members found;
// `format_list make-rar4|make-rar5 FILE N` writes an archive of N stored
// members with the tests' RAR writer (no Debian tool writes RAR).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "archive/cab/cab.h"
#include "archive/format/byte_source.h"
#include "archive/rar/rar.h"
#include "archive/rar/test_rar_writer.h"
#include "archive/sevenzip/sevenzip.h"
#include "archive/tar/tar.h"
#include "format_walk.h"

namespace {

std::unique_ptr<morv::FormatReader> Open(const std::string& format, morv::ByteSource& source) {
  using namespace morv;
  bool found = false;
  std::uint64_t start = 0;
  Status s;
  if (format == "rar") s = ProbeRar(source, &found, &start);
  if (format == "rar5") s = ProbeRar5(source, &found, &start);
  if (format == "7z") s = ProbeSevenZip(source, &found, &start);
  if (format == "cab") s = ProbeCab(source, &found, &start);
  if (format == "tar") s = ProbeTar(source, &found, &start);
  if (!s.ok() || !found) return nullptr;
  if (format == "rar") return OpenRarReader(source, start);
  if (format == "rar5") return OpenRar5Reader(source, start);
  if (format == "7z") return OpenSevenZipReader(source, start);
  if (format == "cab") return OpenCabReader(source, start);
  return OpenTarReader(source, start);
}

int Make(const char* kind, const char* path, int n) {
  std::vector<morv::testrar::Entry> entries(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    entries[static_cast<std::size_t>(i)].name =
        "dir" + std::to_string(i % 10) + "/member" + std::to_string(i) + ".txt";
    entries[static_cast<std::size_t>(i)].data = "x" + std::to_string(i);
  }
  const bool five = std::strcmp(kind, "make-rar5") == 0;
  std::ofstream(path, std::ios::binary)
      << (five ? morv::testrar::Rar5Archive(entries) : morv::testrar::Rar4Archive(entries));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string format = argv[1];
  if (format.rfind("make-", 0) == 0)
    return argc == 4 ? Make(argv[1], argv[2], std::atoi(argv[3])) : 2;
  std::uint64_t members = 0;
  for (int i = 2; i < argc; ++i) {
    const std::vector<std::uint8_t> bytes = morv::bench::FileBytes(argv[i]);
    morv::MemorySource source(bytes, argv[i]);
    auto reader = Open(format, source);
    if (!reader) {
      std::fprintf(stderr, "%s: no %s archive\n", argv[i], format.c_str());
      return 1;
    }
    if (!morv::bench::EachMember(*reader, [&](const morv::FormatMember&) {
          ++members;
          return true;
        }))
      return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(members));
  return 0;
}
