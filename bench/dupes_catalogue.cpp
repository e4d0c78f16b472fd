// Writes a catalogue for measuring morvfind --dupes (bench/dupes_bench.sh):
// RECORDS records (default 1,000,000) in archives of 50 members, written
// the way a build run writes them (paths appended to MORV.PTH, 38-byte
// records to MORV.DAT, keys of CRC + random suffix inserted into MORV.NDX).
// Every 100th archive repeats the one before it (an identical pair), every
// 100th from the 50th holds the first 20 members of the one before it (a
// contained one); one archive in 30 holds one README.TXT of the same
// CRC; every other member's CRC is drawn at random. With "db" it also
// writes MORV.DB with the writer's schema: a files row per archive and a
// records row per record (full name "DATA/M<n>.DAT", a size drawn at random
// and repeated where the CRCs are repeated), as a build run leaves it but
// for the rows' keys (NULL: morvfind does not read them).
//
// Usage: dupes_catalogue DIR [RECORDS] [db]
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "catalogue/btree/btree.h"
#include "catalogue/extended/schema.h"
#include "catalogue/location.h"
#include "catalogue/record.h"
#include "dos/fileutil/fileutil.h"

namespace {

constexpr int kMembersPerArchive = 50;
constexpr int kContainedMembers = 20;
constexpr int kMaxSuffixTries = 20000;

int Die(const std::string& what) {
  std::fprintf(stderr, "dupes_catalogue: %s\n", what.c_str());
  std::exit(2);
}

// The catalogue being written.
class Writer {
 public:
  explicit Writer(const std::string& dir)
      : paths_(morv::CataloguePaths::InDirectory(morv::DosPathFromHost(dir))),
        wa_(morv::BtreeSize(morv::kKeyLength, morv::kOrder, morv::kHeightFactor) + 1) {
    morv::DeleteMatching(1, paths_.IndexPath);
    if (morv::BtreeOpen(paths_.IndexPath, morv::kKeyLength, morv::kOrder, morv::kHeightFactor,
                        wa_.data()) != 0)
      Die("cannot create " + paths_.IndexPath);
    if (morv::DosCreate(paths_.RecordFilePath, morv::kSharePlain, dat_) != 0 ||
        morv::DosCreate(paths_.PathStorePath, morv::kSharePlain, pth_) != 0)
      Die("cannot create the record file or path store");
  }

  void Add(std::uint32_t crc, const std::string& name, const std::string& path) {
    morv::CatalogueRecord r;
    r.Crc = morv::CrcText(crc);
    r.Name = name;
    r.MemberDate = "010295";
    r.RunDate = "122226";
    r.PathPosition = static_cast<std::int32_t>(pth_length_ + 1);
    r.PathLength = static_cast<std::int16_t>(path.size());
    pth_length_ += path.size();
    pth_buf_ += path;
    dat_buf_ += morv::EncodeRecord(r);
    ++records_;
    // A CRC that holds every suffix already gets no key, as in a build run.
    for (int tries = 0; tries < kMaxSuffixTries; ++tries) {
      char suffix[5];
      std::snprintf(suffix, sizeof suffix, "%04u", static_cast<unsigned>(suffixes_() % 1001));
      std::int32_t value = records_;
      const int code = morv::BtreeInsert(r.Crc + suffix, wa_.data(), value);
      if (code == 0) break;
      if (code != 2) Die("index code " + std::to_string(code));
    }
    if (dat_buf_.size() > (1u << 20)) Flush();
  }

  void Close() {
    Flush();
    morv::DosClose(dat_);
    morv::DosClose(pth_);
    if (morv::BtreeClose(wa_.data()) != 0) Die("cannot close the index");
  }

 private:
  void Flush() {
    if (morv::DosWrite(dat_, dat_buf_.data(), dat_buf_.size()) != 0 ||
        morv::DosWrite(pth_, pth_buf_.data(), pth_buf_.size()) != 0)
      Die("cannot write");
    dat_buf_.clear();
    pth_buf_.clear();
  }

  morv::CataloguePaths paths_;
  std::vector<morv::WorkWord> wa_;
  morv::DosFile dat_, pth_;
  std::string dat_buf_, pth_buf_;
  std::uint64_t pth_length_ = 0;
  std::int32_t records_ = 0;
  std::mt19937 suffixes_{1};
};

// MORV.DB of the catalogue being written: one transaction.
class DatabaseWriter {
 public:
  explicit DatabaseWriter(const std::string& dir) {
    const std::string file = dir + "/MORV.DB";
    std::remove(file.c_str());
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK ||
        !morv::extended::PrepareSchema(db_, file).ok())
      Die("cannot create " + file);
    Exec(
        "BEGIN; INSERT INTO runs (id, started, options, outcome) "
        "VALUES (1, '2026-12-24T00:00:00.000Z', '', 'finished')");
    Prepare(
        "INSERT INTO files (id, host_path, dos_path, size, mtime_ns, kind, outcome, run_id)"
        " VALUES (?1, ?2, ?2, 1000, 0, 'zip', 'catalogued', 1)",
        &file_);
    Prepare(
        "INSERT INTO records (record_number, file_id, key, crc, full_name, name_text, "
        "uncompressed_size, compressed_size, method) VALUES (?1, ?2, NULL, ?3, ?4, ?4, ?5, "
        "?5, 8)",
        &record_);
  }

  void File(std::int64_t id, const std::string& path) {
    sqlite3_bind_int64(file_, 1, id);
    sqlite3_bind_blob(file_, 2, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    Step(file_);
  }
  void Record(std::int64_t number, std::int64_t file, const std::string& crc,
              const std::string& name, std::int64_t size) {
    sqlite3_bind_int64(record_, 1, number);
    sqlite3_bind_int64(record_, 2, file);
    sqlite3_bind_text(record_, 3, crc.data(), static_cast<int>(crc.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(record_, 4, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(record_, 5, size);
    Step(record_);
  }
  void Close() {
    sqlite3_finalize(file_);
    sqlite3_finalize(record_);
    Exec("COMMIT");
    sqlite3_close(db_);
  }

 private:
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
  }
  void Prepare(const char* sql, sqlite3_stmt** s) {
    if (sqlite3_prepare_v2(db_, sql, -1, s, nullptr) != SQLITE_OK) Die(sqlite3_errmsg(db_));
  }
  void Step(sqlite3_stmt* s) {
    if (sqlite3_step(s) != SQLITE_DONE) Die(sqlite3_errmsg(db_));
    sqlite3_reset(s);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* file_ = nullptr;
  sqlite3_stmt* record_ = nullptr;
};

struct Member {
  std::uint32_t Crc;
  std::int64_t Size;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Die("usage: dupes_catalogue DIR [RECORDS] [db]");
  const long records = argc > 2 ? std::atol(argv[2]) : 1000000;
  const bool with_db = argc > 3 && std::string(argv[3]) == "db";
  mkdir(argv[1], 0755);
  Writer w(argv[1]);
  std::unique_ptr<DatabaseWriter> db;
  if (with_db) db = std::make_unique<DatabaseWriter>(argv[1]);
  std::mt19937 rng(20261224);
  const Member readme{static_cast<std::uint32_t>(rng()), 4096};
  std::vector<Member> last;  // the members of the archive before
  long written = 0;
  for (long a = 0; written < records; ++a) {
    const std::string path =
        "C:\\BENCH\\SET" + std::to_string(a % 211) + "\\ARCHIVE" + std::to_string(a) + ".ZIP";
    std::vector<Member> members;
    if (a % 100 == 99 && !last.empty()) {
      members = last;
    } else if (a % 100 == 49 && !last.empty()) {
      members.assign(last.begin(), last.begin() + kContainedMembers);
    } else {
      for (int m = 0; m < kMembersPerArchive; ++m)
        members.push_back(m == 0 && a % 30 == 0
                              ? readme
                              : Member{static_cast<std::uint32_t>(rng()),
                                       static_cast<std::int64_t>(rng() % 1000000)});
    }
    if (db) db->File(a + 1, path);
    for (std::size_t m = 0; m < members.size() && written < records; ++m, ++written) {
      const std::string name = "M" + std::to_string(m) + ".DAT";
      w.Add(members[m].Crc, name, path);
      if (db)
        db->Record(written + 1, a + 1, morv::CrcText(members[m].Crc), "DATA/" + name,
                   members[m].Size);
    }
    last = members;
  }
  w.Close();
  if (db) db->Close();
  std::printf("%ld records\n", written);
  return 0;
}
