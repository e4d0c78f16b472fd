// Bringing the extended catalogue back in line with MORV.DAT after a run
// that ended without closing it.
#include "catalogue/extended/catalogue_state.h"

namespace morv {

Status ExtendedCatalogue::Repair(std::int64_t record_count, RepairReport& report) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  if (record_count < 0) return Status::InvalidArgument(s.file + ": a negative record count");
  if (s.run_id != 0 || !sqlite3_get_autocommit(s.db)) {
    return Status::InvalidArgument(s.file + ": repair comes before any write");
  }
  report = RepairReport();
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  const auto bind_count = [&](extended::StatementUse& use) { use.Int(1, record_count); };
  const auto no_parameters = [](extended::StatementUse&) {};
  const char* what = "cannot repair the extended catalogue";
  Status status = s.QueryKeys(Sql::kRecordsAbove, what, bind_count, report.removed);
  if (status.ok()) status = s.Run(Sql::kDeleteRecordsAbove, what, bind_count);
  if (status.ok()) status = s.Run(Sql::kDeleteSpansAbove, what, bind_count);
  if (status.ok()) status = s.Run(Sql::kClipSpans, what, bind_count);
  if (status.ok()) {
    status = s.Run(Sql::kMarkIncompleteFiles, what, bind_count, &report.files_marked);
  }
  if (status.ok()) status = s.Run(Sql::kClipRetiredFiles, what, bind_count);
  if (status.ok()) {
    status = s.Run(Sql::kInterruptRuns, what, no_parameters, &report.runs_interrupted);
  }
  if (status.ok()) status = s.Commit();
  if (!status.ok()) s.Rollback();
  return status;
}

}  // namespace morv
