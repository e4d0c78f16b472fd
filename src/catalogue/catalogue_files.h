// The open catalogue of a build run: the index "MORV.NDX" (a BtreeIndex
// owning its work area), the record file "MORV.DAT" and the path store
// "MORV.PTH" with the lengths the run keeps for them, and the generator of
// the key suffixes. The driver opens the files; the indexer writes them;
// Close (or the destructor) closes them.
#ifndef MORV_CATALOGUE_CATALOGUE_FILES_H_
#define MORV_CATALOGUE_CATALOGUE_FILES_H_

#include <cstdint>
#include <random>
#include <string>

#include "catalogue/btree/btree.h"
#include "dos/fileutil/fileutil.h"

namespace morv {

// Result codes of the B-tree routines, by name.
enum IndexCode : std::int16_t {
  kIndexOk = 0,
  kIndexNoFurtherKey = 1,
  kIndexDuplicateKey = 2,
  kIndexCannotOpen = 3,
  kIndexInvalid = 4,
  kIndexHeaderWriteFailed = 5,  // the new file was created and is still open
  kIndexIoError = 6,
  kIndexHeightTooSmall = 7,
};

// One appended-to catalogue file and the length the run keeps for it: the
// length as of its last whole write, so that no row asks the system.
struct CatalogueFile {
  std::string Path;
  DosFile File;
  std::uint64_t Length = 0;
};

class CatalogueFiles {
 public:
  CatalogueFiles() = default;
  CatalogueFiles(const CatalogueFiles&) = delete;
  CatalogueFiles& operator=(const CatalogueFiles&) = delete;
  ~CatalogueFiles() { Close(); }

  // Opens or creates the index at path (BtreeOpen with the catalogue's key
  // length, order and height factor). Its code; after
  // kIndexHeaderWriteFailed the created file is closed again.
  std::int16_t OpenIndex(const std::string& path);
  // Closes the index and both files. A write that failed part-way (a full
  // disk) left a cut record or path beyond the kept length; it is taken
  // off first, so that the record file stays a whole number of records.
  // Safe to call more than once.
  void Close();

  BtreeIndex Index;
  CatalogueFile RecordFile;
  CatalogueFile PathStore;
  // The key-suffix generator, seeded at start-up.
  std::mt19937_64 Random;
};

// A number x with 0 <= x < 1 from a generator (53 random bits).
double RunRandom(std::mt19937_64& generator);

}  // namespace morv

#endif  // MORV_CATALOGUE_CATALOGUE_FILES_H_
