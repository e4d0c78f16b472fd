// morvdbb: builds the CRC-32 catalogue of an archive collection.
#include "driver/build_run.h"

int main(int argc, char** argv) {
  return morv::BuildRun(morv::CommandTail(argc, argv));
}
