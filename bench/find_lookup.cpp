// Lookups per second of random CRCs in a catalogue of 1,000,000 records:
// morvfind's lookup (index search, record and path reads) against SQLite's
// indexed lookup of the same rows, both over files in the page cache.
//
// The catalogue is written the way a build run writes it: paths appended to
// MORV.PTH, 38-byte records to MORV.DAT, keys (CRC + random suffix, retried
// on a duplicate) inserted into MORV.NDX. About one record in five is a
// further copy of an earlier CRC. The SQLite peer holds the same rows in
//   records(recno INTEGER PRIMARY KEY, key, crc, name, member_date,
//           run_date, path) with an index on (crc, key),
// and answers SELECT ... WHERE crc = ? ORDER BY key with a prepared
// statement: once with SQLite's default page cache (2 MiB), once with one
// that holds the whole database (256 MiB) and the lock kept between
// queries (locking_mode EXCLUSIVE), its fastest setting. morvfind keeps no cache of its
// own: every lookup reads its nodes, records and paths from the file, so
// that it sees what a build run is writing.
//
// Usage: find_lookup DIR [benchmark flags]; DIR is created if needed and
// holds both catalogues (kept, reused when they hold the expected count).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "find/find.h"

namespace {

constexpr int kRecords = 1000000;

struct Fixture {
  std::string dir;
  morv::CataloguePaths paths;
  morv::CatalogueReader reader;
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  sqlite3* db_cached = nullptr;  // a second connection, page cache 256 MiB
  sqlite3_stmt* stmt_cached = nullptr;
  std::vector<std::string> hits;    // catalogued CRCs, in random order
  std::vector<std::string> misses;  // CRCs not in the catalogue
};
Fixture g;

std::string Hex8(std::uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

// The CRC of record i (0-based) and whether it repeats an earlier one.
std::uint32_t CrcOf(std::mt19937& rng, std::vector<std::uint32_t>& seen) {
  if (!seen.empty() && rng() % 5 == 0) return seen[rng() % seen.size()];
  std::uint32_t c = rng();
  seen.push_back(c);
  return c;
}

int Die(const std::string& what) {
  std::fprintf(stderr, "find_lookup: %s\n", what.c_str());
  std::exit(2);
}

void BuildCatalogues() {
  std::string dos = morv::DosPathFromHost(g.dir);
  g.paths = morv::CataloguePaths::InDirectory(dos);
  std::string sqlite_path = g.dir + "/peer.sqlite";
  bool have = g.reader.Open(g.paths).ok();
  if (have) {
    have =
        g.reader.Lengths().RecordFile == static_cast<std::uint64_t>(kRecords) * morv::kRecordSize;
    g.reader.Close();
  }
  FILE* probe = std::fopen(sqlite_path.c_str(), "rb");
  if (probe) std::fclose(probe);
  if (!have || !probe) {
    std::remove(sqlite_path.c_str());
    std::fprintf(stderr, "building the catalogue of %d records in %s ...\n", kRecords,
                 g.dir.c_str());
    std::vector<morv::WorkWord> wa(
        morv::BtreeSize(morv::kKeyLength, morv::kOrder, morv::kHeightFactor) + 1);
    morv::DeleteMatching(1, g.paths.IndexPath);
    if (morv::BtreeOpen(g.paths.IndexPath, morv::kKeyLength, morv::kOrder, morv::kHeightFactor,
                        wa.data()) != 0)
      Die("cannot create " + g.paths.IndexPath);
    morv::DosFile dat, pth;
    if (morv::DosCreate(g.paths.RecordFilePath, morv::kSharePlain, dat) != 0 ||
        morv::DosCreate(g.paths.PathStorePath, morv::kSharePlain, pth) != 0)
      Die("cannot create the record file or path store");
    if (sqlite3_open(sqlite_path.c_str(), &g.db) != SQLITE_OK) Die("cannot create " + sqlite_path);
    sqlite3_exec(g.db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                 "CREATE TABLE records(recno INTEGER PRIMARY KEY, key TEXT, "
                 "crc TEXT, name TEXT, member_date TEXT, run_date TEXT, "
                 "path TEXT); BEGIN;",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(g.db, "INSERT INTO records VALUES(?,?,?,?,?,?,?)", -1, &ins, nullptr);
    std::mt19937 rng(20261222), suffixes(1);
    std::vector<std::uint32_t> seen;
    std::string dat_buf, pth_buf;
    std::uint64_t pth_len = 0;
    for (int i = 0; i < kRecords; ++i) {
      std::string crc = Hex8(CrcOf(rng, seen));
      morv::CatalogueRecord r;
      r.Crc = crc;
      r.Name = "M" + std::to_string(i % 99991) + ".DAT";
      r.MemberDate = "010295";
      r.RunDate = "122226";
      std::string path = "C:\\COLLECTION\\SET" + std::to_string(i % 397) + "\\ARCHIVE" +
                         std::to_string(i / 40) + ".ZIP";
      r.PathPosition = static_cast<std::int32_t>(pth_len + 1);
      r.PathLength = static_cast<std::int16_t>(path.size());
      pth_len += path.size();
      pth_buf += path;
      dat_buf += morv::EncodeRecord(r);
      std::int32_t number = i + 1;
      std::string key;
      for (;;) {
        char suffix[5];
        std::snprintf(suffix, sizeof suffix, "%04u", static_cast<unsigned>(suffixes() % 1001));
        key = crc + suffix;
        std::int32_t value = number;
        int code = morv::BtreeInsert(key, wa.data(), value);
        if (code == 0) break;
        if (code != 2) Die("index code " + std::to_string(code));
      }
      sqlite3_bind_int(ins, 1, number);
      sqlite3_bind_text(ins, 2, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, crc.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 4, r.Name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 5, r.MemberDate.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 6, r.RunDate.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 7, path.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) Die("sqlite insert");
      sqlite3_reset(ins);
      if (dat_buf.size() > (1u << 20)) {
        morv::DosWrite(dat, dat_buf.data(), dat_buf.size());
        morv::DosWrite(pth, pth_buf.data(), pth_buf.size());
        dat_buf.clear();
        pth_buf.clear();
      }
    }
    morv::DosWrite(dat, dat_buf.data(), dat_buf.size());
    morv::DosWrite(pth, pth_buf.data(), pth_buf.size());
    morv::DosClose(dat);
    morv::DosClose(pth);
    morv::BtreeClose(wa.data());
    sqlite3_finalize(ins);
    sqlite3_exec(g.db, "COMMIT; CREATE INDEX records_crc ON records(crc, key);", nullptr, nullptr,
                 nullptr);
    sqlite3_close(g.db);
    g.db = nullptr;
  }
  if (morv::Status s = g.reader.Open(g.paths); !s.ok()) Die(s.ToString());
  if (sqlite3_open_v2(sqlite_path.c_str(), &g.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    Die("cannot open " + sqlite_path);
  const char* select =
      "SELECT key, recno, name, member_date, run_date, path "
      "FROM records WHERE crc = ? ORDER BY key";
  sqlite3_prepare_v2(g.db, select, -1, &g.stmt, nullptr);
  if (sqlite3_open_v2(sqlite_path.c_str(), &g.db_cached, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK)
    Die("cannot open " + sqlite_path);
  sqlite3_exec(g.db_cached, "PRAGMA cache_size=-262144; PRAGMA locking_mode=EXCLUSIVE", nullptr,
               nullptr, nullptr);
  sqlite3_prepare_v2(g.db_cached, select, -1, &g.stmt_cached, nullptr);

  // Queries: catalogued CRCs drawn at random, and CRCs that are not there.
  std::mt19937 rng(20261222);
  std::vector<std::uint32_t> seen;
  for (int i = 0; i < kRecords; ++i) CrcOf(rng, seen);
  std::mt19937 pick(7);
  for (int i = 0; i < 200000; ++i) g.hits.push_back(Hex8(seen[pick() % seen.size()]));
  std::vector<std::uint32_t> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  while (g.misses.size() < 200000) {
    std::uint32_t c = pick();
    if (!std::binary_search(sorted.begin(), sorted.end(), c)) g.misses.push_back(Hex8(c));
  }
}

// Runs lookup(query) over the queries in turn; lookup returns the copies it
// found, or -1 to stop with an error (error names it).
template <typename Lookup>
void Measure(benchmark::State& state, const std::vector<std::string>& queries, Lookup lookup) {
  std::size_t i = 0, copies = 0;
  std::string error;
  for (auto _ : state) {
    const long n = lookup(queries[i], error);
    if (n < 0) {
      state.SkipWithError(error.c_str());
      break;
    }
    copies += static_cast<std::size_t>(n);
    if (++i == queries.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["copies"] =
      benchmark::Counter(static_cast<double>(copies), benchmark::Counter::kAvgIterations);
}

void Morvfind(benchmark::State& state, const std::vector<std::string>& queries) {
  std::vector<morv::FoundCopy> found;
  Measure(state, queries, [&](const std::string& query, std::string& error) {
    if (morv::Status s = g.reader.FindCopies(query, &found); !s.ok()) {
      error = s.ToString();
      return -1L;
    }
    benchmark::DoNotOptimize(found.data());
    return static_cast<long>(found.size());
  });
}

void Sqlite(benchmark::State& state, const std::vector<std::string>& queries, sqlite3_stmt* stmt) {
  struct Row {
    std::string key, name, member_date, run_date, path;
    std::int64_t recno;
  };
  std::vector<Row> found;
  Measure(state, queries, [&](const std::string& query, std::string&) {
    found.clear();
    sqlite3_bind_text(stmt, 1, query.c_str(), 8, SQLITE_STATIC);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      auto text = [stmt](int col) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, col)),
                           sqlite3_column_bytes(stmt, col));
      };
      found.push_back({text(0), text(2), text(3), text(4), text(5), sqlite3_column_int64(stmt, 1)});
    }
    sqlite3_reset(stmt);
    benchmark::DoNotOptimize(found.data());
    return static_cast<long>(found.size());
  });
}

void BM_MorvfindHit(benchmark::State& s) { Morvfind(s, g.hits); }
void BM_SqliteHit(benchmark::State& s) { Sqlite(s, g.hits, g.stmt); }
void BM_SqliteBigCacheHit(benchmark::State& s) { Sqlite(s, g.hits, g.stmt_cached); }
void BM_MorvfindMiss(benchmark::State& s) { Morvfind(s, g.misses); }
void BM_SqliteMiss(benchmark::State& s) { Sqlite(s, g.misses, g.stmt); }
void BM_SqliteBigCacheMiss(benchmark::State& s) { Sqlite(s, g.misses, g.stmt_cached); }
BENCHMARK(BM_MorvfindHit);
BENCHMARK(BM_SqliteHit);
BENCHMARK(BM_SqliteBigCacheHit);
BENCHMARK(BM_MorvfindMiss);
BENCHMARK(BM_SqliteMiss);
BENCHMARK(BM_SqliteBigCacheMiss);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') Die("usage: find_lookup DIR [flags]");
  g.dir = argv[1];
  morv::MakeDir(morv::DosPathFromHost(g.dir));
  BuildCatalogues();
  argv[1] = argv[0];
  ++argv;
  --argc;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  sqlite3_finalize(g.stmt);
  sqlite3_close(g.db);
  sqlite3_finalize(g.stmt_cached);
  sqlite3_close(g.db_cached);
  g.reader.Close();
  return 0;
}
