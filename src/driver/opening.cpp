#include "driver/opening.h"

#include <algorithm>
#include <cstdlib>

#include "driver/ending.h"

namespace morv {

namespace {

constexpr const char* kRunLogName = "MORV-DBB.LOG";
// The option word that flushes the end of every commit to the disk too.
constexpr const char* kDurableWord = "--DURABLE";
// Test and benchmark switches, read from the environment: every row
// written at once (the files are compared with a run that commits), and no
// catalogue writes at all (the benchmark's floor).
constexpr const char* kWriteThroughSwitch = "MORV_WRITE_EVERY_ROW";
constexpr const char* kWritesOffSwitch = "MORV_BENCH_NO_CATALOGUE_WRITES";

Status OpenCatalogueFile(const std::string& path, bool sharing, CatalogueFile& file,
                         CatalogueFiles& catalogue) {
  const int share = sharing ? kShareExclusive : kSharePlain;
  const Status s = catalogue.OpenAppendFile(path, share, file);
  if (s.Is(Status::Code::kIoError))
    return FatalFileError("cannot open the catalogue file", path, s.detail());
  return s;
}

bool Switched(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && *v != '0';
}

CommitOptions CommitOptionsOf(const RunConfig& config) {
  CommitOptions options;
  options.Durable = std::find(config.OptionWords.begin(), config.OptionWords.end(),
                              kDurableWord) != config.OptionWords.end();
  options.WriteThrough = Switched(kWriteThroughSwitch);
  options.WritesOff = Switched(kWritesOffSwitch);
  return options;
}

Status OpenCatalogue(RunRecord& run) {
  const RunConfig& config = run.Config;
  run.CatalogueReached = true;
  MORV_RETURN_IF_ERROR(run.Catalogue.Prepare(config.IndexPath, config.RecordFilePath,
                                             config.PathStorePath));
  const std::int16_t code = run.Catalogue.OpenIndex(config.IndexPath);
  if (code != kIndexOk) return Status::IndexError(code, config.IndexPath);
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(OpenCatalogueFile(config.RecordFilePath, config.SharingAvailable,
                                         run.Catalogue.RecordFile, run.Catalogue));
  MORV_RETURN_IF_ERROR(run.CheckStep());
  MORV_RETURN_IF_ERROR(OpenCatalogueFile(config.PathStorePath, config.SharingAvailable,
                                         run.Catalogue.PathStore, run.Catalogue));
  MORV_RETURN_IF_ERROR(run.Catalogue.StartRun(CommitOptionsOf(config)));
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

  rc = run.Log.Create(kRunLogName);
  if (rc != 0) return FatalFileError("cannot create the run log", kRunLogName, rc);
  return run.CheckStep();
}

}  // namespace morv
