/*
 * Drives the extended catalogue through whole runs on an SQLite database file and compares what
 * was stored with what was given. The usual path is BeginRun, BeginFile, AddRecord or AddRecords,
 * FinishFile, Commit. Results are read back through the catalogue itself, which sees its own
 * uncommitted writes, or through a Reader, which sees committed rows only. A crash is played by
 * replacing the open object with a fresh one, whose predecessor drops what was pending, and
 * opening the same database again. Record numbers are unique across the database, so files added
 * side by side need numbers of their own.
 */
#include "catalogue/extended/extended_catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>
#include <string>
#include <vector>

#include "catalogue/extended/test_extended.h"

namespace morv {
namespace {

using testing_extended::MakeFile;
using testing_extended::MakeRecord;
using testing_extended::Reader;

// Gives a test an open catalogue without a run; a test that writes files calls BeginRun first. The
// base is set up before the database is opened and torn down after it is closed.
class ExtendedCatalogueTest : public testing_extended::ExtendedTest {
 protected:
  void SetUp() override {
    ExtendedTest::SetUp();
    // A fatal failure here makes GoogleTest skip the test body, so no test runs on a closed
    // catalogue.
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue_).ok());
  }
  void TearDown() override {
    // Close also commits, so a transaction left open by a test must still be committable. On an
    // object already closed or moved from it returns OK, which lets tests end with catalogue_
    // closed.
    EXPECT_TRUE(catalogue_.Close().ok());
    ExtendedTest::TearDown();
  }
  // The assertion returns from this helper only: after a failure the test goes on with run_id_ not
  // set by a successful run. BeginRun commits its row, so the commit counter has already moved
  // when this returns.
  void BeginRun() { ASSERT_TRUE(catalogue_.BeginRun("", run_id_).ok()); }
  // Catalogues a file with records first..last and commits; its id.
  std::int64_t AddFile(const std::string& host, std::int64_t first, std::int64_t last) {
    std::int64_t id = 0;
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void and this
    // one returns the id.
    EXPECT_TRUE(catalogue_.BeginFile(MakeFile(host), id).ok());
    for (std::int64_t n = first; n <= last; ++n) {
      EXPECT_TRUE(catalogue_.AddRecord(id, MakeRecord(n)).ok());
    }
    // The overload without a range looks the range up from the live records: after first 4 and
    // last 5 the row holds 4 and 5.
    EXPECT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
    EXPECT_TRUE(catalogue_.Commit().ok());
    return id;
  }
  // The host paths FilesUnder visits for prefix.
  std::vector<std::string> Under(std::string_view prefix) {
    // Paths are kept in the order visited, so comparing the result with a vector checks the order
    // as well as the set.
    std::vector<std::string> seen;
    EXPECT_TRUE(catalogue_
                    .FilesUnder(prefix,
                                [&](const FileInfo& info) {
                                  seen.push_back(info.host_path);
                                  return Status::OK();
                                })
                    .ok());
    return seen;
  }

  ExtendedCatalogue catalogue_;
  // 0 until BeginRun stores the id of the run in progress; it keeps that id after EndRun.
  std::int64_t run_id_ = 0;
};

// The first write begins the transaction and the later ones find autocommit off and join it, so
// 10,000 inserts must raise the commit count by one.
TEST_F(ExtendedCatalogueTest, TenThousandRecordsAreOneTransaction) {
  BeginRun();
  // Taken after BeginRun, which commits by itself; otherwise the difference at the end would be
  // two.
  const std::int64_t commits_before = catalogue_.commits();
  std::int64_t id = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/big.zip"), id).ok());
  for (std::int64_t n = 1; n <= 10000; ++n) {
    ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(n)).ok()) << n;
  }
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
  Reader reader(DbHost());
  // The catalogue's own transaction is still open, so the other connection reads the state of the
  // last commit: the run, but no file or record.
  EXPECT_EQ(reader.Int("SELECT count(*) FROM records"), 0);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM files"), 0);
  EXPECT_EQ(catalogue_.commits(), commits_before);
  ASSERT_TRUE(catalogue_.Commit().ok());
  EXPECT_EQ(catalogue_.commits(), commits_before + 1);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM records WHERE live = 1"), 10000);
  EXPECT_EQ(reader.Int("SELECT first_record FROM files"), 1);
  EXPECT_EQ(reader.Int("SELECT last_record FROM files"), 10000);
  ASSERT_TRUE(catalogue_.Commit().ok());  // nothing pending: no transaction
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile("/c/big.zip", info).ok());  // reads commit nothing
  EXPECT_EQ(catalogue_.commits(), commits_before + 1);
}

TEST_F(ExtendedCatalogueTest, RunsKeepTheirCountersOutcomeAndTimes) {
  BeginRun();
  EXPECT_EQ(run_id_, 1);
  std::int64_t second = 0;
  // Refused because the object already holds a current run. The check comes before the insert, so
  // no row is added and the next run still gets id 2.
  EXPECT_TRUE(catalogue_.BeginRun("T", second).Is(Status::Code::kInvalidArgument));
  Reader reader(DbHost());
  EXPECT_EQ(reader.Bytes("SELECT outcome FROM runs"), "running");  // committed at once
  EXPECT_EQ(reader.Bytes("SELECT ended FROM runs"), "<null>");
  EXPECT_TRUE(
      catalogue_.EndRun(run_id_, {}, RunOutcome::kRunning).Is(Status::Code::kInvalidArgument));
  // The update finds no row 99, and that count of zero changed rows is what becomes NotFound. The
  // write transaction it began stays open and the next EndRun joins it.
  EXPECT_TRUE(catalogue_.EndRun(99, {}, RunOutcome::kFinished).Is(Status::Code::kNotFound));
  // Filled in declaration order: files 10, members 20, pdupes 3, unchanged 4, changed 5, new_files
  // 6, gone 7. All seven values differ, so two counters bound to each other's columns would show
  // below.
  const RunTotals counters{10, 20, 3, 4, 5, 6, 7};
  ASSERT_TRUE(catalogue_.EndRun(run_id_, counters, RunOutcome::kAborted).ok());
  EXPECT_EQ(reader.Bytes("SELECT outcome FROM runs"), "aborted");
  EXPECT_EQ(reader.Bytes("SELECT files || ',' || members || ',' || pdupes || ',' ||"
                         " unchanged_files || ',' || changed_files || ',' || new_files"
                         " || ',' || gone_files FROM runs"),
            "10,20,3,4,5,6,7");
  // Times are stored as text in UTC with exactly three decimals of a second, a form of fixed width
  // whose byte order is also the order in time.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(reader.Bytes("SELECT started FROM runs"), iso));
  EXPECT_TRUE(std::regex_match(reader.Bytes("SELECT ended FROM runs"), iso));
  std::int64_t id = 0;
  // EndRun has cleared the current run, and a file can only be recorded under one.
  EXPECT_TRUE(catalogue_.BeginFile(MakeFile("/c/a.zip"), id).Is(Status::Code::kInvalidArgument));
  ASSERT_TRUE(catalogue_.BeginRun("T", second).ok());
  EXPECT_EQ(second, 2);
}

TEST_F(ExtendedCatalogueTest, ManyRowsAtOnceAreEachStoredAsGiven) {
  BeginRun();
  // The first record number of the coming file: counts 1, 2 and 3 take numbers 1, then 2 to 3,
  // then 4 to 6.
  std::int64_t next = 1;
  // Counts around the statement sizes (1 to 64 rows, powers of two).
  for (const int count : {1, 2, 3, 63, 64, 65, 100, 127, 200}) {
    std::int64_t id = 0;
    ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/f" + std::to_string(count)), id).ok());
    std::vector<RecordEntry> rows;
    // The CRC alternates with the offset in the file, not with the record number: for next 4,
    // records 4 and 6 get FFFFFFFF and record 5 gets 00000000. The query below works this out
    // again from record_number - next.
    for (int i = 0; i < count; ++i)
      rows.push_back(MakeRecord(next + i, i % 2 ? "00000000" : "FFFFFFFF"));
    // The last row loses its key and the first gets a nested archive, so the optional columns are
    // tried at both ends of a call. With count 1 both fall on the same record.
    rows.back().key.clear();
    rows.front().nesting = {"INNER.ZIP"};
    ASSERT_TRUE(catalogue_.AddRecords(id, rows).ok()) << count;
    ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
    ASSERT_TRUE(catalogue_.Commit().ok());
    Reader reader(DbHost());
    const std::string of_file = " FROM records WHERE file_id = " + std::to_string(id);
    // Count, lowest and highest number together prove that there is no gap, since a number can be
    // taken only once.
    EXPECT_EQ(reader.Int("SELECT count(*)" + of_file), count);
    EXPECT_EQ(reader.Int("SELECT min(record_number)" + of_file), next);
    EXPECT_EQ(reader.Int("SELECT max(record_number)" + of_file), next + count - 1);
    // Each row holds its own record's values, not a neighbour's.
    EXPECT_EQ(reader.Int("SELECT count(*)" + of_file +
                         " AND full_name = CAST('DIR/FILE' || record_number || '.TXT' AS BLOB)"
                         " AND uncompressed_size = 1000 + record_number"
                         " AND compressed_size = 500 + record_number"
                         " AND crc = CASE (record_number - " +
                         std::to_string(next) + ") % 2 WHEN 1 THEN '00000000' ELSE 'FFFFFFFF' END"),
              count);
    // An empty key is stored as NULL, not as an empty text.
    EXPECT_EQ(reader.Int("SELECT count(*)" + of_file + " AND key IS NULL"), 1);
    EXPECT_EQ(reader.Int("SELECT record_number" + of_file + " AND key IS NULL"), next + count - 1);
    EXPECT_EQ(
        reader.Bytes("SELECT nesting" + of_file + " AND record_number = " + std::to_string(next)),
        "[\"INNER.ZIP\"]");
    next += count;
  }
}

TEST_F(ExtendedCatalogueTest, ARefusedRowLeavesNoneOfItsCall) {
  BeginRun();
  std::int64_t id = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/a.zip"), id).ok());
  // Written in the same transaction as the call refused below, so it also shows that the refusal
  // takes back that call's rows and not the whole transaction.
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(150)).ok());
  std::vector<RecordEntry> rows;
  // At 64 rows to a statement, 150 falls into the third (129 to 192). Undoing the failing
  // statement alone would leave rows 1 to 128 behind.
  for (int n = 1; n <= 200; ++n) rows.push_back(MakeRecord(n));  // 150 is taken
  const Status refused = catalogue_.AddRecords(id, rows);
  EXPECT_TRUE(refused.Is(Status::Code::kInvalidArgument)) << refused.ToString();
  ASSERT_TRUE(catalogue_.Commit().ok());
  // The one row left is record 150 from the earlier AddRecord.
  EXPECT_EQ(Reader(DbHost()).Int("SELECT count(*) FROM records"), 1);
  rows.clear();
  rows.push_back(MakeRecord(1));
  rows.push_back(MakeRecord(2));
  // The bad key is in the second row; the valid first one must not be stored either.
  rows[1].key = "short";
  EXPECT_TRUE(catalogue_.AddRecords(id, rows).Is(Status::Code::kInvalidArgument));
  // Even an empty list needs a live file: the id is checked although there is nothing to insert.
  EXPECT_TRUE(catalogue_.AddRecords(id + 1, {}).Is(Status::Code::kNotFound));
}

// The rows the database file itself holds, the log (WAL) left out.
std::int64_t RowsInTheFileAlone(const std::string& host) {
  sqlite3* db = nullptr;
  // -1 stands for a database that could not be read, including one whose records table has not
  // reached the file yet; 0 means that the table is there and empty.
  std::int64_t rows = -1;
  // With immutable=1 SQLite takes the file as unchanging and does not consult the log. The option
  // is only understood in a URI name, hence SQLITE_OPEN_URI. The path goes in unescaped, so it
  // must not hold "?", "#" or "%".
  const std::string uri = "file:" + host + "?immutable=1";
  if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      rows = sqlite3_column_int64(stmt, 0);
    // Finalized before the close, since sqlite3_close refuses a connection with statements left. A
    // null statement, after a failed prepare, is a no-op.
    sqlite3_finalize(stmt);
  }
  // Needed after a failed open too, as SQLite normally hands out a handle even then.
  sqlite3_close(db);
  return rows;
}

TEST_F(ExtendedCatalogueTest, ACheckpointCopiesCommittedRowsIntoTheFile) {
  BeginRun();
  ASSERT_TRUE(catalogue_.Checkpoint().ok());  // the tables reach the file
  EXPECT_EQ(RowsInTheFileAlone(DbHost()), 0);
  // Fifty records stay far below the 16,384 pages at which a commit copies the log itself, so only
  // an explicit Checkpoint can move them.
  AddFile("/c/a.zip", 1, 50);
  EXPECT_EQ(RowsInTheFileAlone(DbHost()), 0);  // in the log only
  // Starts the transaction without writing a row, which is enough to turn autocommit off, the
  // state Checkpoint tests for.
  ASSERT_TRUE(catalogue_.BeginBatch().ok());
  ASSERT_TRUE(catalogue_.Checkpoint().ok());  // inside a transaction: nothing
  EXPECT_EQ(RowsInTheFileAlone(DbHost()), 0);
  // Ends the empty transaction; without this the next Checkpoint would again return OK and do
  // nothing.
  ASSERT_TRUE(catalogue_.Commit().ok());
  ASSERT_TRUE(catalogue_.Checkpoint().ok());
  EXPECT_EQ(RowsInTheFileAlone(DbHost()), 50);
  EXPECT_EQ(Reader(DbHost()).Int("SELECT count(*) FROM records"), 50);
}

// What the run asks before it copies the log: how much the log holds,
// growing with each commit and small again once a copy let it begin anew.
TEST_F(ExtendedCatalogueTest, LogPagesTellHowMuchTheLogHolds) {
  BeginRun();
  // BeginRun has committed, so the log hook has run at least once and the count is no longer its
  // initial 0.
  const int begun = catalogue_.LogPages();
  EXPECT_GT(begun, 0);
  AddFile("/c/a.zip", 1, 2000);
  const int grown = catalogue_.LogPages();
  EXPECT_GT(grown, begun);
  // No reader is open, so the whole log can be copied. LogPages itself does not change here: the
  // number is only noted after a commit.
  ASSERT_TRUE(catalogue_.Checkpoint().ok());
  // A fully copied log is written again from its beginning, so this commit reports just its own
  // few pages.
  AddFile("/c/b.zip", 2001, 2001);
  EXPECT_LT(catalogue_.LogPages(), grown);
  // Record 2001 is still in the log only; the 2000 before it came with the checkpoint.
  EXPECT_EQ(RowsInTheFileAlone(DbHost()), 2000);
}

TEST_F(ExtendedCatalogueTest, LookUpAndRetireRoundTrip) {
  BeginRun();
  std::int64_t id = 0;
  FileFacts facts = MakeFile("/c/files/a.zip");
  ASSERT_TRUE(catalogue_.BeginFile(facts, id).ok());
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(5, "00000001")).ok());
  RecordEntry keyless = MakeRecord(6, "00000002");
  // A record without a key between two that have one, to show that it is counted in the range and
  // retired like the others.
  keyless.key.clear();
  ASSERT_TRUE(catalogue_.AddRecord(id, keyless).ok());
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(7, "00000003")).ok());
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
  ASSERT_TRUE(catalogue_.Commit().ok());

  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile(facts.host_path, info).ok());
  EXPECT_EQ(info.id, id);
  EXPECT_EQ(info.host_path, facts.host_path);
  EXPECT_EQ(info.dos_path, "C:\\c\\files\\a.zip");
  EXPECT_EQ(info.size, facts.size);
  EXPECT_EQ(info.mtime_ns, facts.mtime_ns);
  EXPECT_EQ(info.kind, FileKind::kZip);
  EXPECT_EQ(info.outcome, FileOutcome::kCatalogued);
  EXPECT_EQ(info.first_record, 5);
  EXPECT_EQ(info.last_record, 7);
  EXPECT_EQ(info.run_id, run_id_);
  EXPECT_TRUE(info.live);
  EXPECT_TRUE(catalogue_.LookUpFile("/c/files/b.zip", info).Is(Status::Code::kNotFound));

  std::vector<RecordKey> retired;
  ASSERT_TRUE(catalogue_.RetireFile(id, retired).ok());
  // A key is the 8 digits of the CRC and 4 more characters: "00000001" and "0007". Record 6 is
  // returned with an empty key, so the caller learns of it but has nothing to delete from
  // MORV.NDX.
  EXPECT_EQ(retired, (std::vector<RecordKey>{{5, "000000010007"}, {6, ""}, {7, "000000030007"}}));
  EXPECT_TRUE(catalogue_.LookUpFile(facts.host_path, info).Is(Status::Code::kNotFound));
  // From here on the id of a retired file is treated like an unknown one by every call that needs
  // a live file.
  EXPECT_TRUE(catalogue_.RetireFile(id, retired).Is(Status::Code::kNotFound));
  EXPECT_TRUE(catalogue_.AddRecord(id, MakeRecord(8)).Is(Status::Code::kNotFound));
  EXPECT_TRUE(catalogue_.FinishFile(id, FileOutcome::kSkipped).Is(Status::Code::kNotFound));
  ASSERT_TRUE(catalogue_.Commit().ok());
  Reader reader(DbHost());
  // Retiring keeps the rows and only clears their live mark.
  EXPECT_EQ(reader.Int("SELECT count(*) FROM records WHERE live = 0"), 3);
  EXPECT_EQ(reader.Int("SELECT live FROM files"), 0);
}

TEST_F(ExtendedCatalogueTest, BeginOrRenewTellsANewFileFromOneMetAgain) {
  BeginRun();
  FileFacts facts = MakeFile("/c/files/b.zip");
  std::int64_t id = 0;
  // Starts as true, so that the false expected below must have been written by the call.
  bool renewed = true;
  ASSERT_TRUE(catalogue_.BeginOrRenewFile(facts, id, renewed).ok());
  EXPECT_FALSE(renewed);
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(1)).ok());
  // The file was begun in this run, so its live records are just those added here and the caller
  // may state the range itself.
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued, {1, 1}).ok());
  facts.size = 7777;
  std::int64_t again = 0;
  ASSERT_TRUE(catalogue_.BeginOrRenewFile(facts, again, renewed).ok());
  EXPECT_TRUE(renewed);
  EXPECT_EQ(again, id);
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(2)).ok());
  // After a renewal the caller's new record 2 is not the whole range, as record 1 is still live.
  // This overload looks both up and stores 1 to 2.
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile(facts.host_path, info).ok());
  EXPECT_EQ(info.size, 7777);
  EXPECT_EQ(info.first_record, 1);  // its older record is live as well
  EXPECT_EQ(info.last_record, 2);
  ASSERT_TRUE(catalogue_.Commit().ok());
  EXPECT_EQ(Reader(DbHost()).Int("SELECT count(*) FROM files"), 1);
}

TEST_F(ExtendedCatalogueTest, AFinishWithAKnownRangeStoresIt) {
  BeginRun();
  std::int64_t id = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/files/c.zip"), id).ok());
  // Numbers 6 to 8 are left out: a range gives the lowest and highest number and does not promise
  // that all between belong to the file.
  const std::vector<RecordEntry> rows = {MakeRecord(4), MakeRecord(5), MakeRecord(9)};
  ASSERT_TRUE(catalogue_.AddRecords(id, rows).ok());
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kDamaged, {4, 9}).ok());
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile("/c/files/c.zip", info).ok());
  EXPECT_EQ(info.outcome, FileOutcome::kDamaged);
  EXPECT_EQ(info.first_record, 4);
  EXPECT_EQ(info.last_record, 9);
  std::int64_t empty = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/files/d.zip"), empty).ok());
  // An empty range has first 0, which means no live records; both columns then read back as having
  // no value.
  ASSERT_TRUE(catalogue_.FinishFile(empty, FileOutcome::kUnreadable, {}).ok());
  ASSERT_TRUE(catalogue_.LookUpFile("/c/files/d.zip", info).ok());
  EXPECT_FALSE(info.first_record.has_value());
  EXPECT_FALSE(info.last_record.has_value());
  // A range whose first number is above its last is refused.
  EXPECT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued, {9, 4})
                  .Is(Status::Code::kInvalidArgument));
  EXPECT_TRUE(
      catalogue_.FinishFile(id + 99, FileOutcome::kCatalogued, {1, 1}).Is(Status::Code::kNotFound));
}

TEST_F(ExtendedCatalogueTest, ARenewedFileKeepsItsRecordsAndTheRecordsAreListed) {
  std::optional<RunOutcome> latest;
  std::optional<std::int64_t> before;
  // A database without runs is no failure: the call succeeds and leaves both values empty.
  ASSERT_TRUE(catalogue_.LatestRun(latest, before).ok());
  EXPECT_FALSE(latest.has_value());
  // 17 is passed as records_before and must come back unchanged from LatestRun at the end; it need
  // not agree with the rows in the database.
  ASSERT_TRUE(catalogue_.BeginRun("", run_id_, 17).ok());
  std::int64_t id = 0;
  FileFacts facts = MakeFile("/c/files/a.zip");
  ASSERT_TRUE(catalogue_.BeginFile(facts, id).ok());
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(1, "00000001")).ok());
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(2, "00000002")).ok());
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
  facts.size = 5000;
  ASSERT_TRUE(catalogue_.RenewFile(id, facts).ok());
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(3, "00000003")).ok());
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
  EXPECT_TRUE(catalogue_.RenewFile(id + 1, facts).Is(Status::Code::kNotFound));
  FileFacts negative = facts;  // refused before SQLite sees it
  negative.size = -1;
  EXPECT_TRUE(catalogue_.RenewFile(id, negative).Is(Status::Code::kInvalidArgument));
  // Retiring one record also recomputes the range of its file: live records 1, 2 and 3 become 2
  // and 3, so first_record moves to 2.
  ASSERT_TRUE(catalogue_.RetireRecord(1).ok());
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile(facts.host_path, info).ok());
  EXPECT_EQ(info.size, 5000);
  EXPECT_EQ(info.first_record, 2);
  EXPECT_EQ(info.last_record, 3);
  std::vector<RecordState> records;
  // Retired rows are visited as well, with live false, which is why three come back although the
  // file has two live ones.
  ASSERT_TRUE(catalogue_
                  .VisitRecords([&](const RecordState& r) {
                    records.push_back(r);
                    return Status::OK();
                  })
                  .ok());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].record_number, 1);
  EXPECT_FALSE(records[0].live);
  EXPECT_EQ(records[2].key, "000000030007");
  EXPECT_TRUE(records[2].live);
  std::int64_t lowest = 0, highest = 0;
  // The extent counts rows whether live or not, so the lowest stays 1 while the file's own
  // first_record is 2.
  ASSERT_TRUE(catalogue_.RecordExtent(lowest, highest).ok());
  EXPECT_EQ(lowest, 1);
  EXPECT_EQ(highest, 3);
  ASSERT_TRUE(catalogue_.LatestRun(latest, before).ok());
  EXPECT_EQ(latest, RunOutcome::kRunning);
  EXPECT_EQ(before, 17);
}

TEST_F(ExtendedCatalogueTest, ARetiredFileLosesExactlyItsRecordsThoughOthersLieBetween) {
  BeginRun();
  std::int64_t a = 0, b = 0, renewed_a = 0;
  bool renewed = false;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/a.zip"), a).ok());
  ASSERT_TRUE(
      catalogue_.AddRecords(a, std::vector<RecordEntry>{MakeRecord(1), MakeRecord(2)}).ok());
  ASSERT_TRUE(catalogue_.FinishFile(a, FileOutcome::kCatalogued).ok());
  // b takes numbers 3 and 4, which lie inside the range 1 to 8 that a ends up with. Retiring a by
  // that range alone would take b's records too.
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/b.zip"), b).ok());
  ASSERT_TRUE(
      catalogue_.AddRecords(b, std::vector<RecordEntry>{MakeRecord(3), MakeRecord(4)}).ok());
  ASSERT_TRUE(catalogue_.FinishFile(b, FileOutcome::kCatalogued).ok());
  // a met again: its new records come in two calls (a commit between), and
  // one number is missing, as after records written without a row.
  ASSERT_TRUE(catalogue_.BeginOrRenewFile(MakeFile("/c/a.zip"), renewed_a, renewed).ok());
  ASSERT_TRUE(renewed);
  ASSERT_EQ(renewed_a, a);
  ASSERT_TRUE(catalogue_.AddRecords(a, std::vector<RecordEntry>{MakeRecord(5)}).ok());
  ASSERT_TRUE(
      catalogue_.AddRecords(a, std::vector<RecordEntry>{MakeRecord(6), MakeRecord(8)}).ok());
  ASSERT_TRUE(catalogue_.FinishFile(a, FileOutcome::kCatalogued).ok());
  ASSERT_TRUE(catalogue_.Commit().ok());
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile("/c/a.zip", info).ok());
  EXPECT_EQ(info.first_record, 1);
  EXPECT_EQ(info.last_record, 8);
  const std::string ids = std::to_string(a) + ":", idb = std::to_string(b) + ":";
  // Records 5 and 6 came in separate calls but follow on from each other, so they share a span; 8
  // starts a new one because 7 is missing. With ids 1 and 2 the text reads "1:1-2 2:3-4 1:5-6
  // 1:8-8".
  EXPECT_EQ(Reader(DbHost()).Bytes(testing_extended::kSpansSql),
            ids + "1-2 " + idb + "3-4 " + ids + "5-6 " + ids + "8-8");
  std::vector<RecordKey> retired;
  ASSERT_TRUE(catalogue_.RetireFile(a, retired).ok());
  std::vector<std::int64_t> numbers;
  for (const RecordKey& r : retired) numbers.push_back(r.record_number);
  // The spans give exactly a's numbers, in ascending order, without 3, 4 and the missing 7.
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2, 5, 6, 8}));
  ASSERT_TRUE(catalogue_.Commit().ok());
  EXPECT_EQ(
      Reader(DbHost()).Bytes("SELECT group_concat(record_number) FROM records WHERE live = 1"),
      "3,4");
  // b's records are found through its own span only.
  ASSERT_TRUE(catalogue_.RetireFile(b, retired).ok());
  EXPECT_EQ(retired, (std::vector<RecordKey>{{3, "1A2B3C4D0007"}, {4, "1A2B3C4D0007"}}));
}

TEST_F(ExtendedCatalogueTest, ARetiredFileIsCataloguedAgainUnderItsOwnId) {
  BeginRun();
  const std::int64_t id = AddFile("/c/a.zip", 1, 2);
  std::int64_t again = 0;
  // A path with a live row is refused, so a caller of BeginFile has to retire the old row first.
  EXPECT_TRUE(catalogue_.BeginFile(MakeFile("/c/a.zip"), again).Is(Status::Code::kInvalidArgument));
  std::vector<RecordKey> retired;
  ASSERT_TRUE(catalogue_.RetireFile(id, retired).ok());
  FileFacts changed = MakeFile("/c/a.zip", FileKind::kSfx);
  changed.size = 9999;
  ASSERT_TRUE(catalogue_.BeginFile(changed, again).ok());
  // The row is reused rather than added, so the retired records 1 and 2 and the coming record 3
  // all belong to the same id.
  EXPECT_EQ(again, id);
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile("/c/a.zip", info).ok());
  EXPECT_EQ(info.outcome, FileOutcome::kPending);
  // The old range does not carry over to the file begun again, although its retired records are
  // still stored.
  EXPECT_EQ(info.first_record, std::nullopt);
  EXPECT_EQ(info.size, 9999);
  EXPECT_EQ(info.kind, FileKind::kSfx);
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(3)).ok());
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kCatalogued).ok());
  ASSERT_TRUE(catalogue_.LookUpFile("/c/a.zip", info).ok());
  EXPECT_EQ(info.first_record, 3);  // the live records only
  EXPECT_EQ(info.last_record, 3);
  ASSERT_TRUE(catalogue_.RetireFile(id, retired).ok());
  // Only the live record is returned, not the two retired earlier, and the vector's former content
  // is replaced, not added to.
  EXPECT_EQ(retired, (std::vector<RecordKey>{{3, "1A2B3C4D0007"}}));
}

TEST_F(ExtendedCatalogueTest, AFileWithoutRecordsHasNoRange) {
  BeginRun();
  std::int64_t id = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/bad.zip"), id).ok());
  // Pending means begun and not finished, so it cannot be the outcome a file finishes with.
  EXPECT_TRUE(catalogue_.FinishFile(id, FileOutcome::kPending).Is(Status::Code::kInvalidArgument));
  ASSERT_TRUE(catalogue_.FinishFile(id, FileOutcome::kDamaged).ok());
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile("/c/bad.zip", info).ok());
  EXPECT_EQ(info.outcome, FileOutcome::kDamaged);
  // A file a stopped run had in hand finishes incomplete, for the next
  // run to catalogue again.
  std::int64_t half = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/half.zip"), half).ok());
  ASSERT_TRUE(catalogue_.FinishFile(half, FileOutcome::kIncomplete).ok());
  ASSERT_TRUE(catalogue_.LookUpFile("/c/half.zip", info).ok());
  EXPECT_EQ(info.outcome, FileOutcome::kIncomplete);
  EXPECT_EQ(info.first_record, std::nullopt);
  EXPECT_EQ(info.last_record, std::nullopt);
}

TEST_F(ExtendedCatalogueTest, BadRecordsAreRefused) {
  BeginRun();
  const std::int64_t id = AddFile("/c/a.zip", 1, 1);
  RecordEntry record = MakeRecord(2);
  // The key has the right length, but its first 8 characters differ from the record's CRC,
  // 1A2B3C4D, in the last digit.
  record.key = "1A2B3C4E0007";  // another CRC
  EXPECT_TRUE(catalogue_.AddRecord(id, record).Is(Status::Code::kInvalidArgument));
  // Here the CRC part is right and the length is 11 instead of 12.
  record.key = "1A2B3C4D007";
  EXPECT_TRUE(catalogue_.AddRecord(id, record).Is(Status::Code::kInvalidArgument));
  // A fresh record, so that only the CRC is wrong in the next case.
  record = MakeRecord(2);
  record.crc = "1A2B";
  EXPECT_TRUE(catalogue_.AddRecord(id, record).Is(Status::Code::kInvalidArgument));
  const Status taken = catalogue_.AddRecord(id, MakeRecord(1));
  EXPECT_TRUE(taken.Is(Status::Code::kInvalidArgument)) << taken.ToString();
  // The message has to name the number that is taken, so that the caller can tell which record was
  // refused.
  EXPECT_NE(taken.message().find("record 1"), std::string::npos) << taken.message();
  // Record numbers start at 1; 0 is kept to mean none, as in RecordRange.
  EXPECT_TRUE(catalogue_.AddRecord(id, MakeRecord(0)).Is(Status::Code::kInvalidArgument));
  EXPECT_TRUE(catalogue_.AddRecord(id + 1, MakeRecord(2)).Is(Status::Code::kNotFound));
  // The refused statements leave the batch intact.
  ASSERT_TRUE(catalogue_.AddRecord(id, MakeRecord(2)).ok());
  ASSERT_TRUE(catalogue_.Commit().ok());
  // Records 1 and 2: none of the refusals left a row or ended the transaction.
  EXPECT_EQ(Reader(DbHost()).Int("SELECT count(*) FROM records"), 2);
}

TEST_F(ExtendedCatalogueTest, HostPathBytesRoundTripExactly) {
  // The length is given because the name holds a NUL byte, at which a plain C string would end: 3
  // bytes of folder, 4 odd bytes, "name", the NUL and ".zip" make 16.
  const std::string host("/c/\xff\xfe\n\x01name\0.zip", 16);
  BeginRun();
  std::int64_t id = 0;
  FileFacts facts = MakeFile(host);
  facts.dos_path = "C:\\C\\\x81\x9a.ZIP";
  ASSERT_TRUE(catalogue_.BeginFile(facts, id).ok());
  ASSERT_TRUE(catalogue_.Commit().ok());
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile(host, info).ok());
  EXPECT_EQ(info.host_path, host);
  EXPECT_EQ(info.dos_path, facts.dos_path);
  // The first 12 bytes end with the NUL. A lookup that compared the names as C strings would
  // wrongly find the file.
  EXPECT_TRUE(catalogue_.LookUpFile(host.substr(0, 12), info).Is(Status::Code::kNotFound));
  EXPECT_EQ(Under("/c/\xff"), std::vector<std::string>{host});
  Reader reader(DbHost());
  // All 16 bytes are there, the 00 before 2E7A6970 (".zip") included.
  EXPECT_EQ(reader.Bytes("SELECT hex(host_path) FROM files"), "2F632FFFFE0A016E616D65002E7A6970");
  EXPECT_EQ(reader.Bytes("SELECT typeof(host_path) FROM files"), "blob");
}

TEST_F(ExtendedCatalogueTest, NamesAreKeptAsBytesAndAsText) {
  BeginRun();
  std::int64_t id = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/a.zip"), id).ok());
  RecordEntry record = MakeRecord(1);
  // The literal is split after \x81 because a hexadecimal escape takes every hexadecimal digit
  // that follows, and the "b" of "ber" is one.
  record.full_name =
      "Docs/\x81"
      "ber.txt";  // CP437 u-umlaut
  // The quotation marks in the second name must be escaped in the stored JSON and come back plain
  // through json_extract.
  record.nesting = {"INNER.ZIP", "deep \"q\".zip"};
  record.method.reset();
  ASSERT_TRUE(catalogue_.AddRecord(id, record).ok());
  RecordEntry plain = MakeRecord(2);
  plain.full_name = "caf\xc3\xa9.txt";  // UTF-8 as it is
  ASSERT_TRUE(catalogue_.AddRecord(id, plain).ok());
  ASSERT_TRUE(catalogue_.Commit().ok());
  Reader reader(DbHost());
  EXPECT_EQ(reader.Bytes("SELECT full_name FROM records WHERE record_number = 1"),
            "Docs/\x81"
            "ber.txt");
  // name_text holds the name as UTF-8: the CP437 byte 81 becomes the two bytes C3 BC, while
  // full_name above keeps the byte as it was.
  EXPECT_EQ(reader.Bytes("SELECT name_text FROM records WHERE record_number = 1"),
            "Docs/\xc3\xbc"
            "ber.txt");
  // NOCASE folds ASCII letters only. The two bytes of the accented letter are the same on both
  // sides, so just "CAF" and "TXT" need folding.
  EXPECT_EQ(reader.Int("SELECT record_number FROM records WHERE name_text = 'CAF\xc3\xa9.TXT'"
                       " COLLATE NOCASE"),
            2);
  EXPECT_EQ(reader.Bytes("SELECT nesting FROM records WHERE record_number = 1"),
            R"(["INNER.ZIP","deep \"q\".zip"])");
  EXPECT_EQ(reader.Bytes("SELECT json_extract(nesting, '$[1]') FROM records"
                         " WHERE record_number = 1"),
            "deep \"q\".zip");
  // A member of the host file itself has an empty text here, not NULL, unlike a method that is not
  // known.
  EXPECT_EQ(reader.Bytes("SELECT nesting FROM records WHERE record_number = 2"), "");
  EXPECT_EQ(reader.Bytes("SELECT method FROM records WHERE record_number = 1"), "<null>");
  EXPECT_EQ(reader.Bytes("SELECT crc FROM records WHERE record_number = 2"), "1A2B3C4D");
  EXPECT_EQ(reader.Int("SELECT uncompressed_size FROM records WHERE record_number = 2"), 1002);
  EXPECT_EQ(reader.Int("SELECT compressed_size FROM records WHERE record_number = 2"), 502);
}

TEST_F(ExtendedCatalogueTest, FilesUnderVisitsThePrefixInPagesAndInOrder) {
  BeginRun();
  std::vector<std::string> inside;
  std::int64_t id = 0;
  for (int i = 0; i < 600; ++i) {
    // Numbers from 1000 to 1599 all have four digits, so their byte order is the order in which
    // they are added.
    inside.push_back("/a/" + std::to_string(1000 + i) + ".zip");
    ASSERT_TRUE(catalogue_.BeginFile(MakeFile(inside.back()), id).ok());
  }
  // Belongs at the end, as "s" sorts after the digits.
  inside.push_back("/a/sub/x.zip");
  // The neighbours of the prefix "/a/": "/a" sorts before it, and "/a0" directly after its last
  // path, since "0" is the byte that follows "/". A bound off by one would let one of them in.
  for (const char* other : {"/a/sub/x.zip", "/a0", "/a", "/b/x.zip", "/"}) {
    ASSERT_TRUE(catalogue_.BeginFile(MakeFile(other), id).ok());
  }
  ASSERT_TRUE(catalogue_.Commit().ok());
  EXPECT_EQ(Under("/a/"), inside);
  EXPECT_EQ(Under("/a/sub/"), std::vector<std::string>{"/a/sub/x.zip"});
  EXPECT_TRUE(Under("/q/").empty());
  std::int64_t all = 0;
  ASSERT_TRUE(catalogue_
                  .AllLiveFiles([&](const FileInfo&) {
                    ++all;
                    return Status::OK();
                  })
                  .ok());
  EXPECT_EQ(all, 605);

  // Retiring from inside the visitor: every file is still visited once.
  std::int64_t visited = 0;
  ASSERT_TRUE(catalogue_
                  .FilesUnder("/a/",
                              [&](const FileInfo& info) {
                                ++visited;
                                std::vector<RecordKey> retired;
                                // Every second file is retired while the listing runs. The result
                                // of RetireFile is the visitor's own, so a failure there would
                                // stop the listing.
                                return visited % 2 == 0 ? catalogue_.RetireFile(info.id, retired)
                                                        : Status::OK();
                              })
                  .ok());
  EXPECT_EQ(visited, 601);
  // Of 601 files the visits 2, 4 and so on to 600 retired 300, which leaves 301.
  EXPECT_EQ(Under("/a/").size(), 301u);

  // A visitor's failure ends the listing and is its result.
  visited = 0;
  const Status stop = catalogue_.AllLiveFiles(
      [&](const FileInfo&) { return ++visited == 3 ? Status::Aborted() : Status::OK(); });
  EXPECT_TRUE(stop.Is(Status::Code::kAborted));
  EXPECT_EQ(visited, 3);
}

TEST_F(ExtendedCatalogueTest, APrefixOfFFBytesHasNoUpperBound) {
  BeginRun();
  std::int64_t id = 0;
  // Added out of byte order, so the order expected below can only come from the listing.
  for (const char* host : {"\xff\xff\x01", "\xff\xff", "\xff\xfe"}) {
    ASSERT_TRUE(catalogue_.BeginFile(MakeFile(host), id).ok());
  }
  // Raising the last byte of a prefix gives the first path beyond it, but FF cannot be raised. The
  // prefix is itself a path here and comes first, being the shorter.
  EXPECT_EQ(Under("\xff\xff"), (std::vector<std::string>{"\xff\xff", "\xff\xff\x01"}));
  EXPECT_EQ(Under("\xff").size(), 3u);
}

TEST_F(ExtendedCatalogueTest, RepairBringsTheDatabaseInLineWithTheRecordFile) {
  // Run 1 finished: A holds records 1-3, R records 4-5.
  BeginRun();
  // The first file of a new database gets id 1, which the span text at the end counts on.
  AddFile("/c/a.zip", 1, 3);
  const std::int64_t r = AddFile("/c/r.zip", 4, 5);
  ASSERT_TRUE(catalogue_.EndRun(run_id_, {}, RunOutcome::kFinished).ok());
  // Run 2 retires R, catalogues B (6-8) and begins C (9-10), committed; D
  // (11) is never committed; then the program dies.
  BeginRun();
  std::vector<RecordKey> retired;
  ASSERT_TRUE(catalogue_.RetireFile(r, retired).ok());
  // AddFile commits, so R's retirement is made lasting together with B.
  const std::int64_t b = AddFile("/c/b.zip", 6, 8);
  std::int64_t c = 0, d = 0;
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/c.zip"), c).ok());
  ASSERT_TRUE(catalogue_.AddRecord(c, MakeRecord(9)).ok());
  ASSERT_TRUE(catalogue_.AddRecord(c, MakeRecord(10)).ok());
  ASSERT_TRUE(catalogue_.Commit().ok());
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/d.zip"), d).ok());
  ASSERT_TRUE(catalogue_.AddRecord(d, MakeRecord(11)).ok());
  // Assigning a fresh object destroys the old state without a Close, so SQLite rolls back the open
  // transaction and D with its record 11 is lost.
  catalogue_ = ExtendedCatalogue();  // the crash: nothing more is committed

  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue_).ok());
  RepairReport report;
  ASSERT_TRUE(catalogue_.Repair(7, report).ok());  // MORV.DAT holds 7 records
  EXPECT_EQ(report.removed, (std::vector<RecordKey>{
                                {8, "1A2B3C4D0007"}, {9, "1A2B3C4D0007"}, {10, "1A2B3C4D0007"}}));
  // B, because its last record 8 is above 7, and C, because it was still pending. A ends at 3 and
  // is left alone; R is retired and not counted.
  EXPECT_EQ(report.files_marked, 2);
  EXPECT_EQ(report.runs_interrupted, 1);
  FileInfo info;
  ASSERT_TRUE(catalogue_.LookUpFile("/c/b.zip", info).ok());
  EXPECT_EQ(info.id, b);
  EXPECT_EQ(info.outcome, FileOutcome::kIncomplete);
  EXPECT_EQ(info.first_record, 6);
  EXPECT_EQ(info.last_record, 7);
  ASSERT_TRUE(catalogue_.LookUpFile("/c/c.zip", info).ok());
  EXPECT_EQ(info.outcome, FileOutcome::kIncomplete);
  EXPECT_EQ(info.first_record, std::nullopt);
  ASSERT_TRUE(catalogue_.LookUpFile("/c/a.zip", info).ok());
  EXPECT_EQ(info.outcome, FileOutcome::kCatalogued);
  EXPECT_EQ(info.last_record, 3);
  EXPECT_TRUE(catalogue_.LookUpFile("/c/d.zip", info).Is(Status::Code::kNotFound));
  Reader reader(DbHost());
  EXPECT_EQ(reader.Int("SELECT max(record_number) FROM records"), 7);
  // Seven rows are A's 1 to 3, R's retired 4 and 5, and B's 6 and 7.
  EXPECT_EQ(reader.Int("SELECT count(*) FROM records"), 7);
  EXPECT_EQ(reader.Bytes("SELECT outcome FROM runs WHERE id = 1"), "finished");
  EXPECT_EQ(reader.Bytes("SELECT outcome FROM runs WHERE id = 2"), "interrupted");
  EXPECT_EQ(reader.Bytes("SELECT ended FROM runs WHERE id = 2"), "<null>");
  // R's range ends at 5, within the 7 records, and stays as it was. The cast is needed because
  // host_path is a blob, and SQLite never finds a text equal to a blob.
  EXPECT_EQ(reader.Int("SELECT last_record FROM files WHERE host_path = CAST('/c/r.zip' AS BLOB)"),
            5);
  // The spans end where the records now do; c's is gone with its records.
  EXPECT_EQ(reader.Bytes(testing_extended::kSpansSql),
            "1:1-3 " + std::to_string(r) + ":4-5 " + std::to_string(b) + ":6-7");
  // A second repair finds nothing more to do.
  ASSERT_TRUE(catalogue_.Repair(7, report).ok());
  // The same report object is passed again, so this also shows that Repair starts it afresh.
  EXPECT_TRUE(report.removed.empty());
  EXPECT_EQ(report.files_marked, 0);
  EXPECT_EQ(report.runs_interrupted, 0);
}

TEST_F(ExtendedCatalogueTest, RepairClipsTheRangesOfRetiredFiles) {
  BeginRun();
  const std::int64_t low = AddFile("/c/low.zip", 1, 3);
  const std::int64_t high = AddFile("/c/high.zip", 4, 5);
  std::vector<RecordKey> retired;
  ASSERT_TRUE(catalogue_.RetireFile(low, retired).ok());
  ASSERT_TRUE(catalogue_.RetireFile(high, retired).ok());
  // Ends the run first, as Repair is refused while this object has one in progress.
  ASSERT_TRUE(catalogue_.EndRun(run_id_, {}, RunOutcome::kFinished).ok());
  RepairReport report;
  ASSERT_TRUE(catalogue_.Repair(2, report).ok());
  // Records 3, 4 and 5 lie above 2 and go. That cuts the first file's range from 1-3 to 1-2 and
  // leaves the second, 4-5, with none.
  EXPECT_EQ(report.removed.size(), 3u);
  EXPECT_EQ(report.files_marked, 0);
  Reader reader(DbHost());
  // NULL is turned into a word first, because joining NULL with || would make the whole result
  // NULL.
  const auto range = [&](std::int64_t id) {
    const std::string sql =
        "SELECT coalesce(first_record, 'null') || '-' || coalesce(last_record, 'null')"
        " FROM files WHERE id = " +
        std::to_string(id);
    return reader.Bytes(sql.c_str());
  };
  EXPECT_EQ(range(low), "1-2");
  EXPECT_EQ(range(high), "null-null");
}

TEST_F(ExtendedCatalogueTest, RepairComesBeforeAnyWrite) {
  RepairReport report;
  EXPECT_TRUE(catalogue_.Repair(-1, report).Is(Status::Code::kInvalidArgument));
  BeginRun();
  // BeginRun has committed, so no transaction is open here; having begun a run is enough for the
  // refusal.
  EXPECT_TRUE(catalogue_.Repair(0, report).Is(Status::Code::kInvalidArgument));
}

TEST_F(ExtendedCatalogueTest, CloseCommitsAndTheDestructorRollsBack) {
  BeginRun();
  AddFile("/c/kept.zip", 1, 1);
  std::int64_t id = 0;
  // Neither finished nor committed: the row reaches the database only through the commit inside
  // Close.
  ASSERT_TRUE(catalogue_.BeginFile(MakeFile("/c/closed.zip"), id).ok());
  ASSERT_TRUE(catalogue_.Close().ok());
  EXPECT_FALSE(catalogue_.is_open());
  EXPECT_TRUE(catalogue_.Commit().Is(Status::Code::kInvalidArgument));
  {
    ExtendedCatalogue other;
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), other).ok());
    std::int64_t run = 0;
    // Accepted although the earlier run was never ended, since the current run is remembered by
    // the object and not looked up in the database.
    ASSERT_TRUE(other.BeginRun("", run).ok());
    ASSERT_TRUE(other.BeginFile(MakeFile("/c/dropped.zip"), id).ok());
  }
  Reader reader(DbHost());
  // kept.zip and closed.zip; dropped.zip was rolled back by the destructor. The second run is
  // still there because BeginRun had committed it.
  EXPECT_EQ(reader.Int("SELECT count(*) FROM files"), 2);
  EXPECT_EQ(reader.Int("SELECT count(*) FROM runs"), 2);
  ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue_).ok());
}

TEST_F(ExtendedCatalogueTest, AMovedCatalogueKeepsCountingCommits) {
  BeginRun();
  // The commit and log hooks hold pointers into the state. A move passes on the pointer that owns
  // the state and leaves the state where it is, so the hooks go on counting into valid memory.
  ExtendedCatalogue moved = std::move(catalogue_);
  const std::int64_t before = moved.commits();
  std::int64_t id = 0;
  ASSERT_TRUE(moved.BeginFile(MakeFile("/c/a.zip"), id).ok());
  ASSERT_TRUE(moved.Commit().ok());
  EXPECT_EQ(moved.commits(), before + 1);
  EXPECT_FALSE(catalogue_.is_open());
  // Handed back, so that TearDown closes this connection and not an empty object.
  catalogue_ = std::move(moved);
  EXPECT_TRUE(catalogue_.is_open());
}

// The indexes a run leaves out while it fills a new database: made at its
// end, or by the next open when it was stopped before that.
TEST_F(ExtendedCatalogueTest, DeferredIndexesAreMadeAtTheEndOrByTheNextOpen) {
  const char* kIndexed =
      "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'files_by_run'";
  for (const bool ended : {true, false}) {
    SCOPED_TRACE(ended ? "ended" : "stopped");
    // Works in the second pass because the first pass ended its run.
    BeginRun();
    ASSERT_TRUE(catalogue_.DeferRunIndexes().ok());
    // Path and record number differ between the passes, since the first pass's file is still live
    // and its number taken.
    AddFile(ended ? "/c/a.zip" : "/c/b.zip", ended ? 1 : 2, ended ? 1 : 2);
    EXPECT_EQ(Reader(DbHost()).Int(kIndexed), 0);  // committed without it
    if (ended) {
      ASSERT_TRUE(catalogue_.EndRun(run_id_, RunTotals{}, RunOutcome::kFinished).ok());
      EXPECT_EQ(Reader(DbHost()).Int(kIndexed), 1);
      continue;
    }
    // The dropped index was already committed by AddFile, so the rollback here does not bring it
    // back.
    catalogue_ = ExtendedCatalogue();  // stopped: nothing more is written
    EXPECT_EQ(Reader(DbHost()).Int(kIndexed), 0);
    ASSERT_TRUE(ExtendedCatalogue::Open(DbDos(), catalogue_).ok());
    Reader reader(DbHost());
    EXPECT_EQ(reader.Int(kIndexed), 1);
    // The index holds every row: a query through it finds both files.
    EXPECT_EQ(reader.Int("SELECT count(*) FROM files INDEXED BY files_by_run WHERE run_id > 0"), 2);
  }
}

TEST_F(ExtendedCatalogueTest, DeletingRemovesTheDatabaseAndItsJournals) {
  BeginRun();
  // The log file exists while the database is open in WAL mode, so there is a side file to speak
  // of.
  EXPECT_TRUE(Exists("MORV.DB-wal"));
  // The database has to be closed before its files are deleted, as the connection would otherwise
  // still be using them.
  ASSERT_TRUE(catalogue_.Close().ok());
  ASSERT_TRUE(DeleteExtendedCatalogue(DbDos()).ok());
  EXPECT_FALSE(Exists("MORV.DB"));
  EXPECT_FALSE(Exists("MORV.DB-wal"));
  EXPECT_FALSE(Exists("MORV.DB-shm"));
  EXPECT_TRUE(DeleteExtendedCatalogue(DbDos()).ok());  // nothing left: no failure
}

}  // namespace
}  // namespace morv
