#include "driver/opening.h"

#include "driver/ending.h"

namespace morv {

namespace {

Status OpenCatalogueFile(const std::string& path, bool sharing, CatalogueFile& file) {
  file.Path = path;
  const int share = sharing ? kShareExclusive : kSharePlain;
  int rc = DosOpenAlways(path, share, file.File);
  if (rc != 0) return FatalFileError("cannot open the catalogue file", path, rc);
  rc = DosLength(file.File, file.Length);
  if (rc != 0) return FatalFileError("cannot read the length of", path, rc);
  return Status::OK();
}

Status OpenCatalogue(RunRecord& run) {
  const RunConfig& config = run.Config;
  run.CatalogueReached = true;
  const std::int16_t code = run.Catalogue.OpenIndex(config.IndexPath);
  if (code != kIndexOk) return Status::IndexError(code, config.IndexPath);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(OpenCatalogueFile(config.RecordFilePath, config.SharingAvailable,
                                         run.Catalogue.RecordFile));
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(OpenCatalogueFile(config.PathStorePath, config.SharingAvailable,
                                         run.Catalogue.PathStore));
  return run.CheckStep();
}

}  // namespace

Status OpenRunFiles(RunRecord& run) {
  CreateMemberTable(run.Table);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(OpenCatalogue(run));

  const RunConfig& config = run.Config;
  const int share = config.SharingAvailable ? kShareDenyNone : kSharePlain;
  int rc = DosOpen(config.DirectoryListPath, kAccessRead, share, run.DirectoryList.File);
  if (rc != 0)
    return FatalFileError("cannot open the directory list", config.DirectoryListPath, rc);
  MORV_RETURN_IF_ERROR(run.CheckStep());

  rc = run.Log.Create(config.RunLogPath);
  if (rc == kErrAccessDenied && IsSymbolicLink(config.RunLogPath))
    return FatalFileError("cannot create the run log", config.RunLogName, rc,
                          ": a symbolic link, not followed");
  if (rc != 0) return FatalFileError("cannot create the run log", config.RunLogName, rc);
  return run.CheckStep();
}

}  // namespace morv
