// The host files of the extended catalogue and their records: the write
// batch of a run and the lookups of an update run.
#include "catalogue/extended/catalogue_state.h"
#include "dos/base/cp437.h"

namespace morv {
namespace {

using extended::StatementUse;

// Rows FilesUnder reads at a time.
constexpr std::int64_t kPageRows = 256;

// The least byte string above every string that begins with prefix; false
// when there is none (an empty prefix, or one of FFh bytes only).
bool PrefixEnd(std::string_view prefix, std::string& end) {
  // FFh bytes at the end cannot be raised, so they go first and the last byte left is raised by
  // one: 61h 62h FFh becomes 61h 63h, above everything that begins with 61h 62h FFh.
  end.assign(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  if (end.empty()) return false;
  end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return true;
}

// An empty key passes, since a record may have none. A CRC of 1A2B3C4D takes a key of those eight
// characters and four more bytes.
Status CheckRecord(const std::string& file, const RecordEntry& record) {
  if (record.crc.size() != 8) {
    return Status::InvalidArgument(file + ": a CRC text is 8 characters");
  }
  if (!record.key.empty() &&
      (record.key.size() != 12 || record.key.compare(0, 8, record.crc) != 0)) {
    return Status::InvalidArgument(file + ": a key is 12 bytes beginning with its CRC");
  }
  return Status::OK();
}

Status VisitPage(const std::vector<FileInfo>& page, const FileVisitor& visit) {
  for (const FileInfo& info : page) MORV_RETURN_IF_ERROR(visit(info));
  return Status::OK();
}

std::string Numbered(std::string_view text, std::int64_t number) {
  return std::string(text) + " " + std::to_string(number);
}

}  // namespace

// Columns are read by position, so the numbers must follow the order of MORV_FILE_COLUMNS. On an
// unknown kind or outcome info stays partly filled.
Status ExtendedCatalogue::State::ReadFile(const StatementUse& row, FileInfo& info) const {
  info.id = row.ColumnInt(0);
  info.host_path = row.ColumnBytes(1);
  info.dos_path = row.ColumnBytes(2);
  info.size = row.ColumnInt(3);
  info.mtime_ns = row.ColumnInt(4);
  if (!ParseFileKind(row.ColumnBytes(5), info.kind) ||
      !ParseFileOutcome(row.ColumnBytes(6), info.outcome)) {
    return Status::Corruption(file, Numbered("unknown kind or outcome of file", info.id));
  }
  info.first_record = row.ColumnOptionalInt(7);
  info.last_record = row.ColumnOptionalInt(8);
  info.run_id = row.ColumnInt(9);
  info.live = row.ColumnInt(10) != 0;
  return Status::OK();
}

// Adds a pending, live row for the host path, or takes over its retired row under the old id. The
// record range of a reused row is cleared until FinishFile works it out.
Status ExtendedCatalogue::BeginFile(const FileFacts& facts, std::int64_t& file_id) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  if (s.run_id == 0) return Status::InvalidArgument(s.file + ": no run in progress");
  if (facts.host_path.empty() || facts.size < 0) {
    return Status::InvalidArgument(s.file + ": a file needs a host path and a size");
  }
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  extended::Statement* statement = nullptr;
  MORV_RETURN_IF_ERROR(s.Prepared(Sql::kUpsertFile, statement));
  StatementUse use(*statement);
  use.Blob(1, facts.host_path).Blob(2, facts.dos_path).Int(3, facts.size);
  use.Int(4, facts.mtime_ns).Text(5, FileKindText(facts.kind)).Int(6, s.run_id);
  int rc = use.Step();
  // No row back means that the upsert met a live row, which its WHERE files.live = 0 leaves alone.
  if (rc == SQLITE_DONE) {
    return Status::InvalidArgument(s.file + ": the file is live; retire it first");
  }
  if (rc == SQLITE_ROW) {
    file_id = use.ColumnInt(0);
    rc = use.Step();
  }
  return rc == SQLITE_DONE ? Status::OK() : s.Fail(rc, "cannot add the file");
}

// The insert selects its row only while the file is live, so an unknown or retired file shows as
// no change and becomes NotFound. The record is checked before BeginWrite, so a malformed one
// opens no batch.
Status ExtendedCatalogue::AddRecord(std::int64_t file_id, const RecordEntry& record) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  MORV_RETURN_IF_ERROR(CheckRecord(s.file, record));
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  std::int64_t changed = 0;
  auto bind = [&](StatementUse& use) {
    use.Int(1, record.record_number).Int(2, file_id);
    // The column takes NULL or exactly 12 bytes; an empty blob would break its CHECK.
    if (record.key.empty())
      use.Null(3);
    else
      use.Blob(3, record.key);
    use.Text(4, record.crc).Blob(5, record.full_name).Text(6, TextToUtf8(record.full_name));
    use.OptionalInt(7, record.uncompressed_size).OptionalInt(8, record.compressed_size);
    use.OptionalInt(9, record.method).Text(10, NestingText(record.nesting));
  };
  MORV_RETURN_IF_ERROR(
      s.Run(Sql::kAddRecord, Numbered("cannot add record", record.record_number), bind, &changed));
  if (changed == 0) return Status::NotFound(s.file, Numbered("no live file", file_id));
  return Status::OK();
}

// The range is worked out from the file's live records, so add them all first: live records 5, 6
// and 9 give 5 to 9, none gives NULL for both.
Status ExtendedCatalogue::FinishFile(std::int64_t file_id, FileOutcome outcome) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  // A file left incomplete (a run stopped while it was in hand) keeps the
  // records of its finished steps; the next run catalogues it again.
  if (outcome == FileOutcome::kPending) {
    return Status::InvalidArgument(s.file + ": a file cannot finish pending");
  }
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  std::int64_t changed = 0;
  MORV_RETURN_IF_ERROR(s.Run(
      Sql::kFinishFile, Numbered("cannot finish file", file_id),
      [&](StatementUse& use) { use.Int(1, file_id).Text(2, FileOutcomeText(outcome)); }, &changed));
  if (changed == 0) return Status::NotFound(s.file, Numbered("no live file", file_id));
  return Status::OK();
}

Status ExtendedCatalogue::LookUpFile(std::string_view host_path, FileInfo& info) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  bool found = false;
  // The path is bound as a blob because SQLite never holds a text equal to a blob, even of the
  // same bytes. With no live row info stays as it was.
  MORV_RETURN_IF_ERROR(s.Query(
      Sql::kLookUpFile, "cannot look up a file", [&](StatementUse& use) { use.Blob(1, host_path); },
      [&](const StatementUse& row) {
        found = true;
        return s.ReadFile(row, info);
      }));
  return found ? Status::OK() : Status::NotFound(s.file, "no live file of that host path");
}

Status ExtendedCatalogue::RetireFile(std::int64_t file_id, std::vector<RecordKey>& retired) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  const auto bind_id = [&](StatementUse& use) { use.Int(1, file_id); };
  const std::string what = Numbered("cannot retire file", file_id);
  std::int64_t changed = 0;
  MORV_RETURN_IF_ERROR(s.Run(Sql::kRetireFile, what, bind_id, &changed));
  if (changed == 0) return Status::NotFound(s.file, Numbered("no live file", file_id));
  retired.clear();
  // The keys must be read before kRetireRecords runs: the query picks live records only and would
  // then find none.
  MORV_RETURN_IF_ERROR(s.QueryKeys(Sql::kLiveRecordsOfFile, what, bind_id, retired));
  return s.Run(Sql::kRetireRecords, what, bind_id);
}

// The prefix is matched byte by byte, not by folder: A/B also takes in A/BC, so end it with a
// separator to list one folder. Each page is gathered before it is visited, so visit runs outside
// the query.
Status ExtendedCatalogue::FilesUnder(std::string_view prefix, const FileVisitor& visit) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  std::string end;
  const bool bounded = PrefixEnd(prefix, end);
  std::string from(prefix);  // the least host path of the next page
  const auto bind_page = [&](StatementUse& use) {
    use.Blob(1, from);
    if (bounded)
      use.Blob(2, end).Int(3, kPageRows);
    else
      use.Int(2, kPageRows);
  };
  const Sql query = bounded ? Sql::kFilesBetween : Sql::kFilesFrom;
  for (;;) {
    std::vector<FileInfo> page;
    MORV_RETURN_IF_ERROR(
        s.Query(query, "cannot list the files", bind_page,
                [&](const StatementUse& row) { return s.ReadFile(row, page.emplace_back()); }));
    MORV_RETURN_IF_ERROR(VisitPage(page, visit));
    // A short page is the last. With exactly 256 files the first page is full, and a second, empty
    // one ends the loop.
    if (static_cast<std::int64_t>(page.size()) < kPageRows) return Status::OK();
    // A path with a zero byte added is the least string above it, so the next page starts just
    // after, with no file repeated or passed over.
    from = page.back().host_path + '\0';
  }
}

}  // namespace morv
