// Insertion speed of the catalogue index against SQLite, in one run:
//  1. BtreeInsert of N random 12-byte keys (8 hexadecimal digits and a
//     4-digit suffix, as the catalogue makes them) into a new file;
//  2. IndexMemberTable over R rows of random CRCs (path store, record file
//     and index per row), in tables of 700 rows;
// each against SQLite inserting the same keys (for 2, the same record
// fields as well) into a table with an index on the key, once in a single
// transaction and once committing every row with synchronous=OFF;
//  3. the rows of 2 as a build run indexes them: held in memory (the index
//     nodes in the node cache) and committed every 100 ms through the
//     journal, and the same with no writes at all (the build run's floor),
//     the CPU cost of the indexer alone.
//
// usage: btree_insert DIR [N [R [COMMIT_ROWS]]]   (defaults 1000000, 1000000,
// N and R). COMMIT_ROWS limits the per-row-commit peer, which is the slow
// one; its rate is per row all the same.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/test_catalogue.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

struct Row {
  std::string key, crc, name, date, path;
};

std::vector<Row> MakeRows(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<Row> rows(n);
  char b[32];
  for (auto& r : rows) {
    const auto x = g();
    std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(x));
    r.crc = b;
    std::snprintf(b, sizeof b, "%04u", static_cast<unsigned>((x >> 32) % 1001));
    r.key = r.crc + b;
    std::snprintf(b, sizeof b, "F%07u.TXT", static_cast<unsigned>((x >> 40) % 10000000));
    r.name = b;
    r.date = "010294";
    std::snprintf(b, sizeof b, "C:\\FILES\\A%05u.ZIP", static_cast<unsigned>(x % 100000));
    r.path = b;
  }
  return rows;
}

// Rows per second of SQLite inserting rows (keys only, or whole records).
double Sqlite(const std::string& file, const std::vector<Row>& rows, std::size_t count,
              bool one_transaction, bool records) {
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-journal");
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  Check(sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr), db, "pragma");
  const char* create = records ? "CREATE TABLE t(k BLOB, v INTEGER, crc TEXT, name TEXT, mdate "
                                 "TEXT, rdate TEXT, path TEXT)"
                               : "CREATE TABLE t(k BLOB, v INTEGER)";
  Check(sqlite3_exec(db, create, nullptr, nullptr, nullptr), db, "create");
  Check(sqlite3_exec(db, "CREATE INDEX tk ON t(k)", nullptr, nullptr, nullptr), db, "index");
  sqlite3_stmt* st = nullptr;
  const char* ins = records ? "INSERT INTO t VALUES(?,?,?,?,?,?,?)" : "INSERT INTO t VALUES(?,?)";
  Check(sqlite3_prepare_v2(db, ins, -1, &st, nullptr), db, "prepare");
  const auto t0 = Clock::now();
  if (one_transaction) Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  for (std::size_t i = 0; i < count; ++i) {
    const Row& r = rows[i];
    sqlite3_bind_blob(st, 1, r.key.data(), 12, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(i + 1));
    if (records) {
      sqlite3_bind_text(st, 3, r.crc.data(), 8, SQLITE_STATIC);
      sqlite3_bind_text(st, 4, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 5, r.date.data(), 6, SQLITE_STATIC);
      sqlite3_bind_text(st, 6, "122226", 6, SQLITE_STATIC);
      sqlite3_bind_text(st, 7, r.path.data(), static_cast<int>(r.path.size()), SQLITE_STATIC);
    }
    Check(sqlite3_step(st), db, "insert");
    sqlite3_reset(st);
  }
  if (one_transaction) Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  const double s = Seconds(t0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return static_cast<double>(count) / s;
}

double MorvInsert(const std::string& file, const std::vector<Row>& rows) {
  std::filesystem::remove(file);
  std::vector<morv::WorkWord> wa(static_cast<std::size_t>(morv::BtreeSize(12, 20, 9)) + 1, 0);
  if (morv::BtreeOpen(file, 12, 20, 9, wa.data()) != 0) std::exit(1);
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::int32_t v = static_cast<std::int32_t>(i + 1);
    const int rc = morv::BtreeInsert(rows[i].key, wa.data(), v);
    if (rc != 0 && rc != 2) std::exit(1);
  }
  const double s = Seconds(t0);
  morv::BtreeClose(wa.data());
  return static_cast<double>(rows.size()) / s;
}

// Run services that keep nothing: the run's own costs stay out.
class QuietServices final : public morv::RunServices {
 public:
  morv::Status CheckStep() override { return morv::Status::OK(); }
  void ShowPhaseLabel(std::string_view) override {}
  void WriteRunLog(std::string_view) override {}
};

// The indexer over the rows in tables of 700. held: as a build run writes,
// rows held in memory (the index nodes in the node cache) and committed at
// most every 100 ms through the journal; writes_off: the same without any
// write (the build run's floor). Otherwise every row is written at once.
double MorvIndex(const std::string& dir, const std::vector<Row>& rows, bool held = false,
                 bool writes_off = false) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  morv::MemberTable table;
  morv::CatalogueFiles catalogue;
  morv::RunCounters counters;
  QuietServices services;
  catalogue.Random.seed(42);
  morv::CreateMemberTable(table);
  if (morv::testrun::OpenCatalogueFiles(catalogue, dir + "/MORV.NDX", dir + "/MORV.DAT",
                                        dir + "/MORV.PTH") != 0)
    std::exit(1);
  if (held) {
    morv::CommitOptions options;
    options.WritesOff = writes_off;
    if (!catalogue.StartRun(options).ok()) std::exit(1);
  }
  const auto t0 = Clock::now();
  for (std::size_t i = 0; i < rows.size();) {
    int n = 0;
    for (; n < morv::kMemberLimit && i < rows.size(); ++n, ++i) {
      morv::MemberRow& m = table.Rows[static_cast<std::size_t>(n)];
      m.Name = rows[i].name;
      m.Crc = rows[i].crc;
      m.Date = rows[i].date;
      m.Path = rows[i].path;
    }
    table.RowCursor = static_cast<std::int16_t>(n - 1);
    if (!morv::IndexMemberTable(table, catalogue, "122226", counters, services).ok()) std::exit(1);
  }
  if (held) catalogue.Close();  // the last commit is part of the work
  const double s = Seconds(t0);
  catalogue.Close();
  return static_cast<double>(rows.size()) / s;
}

void Report(double morv, double one, double each, bool peers) {
  std::printf("  morv                    %10.0f rows/s\n", morv);
  if (!peers) return;
  std::printf("  SQLite one transaction  %10.0f rows/s   morv/SQLite %.2f\n", one, morv / one);
  std::printf("  SQLite commit per row   %10.0f rows/s   morv/SQLite %.2f\n", each, morv / each);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: btree_insert DIR [N [R [COMMIT_ROWS]]]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000000;
  const std::size_t r = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
  const std::size_t c = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
  std::filesystem::create_directories(dir);

  // MORV_BENCH_ONLY=morv leaves SQLite out (for perf and strace).
  const char* only = std::getenv("MORV_BENCH_ONLY");
  const bool peers = only == nullptr || std::string(only) != "morv";
  // One comparison: morv's rate, then SQLite's in one transaction and with a
  // commit per row (over at most c rows), on the same rows.
  auto compare = [&](const char* title, std::size_t count, int seed, bool rows_too,
                     const std::string& db, auto morv_run) {
    const auto rows = MakeRows(count, seed);
    const double m = morv_run(rows);
    const double one = peers ? Sqlite(db, rows, count, true, rows_too) : 1;
    const double each =
        peers ? Sqlite(db, rows, c ? std::min(c, count) : count, false, rows_too) : 1;
    std::printf(title, count);
    Report(m, one, each, peers);
  };
  compare("BtreeInsert, %zu random keys into a new file\n", n, 1, false, dir + "/insert.db",
          [&](const std::vector<Row>& rows) { return MorvInsert(dir + "/insert.ndx", rows); });
  compare("IndexMemberTable, %zu rows\n", r, 2, true, dir + "/index.db",
          [&](const std::vector<Row>& rows) { return MorvIndex(dir + "/cat", rows); });
  // As a build run writes: rows held for commits (the peers as above), and
  // the same with no writes at all.
  const auto rows = MakeRows(r, 2);
  std::printf("IndexMemberTable, %zu rows held for commits\n", r);
  Report(MorvIndex(dir + "/cat", rows, true), 1, 1, false);
  std::printf("IndexMemberTable, %zu rows, no writes\n", r);
  Report(MorvIndex(dir + "/cat", rows, true, true), 1, 1, false);
  return 0;
}
