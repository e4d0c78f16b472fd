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
  Status status = [&] {
    const auto bind_count = [&](extended::StatementUse& use) { use.Int(1, record_count); };
    const char* what = "cannot repair the extended catalogue";
    {
      extended::Statement* statement = nullptr;
      MORV_RETURN_IF_ERROR(s.Prepared(Sql::kRecordsAbove, statement));
      extended::StatementUse use(*statement);
      bind_count(use);
      int rc;
      while ((rc = use.Step()) == SQLITE_ROW) {
        report.removed.push_back({use.ColumnInt(0), use.ColumnBytes(1)});
      }
      if (rc != SQLITE_DONE) return s.Fail(rc, what);
    }
    MORV_RETURN_IF_ERROR(s.Run(Sql::kDeleteRecordsAbove, what, bind_count));
    MORV_RETURN_IF_ERROR(s.Run(Sql::kMarkIncompleteFiles, what, bind_count, &report.files_marked));
    MORV_RETURN_IF_ERROR(s.Run(Sql::kClipRetiredFiles, what, bind_count));
    MORV_RETURN_IF_ERROR(s.Run(Sql::kInterruptRuns, what, [](extended::StatementUse&) {},
                               &report.runs_interrupted));
    return s.Commit();
  }();
  if (!status.ok()) s.Rollback();
  return status;
}

}  // namespace morv
