// The catalogue: record file, path store and index keys.
//
// "MORV.DAT": fixed records of 38 bytes, numbered from 1; record n lies at
// byte offset (n - 1) x 38. Texts are left-justified, blank-padded and cut
// to their width; integers are little-endian.
//
//     0   8  CRC: the member's CRC-32 as 8 upper-case hexadecimal digits
//     8  12  member name
//    20   6  member date, MMDDYY
//    26   6  run date, MMDDYY, the same in every record of one build run
//    32   4  path position: signed 32-bit, 1-based byte position in MORV.PTH
//    36   2  path length: signed 16-bit
//
// "MORV.PTH": the archive paths back to back, no header, separators or
// terminators; a path is found only through the position and length of a
// record. Byte position p is file offset p - 1. A path is written once per
// catalogued row, so an archive's path occurs once per member.
//
// "MORV.NDX": the index (btree.cpp). Key: the 8 CRC characters followed by
// a 4-digit suffix 0000 to 1000 drawn at random, so every catalogued copy of
// a file has a key of its own; value: the record number.
//
// Per row the writes go path store, record file, index, so that a key never
// names a record or path that is not yet on disk. The files only grow; their
// lengths are kept in the run record instead of being asked per row.
#include "catalogue/catalogue.h"

#include <cmath>
#include <vector>

namespace morv {

namespace {

// Consecutive refused suffixes after which the free ones are looked up.
constexpr int kBlindTries = 8;

std::string Field(std::string_view text, std::size_t width) {
  std::string f(text.substr(0, width));
  f.resize(width, ' ');
  return f;
}

void Put32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

bool AllBlanks(std::string_view s) {
  return s.find_first_not_of(' ') == std::string_view::npos;
}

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

int KeySuffixNumber(double x) {
  // nearbyint rounds in the default mode: to nearest, halves to even.
  return static_cast<int>(std::nearbyint(x * 1000.0));
}

int KeySuffixOf(std::string_view key) {
  if (key.size() != static_cast<std::size_t>(kKeyLength)) return -1;
  int n = 0;
  for (char c : key.substr(8)) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxKeySuffix ? n : -1;
}

bool IsCataloguedMember(std::string_view name, std::string_view crc) {
  const bool nested = name.size() >= 4 && name.substr(name.size() - 4) == ".ZIP";
  // A name of blanks only comes from a malformed entry.
  return crc != "00000000" && !nested && !AllBlanks(name);
}

std::string CrcText(std::uint32_t crc) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) text[static_cast<std::size_t>(i)] = kHex[crc & 15];
  return text;
}

std::string EncodeRecord(const CatalogueRecord& record) {
  std::string b = Field(record.Crc, 8) + Field(record.Name, 12) +
                  Field(record.MemberDate, 6) + Field(record.RunDate, 6);
  b.resize(kRecordSize, '\0');
  Put32(&b[32], static_cast<std::uint32_t>(record.PathPosition));
  const auto len = static_cast<std::uint16_t>(record.PathLength);
  b[36] = static_cast<char>(len);
  b[37] = static_cast<char>(len >> 8);
  return b;
}

CatalogueRecord DecodeRecord(std::string_view bytes) {
  std::string b(bytes.substr(0, kRecordSize));
  b.resize(kRecordSize, '\0');
  auto u = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])); };
  CatalogueRecord r;
  r.Crc = b.substr(0, 8);
  r.Name = b.substr(8, 12);
  r.MemberDate = b.substr(20, 6);
  r.RunDate = b.substr(26, 6);
  r.PathPosition = static_cast<std::int32_t>(u(32) | u(33) << 8 | u(34) << 16 | u(35) << 24);
  r.PathLength = static_cast<std::int16_t>(u(36) | u(37) << 8);
  return r;
}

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
