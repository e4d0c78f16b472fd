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
  // Trailing FFh bytes cannot be raised, so they are dropped and the last byte left is raised by
  // one: "AB" gives "AC", and 41h FFh gives 42h. Every string beginning with the prefix then sorts
  // below end, when compared byte by byte.
  end.assign(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  if (end.empty()) return false;
  // The sum is made on the unsigned value; the loop above has left a byte below FFh here, so it
  // cannot wrap to 00h.
  end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return true;
}

// The values the schema's CHECKs ask of a records row (the connection
// leaves them to this; see PrepareSchema).
Status CheckRecord(const std::string& file, const RecordRef& record) {
  if (record.record_number < 1) {
    return Status::InvalidArgument(file + ": record numbers begin at 1");
  }
  if (record.crc.size() != 8) {
    return Status::InvalidArgument(file + ": a CRC text is 8 characters");
  }
  // An empty key passes, and BindRecord stores it as NULL. A key that is present must repeat the
  // row's CRC text in its first 8 bytes, which is why the CRC's length is checked first.
  if (!record.key.empty() &&
      (record.key.size() != 12 || record.key.compare(0, 8, record.crc) != 0)) {
    return Status::InvalidArgument(file + ": a key is 12 bytes beginning with its CRC");
  }
  return Status::OK();
}

bool IsAscii(std::string_view bytes) {
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Stops at the first status that is not OK and hands it back, so a visitor can end a listing
// early.
Status VisitPage(const std::vector<FileInfo>& page, const FileVisitor& visit) {
  for (const FileInfo& info : page) MORV_RETURN_IF_ERROR(visit(info));
  return Status::OK();
}

std::string Numbered(std::string_view text, std::int64_t number) {
  return std::string(text) + " " + std::to_string(number);
}

// Binds the parameters of one records row from first on; name_text is
// the row's name as text, which must outlive the use.
void BindRecord(StatementUse& use, int first, std::int64_t file_id, const RecordRef& record,
                std::string_view name_text) {
  // Ten parameters are bound, first to first + 9, in the order the insert statements name them. A
  // parameter added here changes the stride InsertRecords uses between rows, kRecordParameters.
  use.Int(first, record.record_number).Int(first + 1, file_id);
  if (record.key.empty())
    use.Null(first + 2);
  else
    use.BlobInPlace(first + 2, record.key);
  // The bytes are bound where they lie, so what the record refers to must stay unchanged until the
  // statement has been stepped.
  use.TextInPlace(first + 3, record.crc).BlobInPlace(first + 4, record.full_name);
  use.TextInPlace(first + 5, name_text);
  use.OptionalInt(first + 6, record.uncompressed_size);
  use.OptionalInt(first + 7, record.compressed_size);
  use.OptionalInt(first + 8, record.method).TextInPlace(first + 9, record.nesting_text);
}

}  // namespace

// Writes the rows in multi-row statements whose row counts are powers of two, then notes the
// record numbers as spans. It checks nothing and undoes nothing itself: AddRecordRefs checks the
// records beforehand and holds the savepoint around the call.
Status ExtendedCatalogue::State::InsertRecords(std::int64_t file_id,
                                               std::span<const RecordRef> records) {
  // A name of ASCII bytes is its own text; only the others are converted
  // (into converted, which holds them until the rows are in).
  std::vector<std::string_view> texts(records.size());
  std::vector<std::string> converted;
  // The views in texts point into these strings. Without the reserve a growing vector would move
  // them, and a short string, which keeps its bytes inside the object, would leave its view
  // dangling.
  converted.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (IsAscii(records[i].full_name)) {
      texts[i] = records[i].full_name;
    } else {
      texts[i] = converted.emplace_back(TextToUtf8(records[i].full_name));
    }
  }
  for (std::size_t i = 0; i < records.size();) {
    // The largest statement the rows left fill.
    int size = kRecordRowSizes - 1;
    while ((std::size_t{1} << size) > records.size() - i) --size;
    const int rows = 1 << size;
    extended::Statement* statement = nullptr;
    // The statement is picked by adding size to kAddRecord, so the enumerators for 1, 2, 4 and
    // more rows must stand next to each other in Sql, in that order.
    MORV_RETURN_IF_ERROR(
        Prepared(static_cast<Sql>(static_cast<int>(Sql::kAddRecord) + size), statement));
    StatementUse use(*statement);
    for (int row = 0; row < rows; ++row) {
      // SQLite numbers parameters from 1, hence the + 1: row 0 begins at 1, row 1 at
      // kRecordParameters + 1.
      BindRecord(use, row * kRecordParameters + 1, file_id, records[i + row], texts[i + row]);
    }
    const int rc = use.Step();
    // The number in the message is that of the statement's first row; the refused row may be a
    // later one of the same batch.
    if (rc != SQLITE_DONE) return Fail(rc, Numbered("cannot add record", records[i].record_number));
    i += static_cast<std::size_t>(rows);
  }
  // The rows' spans: one for each run of consecutive numbers.
  for (std::size_t i = 0; i < records.size();) {
    // Numbers 4, 5, 6, 9 give the spans 4 to 6 and 9 to 9. Only a step of exactly one continues a
    // run, so records given out of order make more and shorter spans.
    std::size_t end = i + 1;
    while (end < records.size() &&
           records[end].record_number == records[end - 1].record_number + 1) {
      ++end;
    }
    MORV_RETURN_IF_ERROR(
        AddSpan(file_id, records[i].record_number, records[end - 1].record_number));
    i = end;
  }
  return Status::OK();
}

// Tries to lengthen a span the file already has, and inserts a new one only when that changed no
// row. Both statements take the same three parameters, so one bind serves them.
Status ExtendedCatalogue::State::AddSpan(std::int64_t file_id, std::int64_t first,
                                         std::int64_t last) {
  const auto bind = [&](StatementUse& use) { use.Int(1, file_id).Int(2, first).Int(3, last); };
  const std::string what = Numbered("cannot add the span of record", first);
  std::int64_t changed = 0;
  MORV_RETURN_IF_ERROR(Run(Sql::kExtendSpan, what, bind, &changed));
  if (changed != 0) return Status::OK();
  return Run(Sql::kInsertSpan, what, bind);
}

// Columns are read by position, so each query whose rows come here must select these eleven in
// this order. On an unknown kind or outcome, info is left partly filled.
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

// Takes a host path that has no live row. A live one is refused and left as it is, and file_id is
// then not set.
Status ExtendedCatalogue::BeginFile(const FileFacts& facts, std::int64_t& file_id) {
  bool live = false;
  MORV_RETURN_IF_ERROR(UpsertFile(facts, file_id, live));
  if (live) return Status::InvalidArgument(state_->file + ": the file is live; retire it first");
  return Status::OK();
}

// Like BeginFile, but a live row of the host path is renewed under its own id instead of refused;
// renewed tells the caller which of the two happened.
Status ExtendedCatalogue::BeginOrRenewFile(const FileFacts& facts, std::int64_t& file_id,
                                           bool& renewed) {
  renewed = false;
  MORV_RETURN_IF_ERROR(UpsertFile(facts, file_id, renewed));
  if (!renewed) return Status::OK();
  State& s = *state_;
  // Zero marks that the query gave no row; it is tested below, before the id is used.
  file_id = 0;
  MORV_RETURN_IF_ERROR(s.Query(
      Sql::kLiveFileId, "cannot look up a file",
      [&](StatementUse& use) { use.Blob(1, facts.host_path); },
      [&](const StatementUse& row) {
        file_id = row.ColumnInt(0);
        return Status::OK();
      }));
  if (file_id == 0) return Status::NotFound(s.file, "no live file of that host path");
  return RenewFile(file_id, facts);
}

// Has three results: a new row, an existing row that is not live taken up again, or a live row
// left alone. In the last case live is true, the status is still OK and file_id is not set, so
// callers must look at live first.
Status ExtendedCatalogue::UpsertFile(const FileFacts& facts, std::int64_t& file_id, bool& live) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  live = false;
  if (s.run_id == 0) return Status::InvalidArgument(s.file + ": no run in progress");
  if (facts.host_path.empty() || facts.size < 0) {
    return Status::InvalidArgument(s.file + ": a file needs a host path and a size");
  }
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  // Most host paths have no row yet: a plain insert, cheaper than the
  // upsert with its returned row, which handles the others.
  extended::Statement* statement = nullptr;
  MORV_RETURN_IF_ERROR(s.Prepared(Sql::kInsertFile, statement));
  {
    StatementUse insert(*statement);
    insert.Blob(1, facts.host_path).Blob(2, facts.dos_path).Int(3, facts.size);
    insert.Int(4, facts.mtime_ns).Text(5, FileKindText(facts.kind)).Int(6, s.run_id);
    const int rc = insert.Step();
    if (rc == SQLITE_DONE) {
      // Read at once, since another insert on this connection would replace the value.
      file_id = sqlite3_last_insert_rowid(s.db);
      return Status::OK();
    }
    // Only a clash on a unique column goes on to the upsert. This is SQLite's extended result
    // code, so Step must report extended codes for the test to match.
    if (rc != SQLITE_CONSTRAINT_UNIQUE) return s.Fail(rc, "cannot add the file");
  }
  MORV_RETURN_IF_ERROR(s.Prepared(Sql::kUpsertFile, statement));
  StatementUse use(*statement);
  use.Blob(1, facts.host_path).Blob(2, facts.dos_path).Int(3, facts.size);
  use.Int(4, facts.mtime_ns).Text(5, FileKindText(facts.kind)).Int(6, s.run_id);
  // A returned row carries the id of the row written; being done without one means the upsert
  // changed nothing because the file is live.
  int rc = use.Step();
  if (rc == SQLITE_DONE) {
    live = true;  // a live row of the host path, left alone
    return Status::OK();
  }
  if (rc == SQLITE_ROW) {
    file_id = use.ColumnInt(0);
    // The id has been read by now, as this step leaves the row. It runs the statement to its end,
    // and anything but SQLITE_DONE is a failure.
    rc = use.Step();
  }
  return rc == SQLITE_DONE ? Status::OK() : s.Fail(rc, "cannot add the file");
}

Status ExtendedCatalogue::AddRecord(std::int64_t file_id, const RecordEntry& record) {
  return AddRecords(file_id, std::span<const RecordEntry>(&record, 1));
}

Status ExtendedCatalogue::AddRecords(std::int64_t file_id, std::span<const RecordEntry> records) {
  // Sized in full before the loop, so the texts stay in place while refs refers to them. Both
  // vectors, and the caller's records, last until AddRecordRefs returns.
  std::vector<std::string> nesting(records.size());
  std::vector<RecordRef> refs(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    const RecordEntry& r = records[i];
    nesting[i] = NestingText(r.nesting);
    refs[i] =
        RecordRef{r.record_number,   r.key,   r.crc, r.full_name, nesting[i], r.uncompressed_size,
                  r.compressed_size, r.method};
  }
  return AddRecordRefs(file_id, refs);
}

Status ExtendedCatalogue::AddRecordRefs(std::int64_t file_id, std::span<const RecordRef> records) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  // All records are checked before the write begins, so one bad record refuses the whole call with
  // nothing written.
  for (const RecordRef& record : records) MORV_RETURN_IF_ERROR(CheckRecord(s.file, record));
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  bool live = false;
  MORV_RETURN_IF_ERROR(s.Query(
      Sql::kFileIsLive, "cannot look up a file", [&](StatementUse& use) { use.Int(1, file_id); },
      [&](const StatementUse&) {
        live = true;
        return Status::OK();
      }));
  if (!live) return Status::NotFound(s.file, Numbered("no live file", file_id));
  // Comes after the lookup on purpose: an empty list still reports a file that is not live.
  if (records.empty()) return Status::OK();
  // A refused row leaves none of its statement's rows; so that a refusal
  // leaves none at all, nor a span without its rows, the rows go in under a
  // savepoint.
  MORV_RETURN_IF_ERROR(s.Savepoint());
  // The savepoint is ended on success and failure alike, told which it was, and the caller gets
  // the status of the insert.
  Status added = s.InsertRecords(file_id, records);
  s.EndSavepoint(added.ok());
  return added;
}

Status ExtendedCatalogue::FinishFile(std::int64_t file_id, FileOutcome outcome) {
  return EndFile(file_id, outcome, nullptr);
}

Status ExtendedCatalogue::FinishFile(std::int64_t file_id, FileOutcome outcome,
                                     const RecordRange& live) {
  return EndFile(file_id, outcome, &live);
}

// A null live leaves the record range to kFinishFile, which is given none. Otherwise the range is
// written: its two numbers when first is above 0, or NULL in both columns when it is not, so {0,
// 0} stands for no records.
Status ExtendedCatalogue::EndFile(std::int64_t file_id, FileOutcome outcome,
                                  const RecordRange* live) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  // A file left incomplete (a run stopped while it was in hand) keeps the
  // records of its finished steps; the next run catalogues it again.
  if (outcome == FileOutcome::kPending) {
    return Status::InvalidArgument(s.file + ": a file cannot finish pending");
  }
  if (live != nullptr && live->first > live->last) {
    return Status::InvalidArgument(s.file + ": a record range ends before it begins");
  }
  MORV_RETURN_IF_ERROR(s.BeginWrite());
  std::int64_t changed = 0;
  const auto bind = [&](StatementUse& use) {
    use.Int(1, file_id).Text(2, FileOutcomeText(outcome));
    // Parameters 3 and 4 belong to kFinishFileRange alone, so neither branch may run for the
    // statement without a range.
    if (live != nullptr && live->first > 0) {
      use.Int(3, live->first).Int(4, live->last);
    } else if (live != nullptr) {
      use.Null(3).Null(4);
    }
  };
  MORV_RETURN_IF_ERROR(s.Run(live != nullptr ? Sql::kFinishFileRange : Sql::kFinishFile,
                             Numbered("cannot finish file", file_id), bind, &changed));
  if (changed == 0) return Status::NotFound(s.file, Numbered("no live file", file_id));
  return Status::OK();
}

Status ExtendedCatalogue::LookUpFile(std::string_view host_path, FileInfo& info) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  bool found = false;
  MORV_RETURN_IF_ERROR(s.Query(
      Sql::kLookUpFile, "cannot look up a file", [&](StatementUse& use) { use.Blob(1, host_path); },
      [&](const StatementUse& row) {
        found = true;
        return s.ReadFile(row, info);
      }));
  return found ? Status::OK() : Status::NotFound(s.file, "no live file of that host path");
}

// Retires the file's row first, which also proves that it was live, then gathers the keys of its
// live records, then retires the records. The keys must be read before the last step, while the
// records still count as live. When the file is not found, retired keeps its old contents.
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
  MORV_RETURN_IF_ERROR(s.QueryKeys(Sql::kLiveRecordsOfFile, what, bind_id, retired));
  return s.Run(Sql::kRetireRecords, what, bind_id);
}

// Reads a page of rows in full, ends the query, and only then calls the visitor, so no listing
// statement is part-way through its rows while the visitor runs. Memory is bounded by one page.
Status ExtendedCatalogue::FilesUnder(std::string_view prefix, const FileVisitor& visit) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  std::string end;
  const bool bounded = PrefixEnd(prefix, end);
  std::string from(prefix);  // the least host path of the next page
  // Captures from by reference, so each pass binds the start set at the end of the pass before.
  // Without an upper bound the page size moves up to parameter 2.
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
    // A short page is the last one. With exactly 256 files, a second query runs, finds none and
    // ends here.
    if (static_cast<std::int64_t>(page.size()) < kPageRows) return Status::OK();
    // A path with a zero byte added is the least byte string above that path, so the next page
    // starts just past the last file, neither repeating nor skipping one.
    from = page.back().host_path + '\0';
  }
}

// Unlike FilesUnder, this calls the visitor while the statement stands on the row. The paths in
// stamp are views into that row and the stamp is reused, so a visitor must copy whatever it keeps.
Status ExtendedCatalogue::LiveFileStamps(const LiveStampVisitor& visit) {
  MORV_RETURN_IF_ERROR(CheckOpen());
  State& s = *state_;
  // Run once a run: not kept among the cached statements.
  extended::Statement statement;
  const int prepared = statement.Prepare(
      s.db, "SELECT id, host_path, dos_path, size, mtime_ns, outcome FROM files WHERE live = 1",
      false);
  if (prepared != SQLITE_OK) return s.Fail(prepared, "cannot list the files");
  StatementUse use(statement);
  int rc;
  LiveFileStamp stamp;
  while ((rc = use.Step()) == SQLITE_ROW) {
    stamp.id = use.ColumnInt(0);
    stamp.host_path = use.ColumnView(1);
    stamp.dos_path = use.ColumnView(2);
    stamp.size = use.ColumnInt(3);
    stamp.mtime_ns = use.ColumnInt(4);
    if (!ParseFileOutcome(use.ColumnView(5), stamp.outcome)) {
      return Status::Corruption(s.file, Numbered("unknown outcome of file", stamp.id));
    }
    MORV_RETURN_IF_ERROR(visit(stamp));
  }
  // The loop ends on any code other than a row, so the end of the list has to be told apart from a
  // failed step.
  return rc == SQLITE_DONE ? Status::OK() : s.Fail(rc, "cannot list the files");
}

}  // namespace morv
