// The indexer: the rows of the member table become paths in MORV.PTH,
// records in MORV.DAT and keys in MORV.NDX (formats in record.cpp and
// btree.cpp).
//
// Per row the writes go path store, record file, index, so that a key never
// names a record or path that is not yet on disk. The files only grow; their
// lengths are kept in the run record instead of being asked per row.
#include "catalogue/catalogue.h"

#include <cmath>
#include <vector>

namespace morv {

namespace {

std::string Field(std::string_view text, std::size_t width) {
  std::string f(text.substr(0, width));
  f.resize(width, ' ');
  return f;
}

// Consecutive refused suffixes after which the free ones are looked up.
constexpr int kBlindTries = 8;

// n (0 to 1000) as 4 decimal digits.
std::string Suffix(int n) {
  std::string s(4, '0');
  for (int i = 3; i >= 0 && n > 0; --i, n /= 10) s[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
  return s;
}

[[noreturn]] void WriteFailed(const std::string& path, int code) {
  throw RunStop{RunStop::kFatal, code,
                "Cannot write " + path + ": " + DosErrorText(code)};
}

// The suffixes of crc that no key holds yet, in ascending order.
std::vector<int> FreeSuffixes(RunRecord& run, const std::string& crc) {
  std::vector<bool> used(kMaxKeySuffix + 1, false);
  std::string key = crc;
  std::int32_t value = 0;
  int rc = BtreeFindPrefix(8, key, run.WorkArea.data(), value);
  while (rc == 0) {
    const int n = KeySuffixOf(key);
    if (n >= 0) used[static_cast<std::size_t>(n)] = true;
    rc = BtreeNextPrefix(key, run.WorkArea.data(), value);
  }
  if (rc != 1) throw RunStop{RunStop::kIndexError, rc, {}};
  std::vector<int> free;
  for (int n = 0; n <= kMaxKeySuffix; ++n)
    if (!used[static_cast<std::size_t>(n)]) free.push_back(n);
  return free;
}

// Inserts crc + a free suffix with the record number. False when every
// suffix of crc is taken.
bool InsertKey(RunRecord& run, const std::string& crc, std::int32_t number) {
  int refused = 0;
  std::vector<int> free;
  bool looked_up = false;
  for (;;) {
    int n;
    if (!looked_up) {
      n = KeySuffixNumber(RunRandom(run));
    } else {
      if (free.empty()) return false;
      const auto i = static_cast<std::size_t>(RunRandom(run) * static_cast<double>(free.size()));
      n = free[i < free.size() ? i : free.size() - 1];
    }
    std::int32_t value = number;
    const std::int16_t code = BtreeInsert(crc + Suffix(n), run.WorkArea.data(), value);
    if (code == 0) return true;
    if (code != 2) throw RunStop{RunStop::kIndexError, code, {}};
    run.PDupes += 1;
    CheckStep(run);
    if (looked_up) {
      // Refused although the walk did not see it (a damaged tree): drop
      // it all the same, so the retries end.
      std::erase(free, n);
    } else if (++refused >= kBlindTries) {
      // Random draws alone would never end when all 1001 suffixes are
      // taken; draw among the ones that are left instead.
      free = FreeSuffixes(run, crc);
      looked_up = true;
    }
  }
}

}  // namespace

void IndexMemberTable(RunRecord& run) {
  ShowPhaseLabel(run, "  Indexing  ");
  CatalogueRecord record;
  record.RunDate = run.RunDate;
  const int last = run.Table.RowCursor;
  for (int r = 0; r <= last; ++r) {
    CheckStep(run);
    MemberRow& row = run.Table.Rows[static_cast<std::size_t>(r)];
    if (IsCataloguedMember(row.Name, row.Crc)) {
      record.Crc = row.Crc;
      record.Name = row.Name;
      record.MemberDate = row.Date;

      std::string_view path = row.Path;
      path = path.substr(0, path.find_last_not_of(' ') + 1);
      if (path.size() > 0x7FFF) path = path.substr(0, 0x7FFF);  // 16-bit length
      if (run.PathStoreLength + path.size() >= 0x7FFFFFFFull)
        WriteFailed(run.PathStorePath, kErrDiskFull);  // 32-bit positions used up
      record.PathPosition = static_cast<std::int32_t>(run.PathStoreLength + 1);
      record.PathLength = static_cast<std::int16_t>(path.size());
      if (!path.empty()) {
        if (int rc = DosWriteAt(run.PathStore, run.PathStoreLength, path.data(), path.size()))
          WriteFailed(run.PathStorePath, rc);
        run.PathStoreLength += path.size();
      }

      const double n = std::nearbyint(static_cast<double>(run.RecordFileLength) /
                                          kRecordSize + 1.0);
      const auto number = static_cast<std::int32_t>(n);
      const std::uint64_t at = static_cast<std::uint64_t>(number - 1) * kRecordSize;
      const std::string bytes = EncodeRecord(record);
      if (int rc = DosWriteAt(run.RecordFile, at, bytes.data(), bytes.size()))
        WriteFailed(run.RecordFilePath, rc);
      if (at + kRecordSize > run.RecordFileLength) run.RecordFileLength = at + kRecordSize;

      const std::string crc = Field(row.Crc, 8);
      if (!InsertKey(run, crc, number)) {
        // Path and record stay written (they precede the key); the row just
        // has no key.
        WriteRunLog(run, "CRC " + crc + " has " + std::to_string(kMaxKeySuffix + 1) +
                             " copies catalogued - " + row.Name + " in " +
                             std::string(path) + " NOT indexed.");
      }
    }
    ClearMemberRow(row);
  }
  run.Table.RowCursor = 0;
}

}  // namespace morv
