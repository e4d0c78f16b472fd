#include "driver/opening.h"

#include "catalogue/catalogue.h"
#include "driver/ending.h"

namespace morv {

namespace {

void OpenCatalogueFile(RunRecord& run, const std::string& path, DosFile& file,
                       std::uint64_t& length) {
  int share = run.SharingAvailable ? kShareExclusive : kSharePlain;
  int rc = DosOpenAlways(path, share, file);
  if (rc != 0) throw FatalStop("cannot open the catalogue file", path, rc);
  rc = DosLength(file, length);
  if (rc != 0) throw FatalStop("cannot read the length of", path, rc);
}

}  // namespace

void OpenRunFiles(RunRecord& run) {
  CreateMemberTable(run.Table);
  CheckStep(run);

  std::int16_t words = BtreeSize(kKeyLength, kOrder, kHeightFactor);
  run.WorkArea.assign(static_cast<std::size_t>(words) + 1, 0);
  run.CatalogueReached = true;
  std::int16_t code = BtreeOpen(run.IndexPath, kKeyLength, kOrder,
                                kHeightFactor, run.WorkArea.data());
  if (code != 0) {
    // After code 5 the new file was created and is still open.
    run.IndexOpen = code == 5;
    throw RunStop{RunStop::kIndexError, code, {}};
  }
  run.IndexOpen = true;
  CheckStep(run);

  OpenCatalogueFile(run, run.RecordFilePath, run.RecordFile,
                    run.RecordFileLength);
  CheckStep(run);
  OpenCatalogueFile(run, run.PathStorePath, run.PathStore,
                    run.PathStoreLength);
  CheckStep(run);

  int share = run.SharingAvailable ? kShareDenyNone : kSharePlain;
  int rc = DosOpen(run.DirectoryListPath, kAccessRead, share,
                   run.DirectoryList);
  if (rc != 0)
    throw FatalStop("cannot open the directory list", run.DirectoryListPath,
                    rc);
  run.DirectoryReader = TextReader{};
  run.DirectoryReader.file = &run.DirectoryList;
  CheckStep(run);

  rc = DosCreate("MORV-DBB.LOG", kSharePlain, run.RunLog);
  if (rc != 0) throw FatalStop("cannot create the run log", "MORV-DBB.LOG", rc);
  CheckStep(run);
}

}  // namespace morv
