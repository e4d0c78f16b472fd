// Test helper (header only): a run record's catalogue opened in a host
// directory the way the opening leaves it, for the tests of the code that
// writes to it.
#ifndef MORV_DRIVER_TEST_OPEN_RUN_H_
#define MORV_DRIVER_TEST_OPEN_RUN_H_

#include <string>

#include "catalogue/catalogue.h"
#include "driver/run.h"

namespace morv::testrun {

// Opens (creating them) dir/MORV.NDX with a fresh work area, dir/MORV.DAT
// and dir/MORV.PTH in plain mode; sets IndexPath, RecordFilePath,
// PathStorePath and IndexOpen. 0, or the first failing code.
inline int OpenCatalogue(RunRecord& run, const std::string& dir) {
  const std::string d = DosPathFromHost(dir);
  run.IndexPath = d + "\\MORV.NDX";
  run.RecordFilePath = d + "\\MORV.DAT";
  run.PathStorePath = d + "\\MORV.PTH";
  run.WorkArea.assign(
      static_cast<std::size_t>(BtreeSize(kKeyLength, kOrder, kHeightFactor)) + 1, 0);
  if (int rc = BtreeOpen(run.IndexPath, kKeyLength, kOrder, kHeightFactor,
                         run.WorkArea.data());
      rc != 0)
    return rc;
  run.IndexOpen = true;
  if (int rc = DosOpenAlways(run.RecordFilePath, kSharePlain, run.RecordFile); rc != 0)
    return rc;
  return DosOpenAlways(run.PathStorePath, kSharePlain, run.PathStore);
}

}  // namespace morv::testrun

#endif  // MORV_DRIVER_TEST_OPEN_RUN_H_
