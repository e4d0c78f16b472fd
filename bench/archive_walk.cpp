// Lists the archives of a directory (host path, first argument) with the
// archive reader: every entry's name, CRC and date, no catalogue. Prints
// the number of entries walked.
#include <cstdio>
#include <filesystem>
#include <string>

#include "archive/zip/reader.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  long entries = 0;
  std::string name(65, ' ');
  morv::ArchiveReader reader;
  for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
    std::string path = e.path().string();
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".ZIP") != 0) continue;
    for (char& c : path)
      if (c == '/') c = '\\';
    int status = 0, length = 0, month = 0, day = 0, year = 0;
    std::int32_t crc = 0;
    morv::OpenArchive(reader, path, "*.*", status);
    while (status == 0) {
      morv::EntryName(reader, name, length);
      morv::EntryCrc(reader, crc);
      morv::EntryDate(reader, month, day, year);
      ++entries;
      morv::NextEntry(reader, status);
    }
    morv::CloseArchive(reader);
  }
  std::printf("%ld\n", entries);
  return 0;
}
