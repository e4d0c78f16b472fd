// crc_file [-m METHOD] FILE...: the CRC-32 of each file through FileCrc32,
// printed as "XXXXXXXX FILE" (the form rhash --crc32 prints), so that the
// benchmark script can time it beside cat and rhash and compare results.
#include <cstdio>
#include <cstring>

#include "dos/fileutil/fileutil.h"

int main(int argc, char** argv) {
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "-m") == 0) {
    if (!morv::CrcUseMethod(argv[i + 1])) {
      std::fprintf(stderr, "crc_file: method %s not available\n", argv[i + 1]);
      return 2;
    }
    i += 2;
  }
  int status = 0;
  for (; i < argc; ++i) {
    std::uint32_t crc = 0;
    int rc = morv::FileCrc32(argv[i], crc);
    if (rc != 0) {
      std::fprintf(stderr, "crc_file: %s: code %d\n", argv[i], rc);
      status = 1;
      continue;
    }
    std::printf("%08X %s\n", crc, argv[i]);
  }
  std::fprintf(stderr, "crc_file: method %s\n", morv::CrcMethod());
  return status;
}
