// The open catalogue of a build run: the index "MORV.NDX" (a BtreeIndex
// owning its work area), the record file "MORV.DAT" and the path store
// "MORV.PTH" with the lengths the run keeps for them, and the generator of
// the key suffixes. The driver opens the files; the indexer writes them;
// Close (or the destructor) closes them.
//
// A run reads the committed index through a read-only view of the file
// (a mapping: no system call a node), mapped anew when a commit grows the
// file beyond what it reserves. Nothing but this run writes the files while
// it holds them (the record file's lock and the journal keep other runs
// out), so the view never shows a byte the run does not know of.
//
// Two ways of writing. Opened with OpenIndex and the files alone, every
// row is written at once (paths, record, nodes, header), as the tests of
// the row-by-row order and a switch of the run need. After StartRun, rows
// are held in memory (paths, records, and the changed nodes in the node
// cache) and written together by Commit: the indexer commits at a step
// boundary once the commit interval has passed since the last commit
// ended (CommitIfDue), and the endings commit before the files close. A commit
// writes the paths, then the records, then the new nodes, the header and
// the nodes rewritten in place; before it touches the files, the rollback
// journal "MORV.JNL" holds what it overwrites (journal.h), so that a commit
// is whole or not there at all. The files end byte for byte as writing
// every row at once would leave them.
//
// A commit's end (the three files flushed to the disk, the end hook, the
// journal's mark that lets it go) waits for the device. CommitIfDue hands
// it to a thread of its own and returns once the files are written: their
// reads already see the commit, and the next commit, Commit, UndoRun and
// Close wait for that end first. An end that failed is reported by the
// next of them, which takes the commit back.
#ifndef MORV_CATALOGUE_CATALOGUE_FILES_H_
#define MORV_CATALOGUE_CATALOGUE_FILES_H_

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalogue/btree/btree.h"
#include "catalogue/btree/node_cache.h"
#include "catalogue/journal.h"
#include "dos/base/serial_worker.h"
#include "dos/base/status.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// One appended-to catalogue file and the length the run keeps for it: the
// length as of its last whole write (with the bytes held for the next
// commit), so that no row asks the system.
struct CatalogueFile {
  std::string Path;
  DosFile File;
  std::uint64_t Length = 0;
  // Held for the next commit (after StartRun): the bytes after Committed,
  // the length of the file as of the last commit.
  std::string Pending;
  std::uint64_t Committed = 0;
  bool Deferred = false;

  // Writes n bytes at Length (or holds them when deferred); 0 or the DOS
  // code. Length grows by n on success.
  int Append(const void* bytes, std::size_t n);
};

// How a run writes its catalogue.
struct CommitOptions {
  // Each commit's end (the journal's done mark) flushed to the disk too
  // (see the README's note on durability).
  bool Durable = false;
  // Every row written at once, no journal (the way the tests compare with).
  bool WriteThrough = false;
  // Nothing written at all (the benchmark's floor). The catalogue files
  // keep their bytes of before the run; the nodes the run changes stay in
  // the node cache (they cannot be read back from the file), so the cache
  // grows with them.
  bool WritesOff = false;
  // The bound of the node cache's clean nodes in bytes (kept only when the
  // index is read without a view); 0: the default.
  std::size_t CacheBytes = 0;
  // The index read with system calls instead of through a read-only view
  // of it (file_view.h), as where no view can be had: for the tests.
  bool NoView = false;
  // The least time from the end of one commit to the next (0: a commit at
  // every step boundary), stretched to WorkPerCommit times as long as the
  // last commit took (see CommitEnded).
  std::chrono::milliseconds Interval{100};
  int WorkPerCommit = 4;
  // The clock of the intervals; empty: std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> Clock;
};

class CatalogueFiles {
 public:
  CatalogueFiles() = default;
  CatalogueFiles(const CatalogueFiles&) = delete;
  CatalogueFiles& operator=(const CatalogueFiles&) = delete;
  ~CatalogueFiles() { Close(); }

  // Opens or creates the index at path (BtreeOpen with the catalogue's key
  // length, order and height factor). Its code; after
  // kBtreeHeaderWriteFailed the created file is closed again.
  // index_created() tells afterwards whether this call created it.
  std::int16_t OpenIndex(const std::string& path);
  // Before OpenIndex of a build run: puts the catalogue back to its last
  // commit when a run that did not end left its journal (journal.h), and
  // refuses catalogue files that are symbolic links. An index shorter than
  // its header beside an empty (or missing) record file and path store,
  // what a first run stopped before its first commit leaves, is deleted so
  // that OpenIndex makes the catalogue anew; a missing or short index beside
  // records or paths is refused as a Corruption naming the index.
  Status Prepare(const std::string& index_path, const std::string& record_path,
                 const std::string& path_store_path);
  // Opens the record file or the path store for the run: never through a
  // symbolic link; created (exclusively) only when missing while the index
  // holds no key. DosCode of the failure, or a Corruption naming the file.
  Status OpenAppendFile(const std::string& path, int share, CatalogueFile& file);
  // After the three files are open: refuses a catalogue whose files
  // disagree (a record file that is not whole records, a last record whose
  // path lies outside the path store, a key naming a record the record
  // file does not hold), then, unless options.WriteThrough, starts holding rows for
  // commits: the journal is created and the node cache attached.
  Status StartRun(const CommitOptions& options);

  // Commit when the interval (CommitOptions) has passed since the end of
  // the last one; the commit's end goes on behind the run (see above).
  // An error of the end of the last commit is returned here first.
  Status CommitIfDue();
  // Writes what is held, as one commit, and returns once it has ended.
  // After a failed commit (this one, or the end of one CommitIfDue made)
  // the files are put back to the last commit, nothing more is written,
  // and the status names the file.
  Status Commit();
  // Drops what is held since the last commit and writes nothing more (an
  // index change that failed half-way is never committed).
  void DropHeld();
  // F10: drops what is held, puts the three files back to their state at
  // the start of the run (or deletes them when this run created the
  // catalogue), closes everything. *deleted: the files were deleted.
  Status UndoRun(bool* deleted);
  // Commits what is held (unless a commit failed), closes the index and
  // both files and deletes the journal. A write that failed part-way (a
  // full disk) left a cut record or path beyond the kept length; it is
  // taken off first, so that the record file stays a whole number of
  // records. Safe to call more than once.
  void Close();
  // True when the files were opened by this object for a run (StartRun).
  [[nodiscard]] bool run_started() const { return started_; }
  [[nodiscard]] bool index_created() const { return index_created_; }
  // Commits done, for tests and the benchmark.
  [[nodiscard]] long commits() const { return commits_; }
  // CRCs whose 1001 suffixes the index was found to hold in this run: a
  // further copy gets no key, and the walk over its keys that found so is
  // not repeated for every such copy. A key deleted from the index may free
  // a suffix, so whoever deletes keys forgets them all.
  [[nodiscard]] bool KnownFull(const std::string& crc) const { return full_crcs_.count(crc) != 0; }
  void NoteFull(const std::string& crc) { full_crcs_.insert(crc); }
  void ForgetFullCrcs() { full_crcs_.clear(); }
  // Called before a commit writes anything: begins to write what must be on
  // disk before the commit's records count (the run's rows of the extended
  // catalogue). A failure fails the commit, which then writes nothing.
  void SetBeforeCommit(std::function<Status()> before) { before_commit_ = std::move(before); }
  // Called once a commit has written and flushed the three files, before
  // the journal lets it go: waits until what the first hook began is on
  // disk, which so is written while the files are. A failure fails the
  // commit, which the journal then takes back.
  void SetBeforeCommitEnd(std::function<Status()> before) {
    before_commit_end_ = std::move(before);
  }

  BtreeIndex Index;
  CatalogueFile RecordFile;
  CatalogueFile PathStore;
  // The key-suffix generator, seeded at start-up.
  std::mt19937_64 Random;

 private:
  Status CheckAgreement();
  Status SettleIndexStart(const std::string& index_path, const std::string& record_path,
                          const std::string& path_store_path);
  Status GreatestRecordNamed(std::uint64_t* greatest, NodeCache* warm);
  // dirty: the cache's changed nodes, in position order (TakeDirty).
  Status WriteCommit(const std::vector<NodeCache::DirtyNode>& dirty);
  Status EndWrittenCommit();
  Status AwaitFlush();
  Status TakeBack(Status failure);
  Status RunCommit(bool in_background);
  Status WriteNodes(const std::vector<NodeCache::DirtyNode>& dirty);
  Status FailCommit(Status failure);
  void CloseFiles();
  CatalogueState CommittedState() const;
  Status CommitHeld(bool in_background);
  void KeepViewOver(std::uint64_t length);
  [[nodiscard]] std::chrono::steady_clock::time_point Now() const;
  void CommitEnded(std::chrono::steady_clock::duration took);

  CommitOptions options_;
  bool started_ = false;
  bool deferred_ = false;
  bool failed_ = false;
  bool index_created_ = false;
  long commits_ = 0;
  std::string index_path_;
  CatalogueFile IndexFile_;  // a second handle: commits write through it
  std::unique_ptr<NodeCache> cache_;
  // The index file mapped for reading, which the cache reads the committed
  // nodes from (unset: the cache reads them with system calls).
  FileView index_view_;
  Journal journal_;
  std::array<unsigned char, 16> committed_header_{};
  std::chrono::steady_clock::time_point last_commit_;  // when the last one ended
  std::chrono::steady_clock::duration due_after_{};    // the next is due after this
  std::function<Status()> before_commit_;
  std::function<Status()> before_commit_end_;
  // The end of the last commit, handed to its own thread by CommitIfDue.
  // The files, the journal and the end hook are the flusher's from then
  // until AwaitFlush; flushing_ is true in between.
  std::unique_ptr<SerialWorker> flusher_;  // made by Flusher()
  SerialWorker& Flusher();
  bool flushing_ = false;
  CatalogueState ended_before_;  // the commit before the one ending
  bool journal_failed_ = false;  // the end failed at the journal's mark
  std::unordered_set<std::string> full_crcs_;
  std::vector<WriteSlice> run_buffer_;  // adjacent nodes a commit writes at once; kept
};

// A number x with 0 <= x < 1 from a generator (53 random bits).
double RunRandom(std::mt19937_64& generator);

}  // namespace morv

#endif  // MORV_CATALOGUE_CATALOGUE_FILES_H_
