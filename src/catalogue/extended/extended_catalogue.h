// The extended catalogue "MORV.DB": an SQLite database beside MORV.NDX,
// MORV.DAT and MORV.PTH that keeps, for every record written to MORV.DAT,
// the host file behind it and the member's full name and sizes, and one row
// per build run. Update runs use it to pass over unchanged files and to
// retire the records of changed and gone ones. Its tables are described in
// schema.cpp.
//
// Contract: every operation returns a Status (SqliteStatus in
// sqlite_statement.h says how SQLite's failures map). Writes collect in one
// transaction, begun by the first write after a commit, until Commit (or
// BeginRun, EndRun, Repair, Close) commits them all together; a reader on
// another connection sees none of them before that. An object destroyed without
// Close rolls back what was not committed, as a crash would. Values are
// always bound, never written into SQL text. Single-threaded: one object,
// one thread.
#ifndef MORV_CATALOGUE_EXTENDED_EXTENDED_CATALOGUE_H_
#define MORV_CATALOGUE_EXTENDED_EXTENDED_CATALOGUE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/base/status.h"

namespace morv {

// runs.outcome.
enum class RunOutcome { kRunning, kFinished, kAborted, kInterrupted, kFailed };
// files.kind: a ZIP archive, a self-extracting ZIP program, a file that
// holds no archive, or one that holds an archive of another format (the
// texts are the formats' names, FormatName).
enum class FileKind {
  kZip,
  kSfx,
  kPlain,
  kArj,
  kLzh,
  kRar,
  kRar5,
  kSevenZip,
  kArc,
  kZoo,
  kCab,
  kGzip,
  kTar
};
// files.outcome. kPending: begun, not finished; kIncomplete: set by Repair.
enum class FileOutcome {
  kPending,
  kCatalogued,
  kDamaged,
  kTestFailed,
  kUnreadable,
  kSkipped,
  kIncomplete
};

// The counters EndRun stores with a run.
struct RunTotals {
  std::int64_t files = 0, members = 0, pdupes = 0;
  std::int64_t unchanged = 0, changed = 0, new_files = 0, gone = 0;
};

// What BeginFile records about a host file.
struct FileFacts {
  std::string host_path;  // bytes as on disk; not empty
  std::string dos_path;   // the path as MORV.PTH stores it
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, ns since 1970 (UTC)
  FileKind kind = FileKind::kPlain;
};

// The lowest and highest number of a file's live records; first 0: none.
struct RecordRange {
  std::int64_t first = 0, last = 0;
};

// A row of files.
struct FileInfo {
  std::int64_t id = 0;
  std::string host_path, dos_path;
  std::int64_t size = 0, mtime_ns = 0;
  FileKind kind = FileKind::kPlain;
  FileOutcome outcome = FileOutcome::kPending;
  std::optional<std::int64_t> first_record, last_record;  // live records
  std::int64_t run_id = 0;
  bool live = true;
};

// One record written to MORV.DAT, as AddRecord stores it.
struct RecordEntry {
  std::int64_t record_number = 0;  // from 1
  std::string key;                 // the 12-byte MORV.NDX key; "" when it got none
  std::string crc;                 // 8 hexadecimal digits; the key's first 8 bytes
  std::string full_name;           // as stored, with folders
  std::optional<std::int64_t> uncompressed_size, compressed_size, method;
  // The names of the nested archives holding the member, outermost first;
  // empty for a member of the host file itself.
  std::vector<std::string> nesting;
};

// A record as AddRecordRefs stores it: the fields of RecordEntry, its
// texts borrowed (they outlive the call) and its chain of nested archives
// already as records.nesting holds it (NestingText; "" for none).
struct RecordRef {
  std::int64_t record_number = 0;
  std::string_view key, crc, full_name, nesting_text;
  std::optional<std::int64_t> uncompressed_size, compressed_size, method;
};

// RecordEntry::nesting as the records.nesting column holds it.
std::string NestingText(const std::vector<std::string>& nesting);

// A record of the database as the agreement with MORV.NDX needs it.
struct RecordState {
  std::int64_t record_number = 0;
  std::string key;  // "" when the record got none
  bool live = true;
};
using RecordVisitor = std::function<Status(const RecordState&)>;

// A record and its key ("" when it has none), for deleting it from MORV.NDX.
struct RecordKey {
  std::int64_t record_number = 0;
  std::string key;
  bool operator==(const RecordKey&) const = default;
};

// What Repair changed.
struct RepairReport {
  std::vector<RecordKey> removed;  // rows deleted, by record number
  std::int64_t files_marked = 0;   // live files made kIncomplete
  std::int64_t runs_interrupted = 0;
};

// What an update run compares of a live file, as LiveFileStamps hands it
// on: the paths are valid only during the visit.
struct LiveFileStamp {
  std::int64_t id = 0;
  std::string_view host_path, dos_path;
  std::int64_t size = 0, mtime_ns = 0;
  FileOutcome outcome = FileOutcome::kPending;
};
using LiveStampVisitor = std::function<Status(const LiveFileStamp&)>;

// Called for each file of a listing; a Status other than OK stops the
// listing and is its result. It may call any operation of the catalogue.
using FileVisitor = std::function<Status(const FileInfo&)>;

class ExtendedCatalogue {
 public:
  ExtendedCatalogue();
  ExtendedCatalogue(ExtendedCatalogue&&) noexcept;
  ExtendedCatalogue& operator=(ExtendedCatalogue&&) noexcept;
  ~ExtendedCatalogue();

  // Opens the database named by dos_path (a DOS-form path; HostPath maps
  // it), creating it with the current schema when it does not exist and
  // migrating one of an older schema. Corruption when the file is not an
  // extended catalogue or was made with a newer schema. On success what
  // catalogue held before is dropped as by its destructor.
  static Status Open(std::string_view dos_path, ExtendedCatalogue& catalogue);
  // Commits what is pending and closes the database; the object is closed
  // afterwards even when that fails.
  Status Close();
  [[nodiscard]] bool is_open() const;

  // After a crash, with MORV.DAT holding record_count records; call it
  // before BeginRun and before any write. In one transaction: deletes the
  // records rows numbered above record_count (reported in removed, with
  // their keys, which MORV.NDX may still hold); makes every live file whose
  // outcome is kPending or whose last_record exceeds record_count
  // kIncomplete, its range recomputed from its remaining live records;
  // clips the range of retired files to record_count (NULL when it lay
  // wholly above); makes every run still kRunning kInterrupted, ended left
  // NULL.
  Status Repair(std::int64_t record_count, RepairReport& report);

  // Adds a run (outcome kRunning, started now, records_before the records
  // MORV.DAT holds, when known), commits, and makes it the run BeginFile
  // records files under.
  Status BeginRun(std::string_view options, std::int64_t& run_id,
                  std::optional<std::int64_t> records_before = std::nullopt);
  // In the write transaction: drops the indexes no run reads, for a run
  // that fills a new database (keeping them up to date row by row costs
  // more than making them once). EndRun makes them again; so does the
  // next Open when the run never ends.
  Status DeferRunIndexes();
  // Stores the counters, the outcome (not kRunning) and the end time,
  // makes the indexes DeferRunIndexes dropped, and commits everything
  // pending.
  Status EndRun(std::int64_t run_id, const RunTotals& counters, RunOutcome outcome);

  // Records a host file about to be catalogued under the current run
  // (outcome kPending, no records). A retired row of the same host path is
  // reused (same id); a live one is an InvalidArgument: retire it first.
  Status BeginFile(const FileFacts& facts, std::int64_t& file_id);
  // BeginFile, or, when the host path has a live row, RenewFile of that
  // row (renewed true): one statement for a file not met before.
  Status BeginOrRenewFile(const FileFacts& facts, std::int64_t& file_id, bool& renewed);
  // A live file catalogued again by a run that is no update run: its facts
  // replaced, its outcome kPending, its run the current one; its live
  // records stay live beside the ones it gets now. NotFound: no such live
  // file.
  Status RenewFile(std::int64_t file_id, const FileFacts& facts);
  // Adds a record of a live file. InvalidArgument when the key is neither
  // empty nor 12 bytes beginning with the CRC, or the number is taken.
  Status AddRecord(std::int64_t file_id, const RecordEntry& record);
  // Adds the records of a live file as AddRecord does each, many rows to a
  // statement; none when one is refused.
  Status AddRecords(std::int64_t file_id, std::span<const RecordEntry> records);
  // The same for records whose texts the caller holds: nothing is copied.
  Status AddRecordRefs(std::int64_t file_id, std::span<const RecordRef> records);
  // Sets the outcome (not kPending; kIncomplete for a file a stopped run had
  // in hand) of a live file and its record range from its live records.
  // NotFound: no such live file.
  Status FinishFile(std::int64_t file_id, FileOutcome outcome);
  // The same where the caller knows the file's live records: live, or none
  // (first 0). Cheaper: the range is not looked up. For a file begun (not
  // renewed) in this run, its live records are those it added.
  Status FinishFile(std::int64_t file_id, FileOutcome outcome, const RecordRange& live);
  // Commits everything written since the last commit in one transaction.
  Status Commit();
  // Outside a transaction: copies what the log (WAL) holds of committed
  // transactions into the database file as far as no reader needs it, so
  // that the copy at Close is small. Inside one: nothing.
  Status Checkpoint();
  // Begins the write transaction now, as the next write would, so that the
  // lookups before that write share it instead of taking a read lock each.
  Status BeginBatch();

  // The live file of that host path; NotFound when there is none.
  Status LookUpFile(std::string_view host_path, FileInfo& info);
  // Marks the live file and its live records retired and returns those
  // records with their keys, by record number; the caller deletes the keys
  // from MORV.NDX. NotFound: no such live file.
  Status RetireFile(std::int64_t file_id, std::vector<RecordKey>& retired);
  // Visits every live file whose host path begins with prefix (bytes; a
  // directory with its trailing "/" also yields the files of its
  // subdirectories), in byte order of host path, reading a page of rows at
  // a time.
  Status FilesUnder(std::string_view prefix, const FileVisitor& visit);
  Status AllLiveFiles(const FileVisitor& visit) { return FilesUnder({}, visit); }
  // Visits every live file's stamp in one pass over the files table, in
  // no particular order, with one statement and no copy of a row.
  Status LiveFileStamps(const LiveStampVisitor& visit);

  // Visits every record row in order of record number.
  Status VisitRecords(const RecordVisitor& visit);
  // The lowest and highest record number that has a row (both 0 for
  // none); two index lookups, whatever the size.
  Status RecordExtent(std::int64_t& lowest, std::int64_t& highest);
  // The outcome of the latest run and the records MORV.DAT held when it
  // began; nullopt when there is no run (or it did not say).
  Status LatestRun(std::optional<RunOutcome>& outcome, std::optional<std::int64_t>& records_before);
  // Marks one live record retired (its key found lost and not to be had
  // back); the range of its file recomputed.
  Status RetireRecord(std::int64_t record_number);

  // From now on, notes (in this connection's temp schema, never in the
  // database) the state before of every files row changed or added and
  // every record retired, for UndoRun. Outside a transaction.
  Status KeepUndo();
  // F10: drops what is not committed, then in one transaction deletes the
  // records rows and spans above records_before, gives the records retired
  // since KeepUndo their live mark back, deletes the files rows added since
  // and puts the changed ones back as they were. The runs rows stay.
  Status UndoRun(std::int64_t records_before);

  // Transactions committed on this connection so far, by any operation.
  [[nodiscard]] std::int64_t commits() const;
  // The pages the log (WAL) held after the last commit on this connection,
  // those a Checkpoint since copied included (0 before the first commit,
  // and without WAL). From 16,384 pages a commit copies the log itself.
  [[nodiscard]] int LogPages() const;

 private:
  struct State;
  Status CheckOpen() const;
  // The upsert of BeginFile; live: the host path has a live row, left
  // alone (file_id unset).
  Status UpsertFile(const FileFacts& facts, std::int64_t& file_id, bool& live);
  Status EndFile(std::int64_t file_id, FileOutcome outcome, const RecordRange* live);
  std::unique_ptr<State> state_;
};

// Deletes the database named by dos_path with its journal files ("-wal",
// "-shm", "-journal"), as the abort deletes the catalogue files. Files that
// do not exist are no failure. Close the database first.
Status DeleteExtendedCatalogue(std::string_view dos_path);

// The texts the database stores for the enumerations.
std::string_view RunOutcomeText(RunOutcome outcome);
std::string_view FileKindText(FileKind kind);
// The kind whose text is text ("arj": the kind of an ARJ archive); false
// for a text no kind has.
bool ParseFileKind(std::string_view text, FileKind& kind);
std::string_view FileOutcomeText(FileOutcome outcome);

// IoError (kErrAccessDenied) naming the first of the database at dos_path
// and its side files ("-wal", "-shm", "-journal") that is a symbolic link;
// OK when none is. Open refuses the same.
Status RefuseExtendedLinks(std::string_view dos_path);

}  // namespace morv

#endif  // MORV_CATALOGUE_EXTENDED_EXTENDED_CATALOGUE_H_
