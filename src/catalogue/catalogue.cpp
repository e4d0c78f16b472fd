// Per row the writes go path store, record file, index, so that a key never
// names a record or path that is not yet on disk (held for a commit, they
// are written in that order too: catalogue_files.h). The files only grow; their
// lengths are kept in CatalogueFiles instead of being asked per row.
#include "catalogue/catalogue.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace morv {

namespace {

// Consecutive refused suffixes after which the free ones are looked up.
constexpr int kBlindTries = 8;
// The CRC text's length: the prefix of the keys of one CRC.
constexpr std::int16_t kCrcTextLength = 8;
// Path lengths are stored in 16 bits, path positions in 32.
constexpr std::size_t kMaxPathLength = 0x7FFF;
constexpr std::uint64_t kMaxPathStoreLength = 0x7FFFFFFFull;

std::string Field(std::string_view text, std::size_t width) {
  std::string f(text.substr(0, width));
  f.resize(width, ' ');
  return f;
}

// A key: the CRC text (kCrcTextLength characters) and a suffix, built in
// place for each draw.
class DrawnKey {
 public:
  explicit DrawnKey(const std::string& crc) { std::memcpy(text_, crc.data(), kCrcTextLength); }
  // The key of suffix n (0 to 1000, as 4 decimal digits).
  std::string_view With(int n) {
    for (int i = kKeyLength - 1; i >= kCrcTextLength; --i, n /= 10)
      text_[i] = static_cast<char>('0' + n % 10);
    return {text_, sizeof text_};
  }

 private:
  char text_[kKeyLength] = {};
};

Status WriteFailed(const std::string& path, int code) {
  return Status::IoError(code, path, "Cannot write " + path + ": " + DosErrorText(code));
}

// The suffixes of crc that no key holds yet, in ascending order.
Status FreeSuffixes(BtreeIndex& index, const std::string& crc, std::vector<int>& free) {
  std::vector<bool> used(kMaxKeySuffix + 1, false);
  std::string key = crc;
  std::int32_t value = 0;
  int rc = BtreeFindPrefix(kCrcTextLength, key, index.work_area(), value);
  while (rc == kBtreeOk) {
    const int n = KeySuffixOf(key);
    if (n >= 0) used[static_cast<std::size_t>(n)] = true;
    rc = BtreeNextPrefix(key, index.work_area(), value);
  }
  if (rc != kBtreeNotFound) return Status::IndexError(rc);
  free.clear();
  for (int n = 0; n <= kMaxKeySuffix; ++n)
    if (!used[static_cast<std::size_t>(n)]) free.push_back(n);
  return Status::OK();
}

// The drawing of suffixes for one key: blind draws first, then, after
// kBlindTries refusals, draws among the suffixes still free.
class SuffixDraw {
 public:
  SuffixDraw(CatalogueFiles& catalogue, const std::string& crc)
      : catalogue_(catalogue), crc_(crc) {}

  // The next suffix to try; false when every suffix of the CRC is taken.
  bool Next(int& n) {
    if (!looked_up_) {
      n = KeySuffixNumber(RunRandom(catalogue_.Random));
      return true;
    }
    if (free_.empty()) return false;
    const double x = RunRandom(catalogue_.Random);
    const auto i = static_cast<std::size_t>(x * static_cast<double>(free_.size()));
    n = free_[i < free_.size() ? i : free_.size() - 1];
    return true;
  }
  // Suffix n was refused.
  Status Refused(int n) {
    if (looked_up_) {
      // Refused although the walk did not see it (a damaged tree): drop
      // it all the same, so the retries end.
      std::erase(free_, n);
    } else if (++refused_ >= kBlindTries) {
      // Random draws alone would never end when all 1001 suffixes are
      // taken; draw among the ones that are left instead.
      free_.clear();
      if (!catalogue_.KnownFull(crc_)) {
        MORV_RETURN_IF_ERROR(FreeSuffixes(catalogue_.Index, crc_, free_));
        if (free_.empty()) catalogue_.NoteFull(crc_);
      }
      looked_up_ = true;
    }
    return Status::OK();
  }

 private:
  CatalogueFiles& catalogue_;
  const std::string& crc_;
  int refused_ = 0;
  bool looked_up_ = false;
  std::vector<int> free_;
};

// Inserts crc + a free suffix with the record number; key is the key
// stored, empty when every suffix of crc is taken.
Status InsertKey(CatalogueFiles& catalogue, const std::string& crc, std::int32_t number,
                 RunCounters& counters, RunServices& run, std::string& key) {
  SuffixDraw draw(catalogue, crc);
  DrawnKey text(crc);
  int n = 0;
  key.clear();
  while (draw.Next(n)) {
    std::int32_t value = number;
    const std::string_view tried = text.With(n);
    const std::int16_t code = BtreeInsert(tried, catalogue.Index.work_area(), value);
    if (code == kBtreeOk) {
      key.assign(tried);
      return Status::OK();
    }
    if (code != kBtreeDuplicate) {
      // The tree may be changed half-way: what is held is not committed.
      catalogue.DropHeld();
      return Status::IndexError(code);
    }
    counters.PDupes += 1;
    MORV_RETURN_IF_ERROR(run.CheckStep());
    MORV_RETURN_IF_ERROR(draw.Refused(n));
  }
  return Status::OK();
}

// Appends the row's path (trailing blanks left out) to the path store and
// sets the record's path position and length.
Status AppendPath(CatalogueFile& store, std::string_view path, CatalogueRecord& record) {
  if (path.size() > kMaxPathLength) path = path.substr(0, kMaxPathLength);
  if (store.Length + path.size() >= kMaxPathStoreLength)
    return WriteFailed(store.Path, kErrDiskFull);  // 32-bit positions used up
  record.PathPosition = static_cast<std::int32_t>(store.Length + 1);
  record.PathLength = static_cast<std::int16_t>(path.size());
  if (path.empty()) return Status::OK();
  if (int rc = store.Append(path.data(), path.size())) return WriteFailed(store.Path, rc);
  return Status::OK();
}

// Writes the record under the next record number: the record file's
// length / 38 + 1, rounded to the nearest integer with halves to even.
Status AppendRecord(CatalogueFile& file, const CatalogueRecord& record, std::int32_t& number) {
  const double n = std::nearbyint(static_cast<double>(file.Length) / kRecordSize + 1.0);
  number = static_cast<std::int32_t>(n);
  const std::uint64_t at = static_cast<std::uint64_t>(number - 1) * kRecordSize;
  const std::string bytes = EncodeRecord(record);
  // Held for a commit, records are whole (the opening refused a record
  // file that is not), so the next one lies at the end.
  if (file.Deferred && at == file.Length) {
    file.Append(bytes.data(), bytes.size());
    return Status::OK();
  }
  if (file.Deferred) return WriteFailed(file.Path, kErrBadArgument);
  if (int rc = DosWriteAt(file.File, at, bytes.data(), bytes.size()))
    return WriteFailed(file.Path, rc);
  if (at + kRecordSize > file.Length) file.Length = at + kRecordSize;
  return Status::OK();
}

Status CatalogueRow(const MemberRow& row, CatalogueFiles& catalogue, CatalogueRecord& record,
                    RunCounters& counters, RunServices& run) {
  record.Crc = row.Crc;
  record.Name = row.Name;
  record.MemberDate = row.Date;
  // Stored as it is: a host name may end in blanks, and the path without
  // them would name another file.
  const std::string_view path = row.Path;
  MORV_RETURN_IF_ERROR(AppendPath(catalogue.PathStore, path, record));
  std::int32_t number = 0;
  MORV_RETURN_IF_ERROR(AppendRecord(catalogue.RecordFile, record, number));
  const std::string crc = Field(row.Crc, kCrcTextLength);
  std::string key;
  MORV_RETURN_IF_ERROR(InsertKey(catalogue, crc, number, counters, run, key));
  if (key.empty()) {
    // Path and record stay written (they precede the key); the row just
    // has no key.
    const std::string_view stored = path.substr(0, kMaxPathLength);
    run.WriteRunLog("CRC " + crc + " has " + std::to_string(kMaxKeySuffix + 1) +
                    " copies catalogued - " + row.Name + " in " + std::string(stored) +
                    " NOT indexed.");
  }
  return run.RecordWritten(number, key, row);
}

}  // namespace

Status IndexMemberTable(MemberTable& table, CatalogueFiles& catalogue, std::string_view run_date,
                        RunCounters& counters, RunServices& run) {
  run.ShowPhaseLabel("  Indexing  ");
  CatalogueRecord record;
  record.RunDate = std::string(run_date);
  const int last = table.RowCursor;
  for (int r = 0; r <= last; ++r) {
    MORV_RETURN_IF_ERROR(run.CheckStep());
    MemberRow& row = table.Rows[static_cast<std::size_t>(r)];
    if (row.WholeFile ? IsCataloguedWholeFile(row.Name, row.Crc)
                      : IsCataloguedMember(row.Name, row.Crc))
      MORV_RETURN_IF_ERROR(CatalogueRow(row, catalogue, record, counters, run));
    ClearMemberRow(row);
  }
  table.RowCursor = 0;
  // The table's rows are a finished step: a commit may take them now.
  return catalogue.CommitIfDue();
}

}  // namespace morv
