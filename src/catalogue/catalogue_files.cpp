#include "catalogue/catalogue_files.h"

#include "catalogue/record.h"

namespace morv {

namespace {

void CloseAppendFile(CatalogueFile& f) {
  if (f.File.fd < 0) return;
  std::uint64_t length = 0;
  if (DosLength(f.File, length) == 0 && length > f.Length) DosSetLength(f.File, f.Length);
  DosClose(f.File);
}

}  // namespace

std::int16_t CatalogueFiles::OpenIndex(const std::string& path) {
  const std::int16_t code = Index.Open(path, kKeyLength, kOrder, kHeightFactor, false);
  // The index does not count a file whose header write failed as open.
  if (code == kIndexHeaderWriteFailed) BtreeClose(Index.work_area());
  return code;
}

void CatalogueFiles::Close() {
  if (Index.is_open()) Index.Close();
  CloseAppendFile(RecordFile);
  CloseAppendFile(PathStore);
}

double RunRandom(std::mt19937_64& generator) {
  // 53 random bits: uniform on [0, 1), never 1.
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

}  // namespace morv
