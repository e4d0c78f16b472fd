// The rollback journal "MORV.JNL" of a catalogue, beside "MORV.NDX". A build
// run creates it at its opening, holds it locked (exclusive) for the whole
// run and deletes it at its end. Before a commit touches the three files,
// the journal holds what the commit will overwrite; an open that finds a
// journal no run holds, marked as under way, puts the files back from it.
//
// Format (integers little-endian):
//    0  8  "MORVJNL1"
//    8  4  state: 0 nothing to restore; 1 a commit is under way; 2 the undo
//          of a run (F10) is under way. 1 and 2 restore the same way.
//   12  4  node size of the index
//   16  8  the index length to restore      24  8  the record file length
//   32  8  the path store length            40 16  the index header bytes
//   56  8  offset of the first node image   64  4  number of node images
//   68  4  CRC-32 of the node images
//   72  8  commit sequence: one more at the start of every commit and undo
//   80  4  CRC-32 of bytes 0 to 79
//   84     node images, each a 4-byte position and node-size bytes
// A header whose CRC does not match, or whose images do not match theirs
// (a commit cut by a power failure before the journal reached the disk,
// when the files were not yet touched), is state 0.
//
// A reader beside a build sees only committed data: the files change only
// while the header says a commit is under way, so a reader that finds the
// same sequence, with nothing under way, before and after it reads has
// read one committed state (JournalMark).
//
// Readers beside commits: the gate. The marks alone make a long read (a
// walk over every key, a check) start again at every commit it overlaps,
// which beside a busy run is nearly every time. So the files are also
// guarded by a lock: a commit holds the gate exclusively while it writes
// the three files (so do the undo of a run and the rollback of a failed
// commit while they put the files back), and a reader holds it shared
// while it reads one piece: a lookup, or the lookups of up to 256 lines
// of a list read together; up to 512 keys of a walk, which
// then lets the gate go and, on taking it again, reopens the index and
// goes on after the last key it gave; a whole check. A reader takes it
// whether or not a journal is there: a run may start, and commit, while
// the reader is in the middle of its piece. On the run's side, no byte of
// the three files changes (no write, extension or truncation; a dirty node
// is never written on its way out of the node cache) but in the exclusive
// gate. A reader so never sees half a commit, never misses a key that was
// there when it began and is still there, and waits at most for the writes of one commit (5 to 30
// ms, a few hundred over a very large index) plus the pieces other readers
// are in. The gate is two bytes far beyond the end of MORV.NDX (see
// CatalogueGate), locked on each side's own handle of the index; runs that
// write every row at once (a test switch) and other programs do not take
// it, and the marks remain for them.
//
// The images lie in two regions: from 84, the start-of-run bytes of every
// node of the index as it was at the start of the run that the run's
// commits have changed (for F10); after them, the images of the commit
// under way that are not start-of-run images (nodes changed by an earlier
// commit of the run). A commit's images are the new start-of-run images it
// adds followed by those, one contiguous range.
#ifndef MORV_CATALOGUE_JOURNAL_H_
#define MORV_CATALOGUE_JOURNAL_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dos/base/status.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// The state the files are put back to: their lengths and the index header.
struct CatalogueState {
  std::uint64_t IndexLength = 0, RecordLength = 0, PathLength = 0;
  std::array<unsigned char, 16> Header{};
};

// One node's old bytes.
struct NodeImage {
  std::uint32_t Position = 0;
  std::string_view Bytes;  // node size bytes
};

// The three open catalogue files a restore writes.
struct CatalogueHandles {
  DosFile* Index = nullptr;
  DosFile* Records = nullptr;
  DosFile* Paths = nullptr;
};

// "MORV.JNL" beside the index: index_path with its last 3 characters
// ("NDX") replaced.
std::string JournalPathFor(const std::string& index_path);

class Journal {
 public:
  // Creates the journal (never through a symbolic link, never over an
  // existing file) and locks it for the run. durable: the end of each
  // commit is flushed to the disk too.
  Status Create(const std::string& path, int node_size, const CatalogueState& run_start,
                bool durable);
  [[nodiscard]] bool is_open() const { return file_.fd >= 0; }
  [[nodiscard]] const CatalogueState& run_start() const { return run_start_; }

  // Before a commit: writes the old images of the nodes the commit
  // overwrites (old_images: position and committed bytes), notes those that
  // are start-of-run bytes for the run, and marks the commit under way with
  // before as the state to restore; flushed to the disk.
  Status BeginCommit(const CatalogueState& before, const std::vector<NodeImage>& old_images);
  // True from a BeginCommit that succeeded (the images and the header that
  // marks the commit under way are flushed) until the commit's end or its
  // rollback: the only time the three files may be written.
  [[nodiscard]] bool commit_ready() const { return commit_ready_; }
  // The commit is whole: nothing to restore.
  Status EndCommit();
  // F10: marks the undo of the whole run under way (the start-of-run state
  // and images), flushed, then restores the files from it and marks it done.
  Status UndoRun(const CatalogueHandles& files);
  // Restores the files from the commit under way (after a failed commit).
  Status RollBack(const CatalogueHandles& files);
  // Closes the journal and deletes it, unless a commit or undo under way
  // was not finished or rolled back: the next open restores from it then.
  void Remove();

 private:
  Status WriteHeader(int state, const CatalogueState& target, std::uint64_t offset,
                     std::uint32_t count, std::uint32_t images_crc);

  std::string path_;
  DosFile file_;
  int node_size_ = 0;
  bool durable_ = false;
  bool hot_ = false;           // the header says a commit or undo is under way
  bool commit_ready_ = false;  // see commit_ready()
  CatalogueState run_start_;
  std::uint64_t run_end_ = 0;  // end of the start-of-run images
  std::uint32_t run_count_ = 0;
  std::uint32_t run_crc_ = 0;
  std::uint64_t sequence_ = 0;
  std::unordered_set<std::uint32_t> run_saved_;
  // A commit's images as the pieces of one gathered write: each image's
  // encoded position, then its bytes where the caller holds them. Kept
  // from commit to commit to reuse their memory.
  std::vector<std::array<unsigned char, 4>> positions_;
  std::vector<WriteSlice> slices_;
};

// What a reader sees of the journal: whether there is one, and its state
// and sequence. Two equal marks with nothing under way enclose a read of
// one committed state.
struct JournalMark {
  bool Present = false;
  bool UnderWay = false;
  std::uint64_t Sequence = 0;
  bool operator==(const JournalMark&) const = default;
};

// The journal's mark as it is now (no journal: not present). A header that
// cannot be read whole counts as under way.
JournalMark ReadJournalMark(const std::string& index_path);
// The mark once no commit is under way, waiting up to about a second for
// one to end; then the last mark read.
JournalMark WaitForCommittedState(const std::string& index_path);

// The gate of a catalogue, taken on an open handle of its index: exclusive
// for a commit (the handle opened for writing), shared for a reader. Two
// bytes are locked (DosLockByte): the turnstile, then the gate. A commit
// takes the turnstile exclusively and then the gate; a reader takes the
// turnstile shared, then the gate, and lets the turnstile go at once. A
// commit that waits for the readers in the gate so holds back new ones and
// is never starved by a stream of them.
class CatalogueGate {
 public:
  static constexpr std::uint64_t kGateByte = 0x7FFFFFFF00000000ull;
  static constexpr std::uint64_t kTurnstileByte = kGateByte + 1;

  // Waits for the gate. A handle that is not open takes nothing.
  CatalogueGate(DosFile& index, bool exclusive);
  ~CatalogueGate();
  CatalogueGate(const CatalogueGate&) = delete;
  CatalogueGate& operator=(const CatalogueGate&) = delete;
  // False when the lock could not be taken (the read or write goes on
  // unguarded: the marks still tell a reader of an overlapping commit).
  [[nodiscard]] bool held() const { return held_; }

 private:
  DosFile& index_;
  bool exclusive_;
  bool held_ = false;
};

// What RecoverCatalogue found.
enum class Recovery {
  kNothing,   // no journal, or one with nothing to restore (deleted)
  kRestored,  // the files were put back to the last finished commit
  kHeld,      // a build run holds the journal: it is that run's
};

// Opens the journal of the catalogue when there is one and no run holds it,
// restores the three files from it when a commit or an undo was under way,
// and deletes it. An IoError naming the file when a file cannot be written.
Status RecoverCatalogue(const std::string& index_path, const std::string& record_path,
                        const std::string& path_store_path, Recovery* outcome);

}  // namespace morv

#endif  // MORV_CATALOGUE_JOURNAL_H_
