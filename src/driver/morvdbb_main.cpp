// morvdbb: builds the CRC-32 catalogue of an archive collection.
#include <string>
#include <vector>

#include "driver/build_run.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return morv::BuildRun(args, argc > 0 ? argv[0] : "");
}
