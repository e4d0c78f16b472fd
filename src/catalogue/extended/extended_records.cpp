// The extended catalogue's records as a whole: the listing and extent the
// agreement with MORV.NDX works from, a file catalogued again by a run that
// is no update run, and the latest run's outcome.
#include "catalogue/extended/catalogue_state.h"

namespace morv {

using extended::StatementUse;

Status ExtendedCatalogue::RenewFile(std::int64_t file_id, const FileFacts& facts) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  if (s.run_id == 0) return Status::InvalidArgument(s.file + ": no run in progress");
  if (facts.size < 0) return Status::InvalidArgument(s.file + ": a file's size is never negative");
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  std::int64_t changed = 0;
  MORV_RETURN_IF_ERROR(s.Run(
      Sql::kRenewFile, "cannot renew a file",
      [&](StatementUse& use) {
        use.Int(1, file_id).Blob(2, facts.dos_path).Int(3, facts.size);
        use.Int(4, facts.mtime_ns).Text(5, FileKindText(facts.kind)).Int(6, s.run_id);
      },
      &changed));
  if (changed == 0) return Status::NotFound(s.file, "no live file " + std::to_string(file_id));
  return Status::OK();
}

Status ExtendedCatalogue::VisitRecords(const RecordVisitor& visit) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  return s.Query(
      Sql::kAllRecords, "cannot list the records", [](StatementUse&) {},
      [&](const StatementUse& row) {
        return visit({row.ColumnInt(0), row.ColumnBytes(1), row.ColumnInt(2) != 0});
      });
}

Status ExtendedCatalogue::RecordExtent(std::int64_t& lowest, std::int64_t& highest) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  lowest = highest = 0;
  return s.Query(
      Sql::kRecordExtent, "cannot count the records", [](StatementUse&) {},
      [&](const StatementUse& row) {
        lowest = row.ColumnInt(0);
        highest = row.ColumnInt(1);
        return Status::OK();
      });
}

Status ExtendedCatalogue::LatestRun(std::optional<RunOutcome>& outcome,
                                    std::optional<std::int64_t>& records_before) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  outcome.reset();
  records_before.reset();
  return s.Query(
      Sql::kLatestRun, "cannot read the runs", [](StatementUse&) {},
      [&](const StatementUse& row) {
        RunOutcome value = RunOutcome::kRunning;
        if (!ParseRunOutcome(row.ColumnBytes(0), value)) {
          return Status::Corruption(s.file, "unknown outcome of a run");
        }
        outcome = value;
        records_before = row.ColumnOptionalInt(1);
        return Status::OK();
      });
}

Status ExtendedCatalogue::RetireRecord(std::int64_t record_number) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  std::vector<std::int64_t> files;
  MORV_RETURN_IF_ERROR(s.Query(
      Sql::kRetireRecord, "cannot retire a record",
      [&](StatementUse& use) { use.Int(1, record_number); },
      [&](const StatementUse& row) {
        files.push_back(row.ColumnInt(0));
        return Status::OK();
      }));
  for (const std::int64_t file_id : files) {
    MORV_RETURN_IF_ERROR(s.Run(Sql::kRecomputeRange, "cannot retire a record",
                               [&](StatementUse& use) { use.Int(1, file_id); }));
  }
  return Status::OK();
}

}  // namespace morv
