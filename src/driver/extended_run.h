// The build run's side of the extended catalogue "MORV.DB": opened after
// the catalogue files (and repaired against them), one runs row per run,
// one files row per host file the run loop hands on, one records row per
// record the indexer writes, committed in batches, never per row. A full
// run writes them on a thread of its own (SerialWorker); every commit of
// the catalogue files waits for it (FinishCommit). An
// update run (option "--update") passes over files whose host path, size
// and modification time equal their row, retires the records of changed
// ones (their keys deleted from MORV.NDX) before cataloguing them anew,
// and retires the files of a listed directory that are gone. Every run on a
// catalogue that holds records is an update run, asked or not, so that no
// file is ever catalogued twice under one path.
//
// Every operation is a no-op while the database is not open (the unit
// tests of the run loop run without one).
#ifndef MORV_DRIVER_EXTENDED_RUN_H_
#define MORV_DRIVER_EXTENDED_RUN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/catalogue_files.h"
#include "catalogue/extended/extended_catalogue.h"
#include "catalogue/member_table.h"
#include "catalogue/run_counters.h"
#include "dos/base/serial_worker.h"
#include "dos/base/status.h"
#include "dos/fileutil/dir_listing.h"
#include "driver/index_agreement.h"
#include "driver/known_files.h"

namespace morv {

// The files an update run found, by what it did with them.
struct UpdateCounts {
  std::int64_t unchanged = 0, changed = 0, new_files = 0, gone = 0;
};

class ExtendedRun {
 public:
  // Opens (creating) the database at db_path beside the open catalogue,
  // repairs it against MORV.DAT, brings MORV.NDX in line with it when the
  // latest run did not finish, and begins this run with the option text.
  // A database that did not exist and cannot be created (a full disk) is
  // left out of a run that is no update run: it goes on without one and
  // close_error says so.
  Status Open(std::string_view db_path, CatalogueFiles& catalogue, bool update,
              std::string_view options);
  [[nodiscard]] bool is_open() const { return db_.is_open(); }
  [[nodiscard]] bool update() const { return update_; }
  // True when this run created the database file.
  [[nodiscard]] bool created() const { return created_; }
  [[nodiscard]] const UpdateCounts& counts() const { return counts_; }
  // The counts as the ending shows them.
  [[nodiscard]] std::string CountsLine() const;

  // Before the file at dos_path (extension ext) is dispatched: skip is true
  // when an update run passes over it unchanged. Otherwise its row is
  // begun (a changed file's records retired first).
  Status BeginFile(std::string_view dos_path, std::string_view ext, bool& skip);
  // The same, with the file's stamp as the caller just took it.
  Status BeginFile(std::string_view dos_path, std::string_view ext, const FileStamp& stamp,
                   bool& skip);
  // True when an update run will pass over the file of this stamp, stored
  // as dos_path, unchanged if it finds it so when it comes to it (the
  // read-ahead leaves such a file alone). Touches no database.
  // The stored path is dos_dir followed by name.
  [[nodiscard]] bool KnownUnchanged(const FileStamp& stamp, std::string_view dos_dir,
                                    std::string_view name) const;
  // After the file is done: its outcome from what the run noted.
  Status FinishFile();
  // Commit the rows added so far, in two halves around every commit of the
  // catalogue files, so that the database is never behind the records a
  // commit makes durable: BeginCommit (before the commit writes the files)
  // hands the rows and their commit to the writer, FinishCommit (before the
  // commit counts) waits for that commit, so that the writer commits while
  // the files are written. After a failure of the rows of a file or directory
  // (the writer's too) BeginCommit gives that failure, so that the
  // catalogue files never commit records whose rows are missing.
  // FinishCommit may be called from another thread than the run's, while
  // the run hands the writer further rows.
  Status BeginCommit();
  Status FinishCommit();
  // The commits from now on are the run's last: the writer leaves the copy
  // of its log into the database to the closing, which makes it anyway.
  void LastCommits() { last_commits_ = true; }
  // The indexer wrote a record for the current file.
  Status RecordWritten(std::int32_t number, std::string_view key, const MemberRow& row);
  // What the run met while the current file was in hand.
  void NoteRunLogLine(std::string_view line);
  void NoteTestFailed() { test_failed_ = true; }
  void NoteSelfExtracting() { kind_ = FileKind::kSfx; }
  // The current file holds an archive of format (FormatName: "arj", ...),
  // its files.kind.
  void NoteFormat(std::string_view format) {
    if (FileKind kind; ParseFileKind(format, kind)) kind_ = kind;
  }
  // After the files of a directory the run searched (DOS form, ending in
  // "\"): an update run retires the live files directly in it that this
  // run met nowhere. listed is false when the directory could not be read:
  // its files are not known to be gone, and stay.
  Status DirectoryDone(std::string_view dos_dir, bool listed = true);
  // After the whole tree of a directory listed with "--recursive": an
  // update run retires the live files below it that this run met nowhere
  // and whose path names nothing any more (a subdirectory deleted with its
  // files). Files of subdirectories the walk does not enter (symbolic
  // links, hidden ones) are there, and stay.
  Status TreeDone(std::string_view dos_dir);

  // The way the run ends, stored by Close.
  void SetOutcome(RunOutcome outcome) { outcome_ = outcome; }
  // F10 put the three files back: Close then undoes the run's rows too
  // (ExtendedCatalogue::UndoRun), leaving only its runs row, aborted.
  void UndoOnClose() { undo_ = true; }
  // Ends the run with the counters and closes the database. Errors are
  // kept in close_error (the catalogue files are already closed); the
  // ending shows it.
  void Close(const RunCounters& counters);
  [[nodiscard]] const Status& close_error() const { return close_error_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  Status OpenRows(std::string_view db_path, CatalogueFiles& catalogue, bool update,
                  std::string_view options);
  Status BeginFileRow(std::string_view dos_path, std::string_view ext, const FileStamp& stamp,
                      bool& skip);
  // An update run's live files as they were when it began, read in one
  // pass; each is met or gone once.
  Status LoadKnownFiles();
  void AddRecordRow(std::int32_t number, std::string_view key, const MemberRow& row);
  Status FinishFileRow();
  Status RetireGone(std::string_view dos_dir, bool listed);
  Status RetireVanished(std::string_view dos_dir);
  Status RetireFiles(const std::vector<std::int64_t>& ids);
  Status DropRowlessGone(const std::function<bool(const std::string&)>& gone);
  Status Named(Status status) const;
  // Named, and the first failure kept (an index error is the index's).
  Status Kept(Status status);
  Status Prepare(std::int64_t record_count);
  Status RetireAndDelete(std::int64_t file_id);
  Status DropRowlessOf(const std::string& dos_path, bool& had);
  Status UpdateDecision(std::string_view dos_path, const FileStamp& stamp, bool& skip);
  // The decision about a file met before in this run (or found gone
  // before), from its row as the writer left it.
  Status LookedUpDecision(std::string_view dos_path, const FileStamp& stamp, bool met_before,
                          bool had_rowless, bool& skip);
  // LookUpFile once the writer has done every job handed to it.
  Status LookUpSettled(const std::string& host_path, FileInfo& info);
  Status CommitSoon();
  Status CommitSoonIfHanded();
  Status CommitBatch();
  Status CheckpointAndBegin();
  // Hands the records rows of the file in hand held since its last add to
  // the writer.
  Status AddPendingRecords();
  // On the writer: the file's row begun (or renewed), and ended.
  Status StartFile(const FileFacts& facts, bool renew_live);
  Status EndFile(FileOutcome outcome, FileKind kind, const std::string& renew_host);
  // Runs job on the writer thread, or at once before the database is open:
  // jobs are held on the run's thread and handed to the writer many at a
  // time (HandOver, which starts the writer with the first), so that it
  // wakes once for many files, not once a job. Settle hands over what is
  // held and waits for every job. All return the first failure of a job.
  Status Do(SerialWorker::Job job);
  Status HandOver();
  // A new, empty block_.
  void NewBlock();
  Status Settle();

  ExtendedCatalogue db_;
  CatalogueFiles* catalogue_ = nullptr;
  std::string path_;
  bool update_ = false;
  bool created_ = false;
  std::int64_t run_id_ = 0;
  std::int64_t records_before_ = 0;  // MORV.DAT's records when the run began
  bool undo_ = false;
  RunOutcome outcome_ = RunOutcome::kFinished;
  Status close_error_;
  // The first failure of a file's or directory's rows: no commit of the
  // catalogue files follows it, since its records may lack their rows.
  Status failure_;
  UpdateCounts counts_;
  RowlessRecords rowless_;
  // An update run's live files as they were when it began.
  KnownFiles known_;
  // The live files directly in host_dir the run did not meet.
  void KnownGone(const std::string& host_dir, std::vector<std::int64_t>& gone);
  // The writer thread (null before the database is open). The database,
  // file_id_ and the counters since the last commit are its own while it
  // runs; the other members are the run thread's.
  std::unique_ptr<SerialWorker> worker_;
  std::uint64_t commit_job_ = 0;  // the writer's job of the last BeginCommit
  bool last_commits_ = false;
  bool writer_wanted_ = false;  // the database is open: HandOver starts the writer
  // A file's rows were handed to the writer since the last BeginCommit.
  bool rows_handed_ = false;
  // Jobs not yet handed to the writer, in order, and the records rows
  // among them.
  std::vector<SerialWorker::Job> held_;
  std::size_t held_records_ = 0;
  // The file in hand.
  bool in_file_ = false;
  std::int64_t file_id_ = 0;
  bool renewed_ = false;  // its live row was renewed: it has older records
  RecordRange added_;     // the records it added in this run
  std::string dos_path_;
  FileKind kind_ = FileKind::kPlain;
  FileKind begun_kind_ = FileKind::kPlain;  // the kind its row was begun with
  bool test_failed_ = false, damaged_ = false, unreadable_ = false;
  // Records rows gathered on the run's thread, of the files in hand since
  // the last hand-over: their numbers and sizes, their texts in one
  // buffer, so that a row costs the run no allocation of its own. The
  // jobs that add them share the block; a new one begins at each
  // hand-over, so the writer's block never changes while it reads it.
  struct RowBlock {
    struct Row {
      std::int64_t number = 0;
      std::size_t at = 0;  // in text: key (0 or 12 bytes), CRC (8), name, nesting
      std::uint32_t key_size = 0, name_size = 0, nesting_size = 0;
      std::optional<std::int64_t> uncompressed_size, compressed_size, method;
    };
    std::vector<Row> rows;
    std::string text;
    // Rows from to to (not included) as the database takes them; valid
    // while the block is not changed.
    void Refs(std::size_t from, std::size_t to, std::vector<RecordRef>& out) const;
  };
  std::shared_ptr<RowBlock> block_;
  std::size_t block_from_ = 0;  // the first row of block_ not yet handed to a job
  // The host paths of the files this run met (an update run's) that are
  // not known_'s met ones: a file met anywhere in the run is not gone,
  // even where a directory is listed again.
  std::unordered_set<std::string> met_elsewhere_;
  [[nodiscard]] bool Met(const std::string& host_path) const;
  // Since the last commit.
  std::int64_t files_pending_ = 0, records_pending_ = 0;
};

}  // namespace morv

#endif  // MORV_DRIVER_EXTENDED_RUN_H_
