// The central directory reader and the member extraction over real
// files, for bench/zip_bench.sh:
//   zip_extract list ARCHIVE             reads the directory; prints the
//                                        number of entries
//   zip_extract extract ARCHIVE NAME OUT extracts the first member stored
//                                        as NAME into the new file OUT;
//                                        prints the bytes written
// Paths are host paths. Exit status 0 on success, 1 on failure.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/zip/central_directory.h"
#include "archive/zip/member_extract.h"

namespace {

constexpr std::uint64_t kBound = 8ull << 30;

int Extract(const std::string& archive, const char* name, const char* out) {
  morv::DosFile file;
  if (morv::DosOpen(archive, morv::kAccessRead, morv::kShareDenyWrite, file) != 0) return 1;
  morv::CentralDirectory dir;
  morv::Status s = morv::ReadCentralDirectory(file, archive, dir);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.ToString().c_str());
    return 1;
  }
  for (const morv::CentralEntry& e : dir.entries) {
    if (e.name != name) continue;
    morv::ExtractResult r = morv::ExtractMember(file, dir, e, morv::DosPathFromHost(out), kBound);
    if (r.outcome != morv::ExtractOutcome::kExtracted) {
      std::fprintf(stderr, "%s\n", r.status.ToString().c_str());
      return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(r.bytes_out));
    return 0;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "list") == 0) {
    morv::CentralDirectory dir;
    morv::Status s = morv::ReadCentralDirectory(morv::DosPathFromHost(argv[2]), dir);
    if (!s.ok()) return 1;
    std::printf("%zu\n", dir.entries.size());
    return 0;
  }
  if (argc == 5 && std::strcmp(argv[1], "extract") == 0)
    return Extract(morv::DosPathFromHost(argv[2]), argv[3], argv[4]);
  std::fprintf(stderr, "usage: zip_extract list ARCHIVE | extract ARCHIVE NAME OUT\n");
  return 2;
}
