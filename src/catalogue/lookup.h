// The read side of the catalogue: the three files opened read-only and
// deny-none, so that lookups work while a build run is writing them, and
// never written. A key whose record is not yet in "MORV.DAT" (a build run
// writes the record before the key, but a reader may look in between, or
// the record file may be short) is passed over in lookups.
//
// A build run grows the index under an open reader: each split moves the
// root or appends nodes. The reader notes the root when it opens the index
// and opens it afresh when the root has moved (an old root still reads as a
// node, but holds only part of the keys); a search that meets a node in the
// middle of being rewritten is tried again after a short pause.
#ifndef MORV_CATALOGUE_LOOKUP_H_
#define MORV_CATALOGUE_LOOKUP_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/btree/btree.h"
#include "catalogue/location.h"
#include "catalogue/record.h"
#include "dos/base/status.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// One catalogued copy: the key, its record number, the record and the
// archive path read from the path store.
struct FoundCopy {
  std::string Key;  // 12 bytes
  std::int32_t RecordNumber = 0;
  CatalogueRecord Record;
  std::string Path;  // bytes as stored
};

// The lengths of the three files, in bytes.
struct CatalogueLengths {
  std::uint64_t Index = 0, RecordFile = 0, PathStore = 0;
};

// The text of an index result code in messages ("cannot be opened", ...).
std::string IndexErrorText(int code);

// True while a first build run is creating the catalogue: the index exists
// but has no header yet, or the record file or path store (created after
// it) is not there yet.
bool CatalogueBeingCreated(const CataloguePaths& paths);

// An open catalogue. Move-only; closes its files when it goes away.
// Errors name the file (host form) and what is wrong with it.
class CatalogueReader {
 public:
  // Returns OK to go on; any other status ends the walk with it.
  using KeyVisitor = std::function<Status(const std::string& key, std::int32_t value)>;

  CatalogueReader() = default;
  CatalogueReader(CatalogueReader&&) = default;
  CatalogueReader& operator=(CatalogueReader&&) = default;

  // Opens the three files (an open catalogue is closed first). An IoError
  // for a file that cannot be opened, a Corruption (or IoError) for an
  // index without a valid header.
  Status Open(const CataloguePaths& paths);
  void Close();
  [[nodiscard]] bool is_open() const { return index_.is_open(); }
  [[nodiscard]] const CataloguePaths& paths() const { return paths_; }

  // Every copy of the CRC (8 hexadecimal digits, upper case), in key order.
  // After every retry has failed, copies is empty and the status names the
  // index failure; later lookups then try only once. A damaged record ends
  // the lookup at once with its status, copies holding those found before.
  Status FindCopies(std::string_view crc, std::vector<FoundCopy>* copies);
  // FindCopies for each CRC of crcs, the answers in (*copies)[i] and
  // (*statuses)[i]: all in one hold of the gate (journal.h), so one
  // committed state, with the inner nodes of the index read once for all.
  // A CRC whose lookup meets anything but clean keys and records there (or
  // all, where the gate cannot be had) is looked up by FindCopies after.
  void FindCopiesBatch(const std::vector<std::string>& crcs,
                       std::vector<std::vector<FoundCopy>>* copies, std::vector<Status>* statuses);
  // Reads the record and path of one key. NotFound when the record is not
  // (yet) in the record file; Corruption or IoError when it is damaged (CRC
  // field differs from the key, path outside the path store) or cannot be
  // read.
  Status ReadCopy(std::string_view key, std::int32_t record_number, FoundCopy* copy);
  // True when record_number names a whole record of the record file.
  bool HasRecord(std::int32_t record_number);

  // Calls visit for every key in ascending order, bounded by what a file of
  // the index's length can hold and stopped (Corruption) at a key that is
  // not above its predecessor. While a build run adds keys, each key is
  // visited at most once and in order, but a key that a split moves just as
  // the walk passes may be missed: when the walk fails and the catalogue
  // has changed since it began (or last resumed), the index is opened
  // afresh and the walk goes on after the last key it gave. An unchanged
  // catalogue that fails the walk is damaged.
  Status WalkKeys(const KeyVisitor& visit);

  // The number of levels on the leftmost path from the root, read from the
  // file as it is now (at most one more than a search may read).
  int TreeHeight();
  CatalogueLengths Lengths();

 private:
  class KeyWalk;

  // The root position in the index header as it is now; 0 when unreadable.
  std::uint32_t CurrentRoot();
  // The first 8 header bytes and the record file length, which change with
  // every key a build run adds.
  std::uint64_t HeaderStamp();
  void ReopenIndex();
  Status LookupOnce(std::string_view crc, std::vector<FoundCopy>* copies, bool* retry);
  Status ReadPath(std::int32_t record_number, FoundCopy* copy);

  CataloguePaths paths_;
  BtreeIndex index_;
  // A second handle on the index, for its header and length.
  DosFile index_file_;
  DosFile record_file_;
  DosFile path_store_;
  std::uint32_t root_seen_ = 0;
  // The last lookup failed after every retry: later ones try only once.
  bool index_suspect_ = false;
};

}  // namespace morv

#endif  // MORV_CATALOGUE_LOOKUP_H_
