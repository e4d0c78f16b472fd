// Group commit and the rollback journal: the files a committing run leaves
// equal those of a run that writes every row at once; a run killed at any
// write of a commit, or whose commit fails, leaves the last commit whole;
// F10 gives back the catalogue of before the run; files that disagree are
// refused untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "catalogue/btree/test_support.h"
#include "catalogue/catalogue.h"
#include "catalogue/check.h"
#include "catalogue/journal.h"
#include "catalogue/lookup.h"
#include "catalogue/test_catalogue.h"
#include "dos/fileutil/syscalls.h"
#include "dos/fileutil/test_faults.h"

namespace morv {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

constexpr const char* kFiles[] = {"MORV.NDX", "MORV.DAT", "MORV.PTH"};

std::string Dos(const std::string& dir, const char* name) {
  return DosPathFromHost(dir) + "\\" + name;
}

// Opens the catalogue in dir the way a build run does.
Status OpenForRun(CatalogueFiles& c, const std::string& dir, const CommitOptions& options) {
  const std::string ndx = Dos(dir, "MORV.NDX"), dat = Dos(dir, "MORV.DAT"),
                    pth = Dos(dir, "MORV.PTH");
  MORV_RETURN_IF_ERROR(c.Prepare(ndx, dat, pth));
  if (const int rc = c.OpenIndex(ndx); rc != 0) return Status::IndexError(rc);
  MORV_RETURN_IF_ERROR(c.OpenAppendFile(dat, kSharePlain, c.RecordFile));
  MORV_RETURN_IF_ERROR(c.OpenAppendFile(pth, kSharePlain, c.PathStore));
  return c.StartRun(options);
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const char* n : kFiles)
    if (fs::exists(dir + "/" + n)) out[n] = ReadAll(dir + "/" + n);
  return out;
}

// The checker's verdict: "sound: K keys, R records" or the problems.
std::string CatCheck(const std::string& dir) {
  const fs::path script = fs::path(__FILE__).parent_path() / "../../tests/lib/catcheck.py";
  const std::string cmd = "/usr/bin/python3 -B " + script.string() + " " + dir + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
  }
  return out;
}

bool Sound(const std::string& verdict) {
  long keys = -1, records = -2;
  return std::sscanf(verdict.c_str(), "sound: %ld keys, %ld records", &keys, &records) == 2 &&
         keys == records;
}

class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("commit-test");
    ASSERT_FALSE(dir_.empty());
    CreateMemberTable(table_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Fills the table with rows of archive number archive; CRCs from gen,
  // with repeats so that suffixes are drawn again.
  void Fill(std::mt19937& gen, int archive, int rows) {
    static const char kHex[] = "0123456789ABCDEF";
    for (int r = 0; r < rows; ++r) {
      std::string crc(8, '0');
      const std::uint32_t v = gen() % 4 == 0 ? gen() % 50 : gen();
      for (int i = 0; i < 8; ++i) crc[static_cast<std::size_t>(i)] = kHex[(v >> (28 - 4 * i)) & 15];
      MemberRow& row = table_.Rows[static_cast<std::size_t>(r)];
      row = MemberRow{};
      row.Name = "M" + std::to_string(r) + ".TXT";
      row.Crc = crc;
      row.Date = "010295";
      row.Path = "C:\\ARC\\A" + std::to_string(archive) + ".ZIP";
    }
    table_.RowCursor = static_cast<std::int16_t>(rows - 1);
  }
  // Tables first to first + count - 1 of the collection, each one archive.
  Status Catalogue(CatalogueFiles& c, int first, int count, int rows = 100) {
    for (int a = first; a < first + count; ++a) {
      std::mt19937 gen(static_cast<unsigned>(a));
      Fill(gen, a, rows);
      MORV_RETURN_IF_ERROR(IndexMemberTable(table_, c, "122226", counters_, services_));
    }
    return Status::OK();
  }
  // One run over tables first.. in dir, seeded by first.
  void Run(const std::string& dir, const CommitOptions& options, int first, int count,
           int rows = 100) {
    CatalogueFiles c;
    c.Random.seed(static_cast<unsigned>(first));
    ASSERT_TRUE(OpenForRun(c, dir, options).ok());
    ASSERT_TRUE(Catalogue(c, first, count, rows).ok());
    ASSERT_TRUE(c.Commit().ok());
    c.Close();
    EXPECT_FALSE(fs::exists(dir + "/MORV.JNL"));
  }

  std::string dir_;
  MemberTable table_;
  RunCounters counters_;
  testrun::RecordingServices<> services_;
};

CommitOptions EveryRow() {
  CommitOptions o;
  o.WriteThrough = true;
  return o;
}
CommitOptions Interval(int ms) {
  CommitOptions o;
  o.Interval = std::chrono::milliseconds(ms);
  return o;
}

TEST_F(CommitTest, CommittedFilesEqualThoseOfWritingEveryRowAtOnce) {
  const std::string once = dir_ + "/once";
  fs::create_directory(once);
  Run(once, EveryRow(), 1, 30);
  Run(once, EveryRow(), 31, 20);
  for (int ms : {0, 100000}) {
    const std::string grouped = dir_ + "/grouped" + std::to_string(ms);
    fs::create_directory(grouped);
    Run(grouped, Interval(ms), 1, 30);
    Run(grouped, Interval(ms), 31, 20);
    EXPECT_EQ(Snapshot(grouped), Snapshot(once)) << ms;
  }
  // The index read with system calls, through a cache that evicts all the
  // time, instead of through its view.
  const std::string read = dir_ + "/read";
  fs::create_directory(read);
  CommitOptions no_view = Interval(0);
  no_view.NoView = true;
  no_view.CacheBytes = 4 * 810;
  Run(read, no_view, 1, 30);
  Run(read, no_view, 31, 20);
  EXPECT_EQ(Snapshot(read), Snapshot(once));
  EXPECT_GT(Snapshot(once)["MORV.NDX"].size(), 40u * 810u);  // many splits
  EXPECT_TRUE(Sound(CatCheck(once))) << CatCheck(once);
}

// The benchmark's floor at a small cache, the index read through its view
// or with system calls: the run's dirty nodes soon outnumber the bound, the
// clean ones are evicted at once, and every row still finds its way.
TEST_F(CommitTest, WithoutWritesARunOutgrowingTheCacheKeepsItsIndexAndTheFiles) {
  Run(dir_, EveryRow(), 1, 30);
  const auto before = Snapshot(dir_);
  for (const bool no_view : {false, true}) {
    CommitOptions off = Interval(0);  // a commit at every table
    off.WritesOff = true;
    off.NoView = no_view;
    off.CacheBytes = 8 * 810;  // a few nodes: clean ones are evicted at once
    CatalogueFiles c;
    c.Random.seed(31);
    ASSERT_TRUE(OpenForRun(c, dir_, off).ok()) << no_view;
    ASSERT_TRUE(Catalogue(c, 31, 60).ok()) << no_view;
    EXPECT_GE(c.commits(), 60);
    ASSERT_TRUE(c.Commit().ok());
    c.Close();
    EXPECT_EQ(Snapshot(dir_), before) << no_view;
  }
}

TEST_F(CommitTest, RowsAreHeldUntilTheCommit) {
  CatalogueFiles c;
  ASSERT_TRUE(OpenForRun(c, dir_, Interval(100000)).ok());
  ASSERT_TRUE(Catalogue(c, 1, 3).ok());
  EXPECT_EQ(fs::file_size(dir_ + "/MORV.DAT"), 0u);
  EXPECT_EQ(fs::file_size(dir_ + "/MORV.NDX"), 16u);
  EXPECT_TRUE(fs::exists(dir_ + "/MORV.JNL"));
  const std::uint64_t held = c.RecordFile.Length;
  EXPECT_GT(held, 250u * 38u);
  ASSERT_TRUE(c.Commit().ok());
  EXPECT_EQ(c.commits(), 1);
  EXPECT_EQ(fs::file_size(dir_ + "/MORV.DAT"), held);
}

// The next commit is due once the interval and four times the last
// commit's time have passed since it ended, but never later than 250 ms
// after: the work a kill can lose stays bounded however large the index.
TEST_F(CommitTest, ASlowCommitPutsTheNextOneOffInProportion) {
  using std::chrono::milliseconds;
  std::chrono::steady_clock::time_point now{};
  milliseconds commit_takes{50};
  CommitOptions options = Interval(100);
  options.Clock = [&] { return now; };
  CatalogueFiles c;
  ASSERT_TRUE(OpenForRun(c, dir_, options).ok());
  c.SetBeforeCommit([&] {
    now += commit_takes;
    return Status::OK();
  });
  int archive = 1;
  // Holds one more archive, waits, and tells whether a commit was due.
  const auto due_after = [&](milliseconds wait) {
    const long before = c.commits();
    EXPECT_TRUE(Catalogue(c, archive++, 1).ok());
    EXPECT_EQ(c.commits(), before);  // the clock stood still
    now += wait;
    EXPECT_TRUE(c.CommitIfDue().ok());
    return c.commits() > before;
  };
  EXPECT_FALSE(due_after(milliseconds(99)));
  EXPECT_TRUE(due_after(milliseconds(1)));  // 100 ms; it took 50
  EXPECT_FALSE(due_after(milliseconds(199)));
  EXPECT_TRUE(due_after(milliseconds(1)));
  commit_takes = milliseconds(20);  // 4 x 20 is less than the interval
  EXPECT_FALSE(due_after(milliseconds(199)));
  EXPECT_TRUE(due_after(milliseconds(1)));
  EXPECT_FALSE(due_after(milliseconds(99)));
  commit_takes = milliseconds(10000);
  EXPECT_TRUE(due_after(milliseconds(1)));
  EXPECT_FALSE(due_after(milliseconds(249)));  // not 40 s: at most 250 ms
  EXPECT_TRUE(due_after(milliseconds(1)));
}

TEST_F(CommitTest, AnIntervalOfNoneCommitsAtEveryStepHoweverSlow) {
  std::chrono::steady_clock::time_point now{};
  CommitOptions options = Interval(0);
  options.Clock = [&] { return now; };
  CatalogueFiles c;
  ASSERT_TRUE(OpenForRun(c, dir_, options).ok());
  c.SetBeforeCommit([&] {
    now += std::chrono::seconds(1);
    return Status::OK();
  });
  ASSERT_TRUE(Catalogue(c, 1, 3).ok());
  EXPECT_EQ(c.commits(), 3);
}

// The first hook runs before the commit writes anything, the second once
// the files hold it; a failure of the second takes the commit back.
TEST_F(CommitTest, TheHooksOfACommitComeBeforeAndAfterItsWrites) {
  Run(dir_, Interval(0), 1, 2);
  const auto before = Snapshot(dir_);
  CatalogueFiles c;
  ASSERT_TRUE(OpenForRun(c, dir_, Interval(100000)).ok());
  ASSERT_TRUE(Catalogue(c, 3, 2).ok());
  const std::uint64_t held = c.RecordFile.Length;
  ASSERT_GT(held, before.at("MORV.DAT").size());
  std::uintmax_t at_begin = 0, at_end = 0;
  c.SetBeforeCommit([&] {
    at_begin = fs::file_size(dir_ + "/MORV.DAT");
    return Status::OK();
  });
  c.SetBeforeCommitEnd([&] {
    at_end = fs::file_size(dir_ + "/MORV.DAT");
    return Status::IoError(EIO, "C:\\CAT\\MORV.DB", "C:\\CAT\\MORV.DB: the commit failed");
  });
  const Status status = c.Commit();
  EXPECT_TRUE(status.Is(Status::Code::kIoError)) << status.ToString();
  EXPECT_EQ(status.file(), "C:\\CAT\\MORV.DB");
  EXPECT_EQ(at_begin, before.at("MORV.DAT").size());
  EXPECT_EQ(at_end, held);
  EXPECT_EQ(c.commits(), 0);
  c.Close();
  EXPECT_EQ(Snapshot(dir_), before);
  EXPECT_FALSE(fs::exists(dir_ + "/MORV.JNL"));
}

// Reads of exactly one node: the searches' reads of nodes not held.
int node_reads = 0;
ssize_t CountingNodePread(int fd, void* b, std::size_t n, off_t pos) {
  if (n == 810) ++node_reads;
  return ::pread(fd, b, n, pos);
}

TEST_F(CommitTest, TheOpeningPassOverTheIndexLeavesItsNodesHeld) {
  Run(dir_, Interval(0), 1, 30);  // an index of 3,000 keys, splits and all
  const auto before = Snapshot(dir_);
  ASSERT_GT(before.at("MORV.NDX").size(), 100u * 810u);
  CatalogueFiles c;
  c.Random.seed(31);
  ASSERT_TRUE(OpenForRun(c, dir_, Interval(100000)).ok());
  node_reads = 0;
  {
    ScopedSyscallOverride<decltype(SyscallTable::pread)> count(&SyscallTable::pread,
                                                               CountingNodePread);
    ASSERT_TRUE(Catalogue(c, 31, 5).ok());
  }
  EXPECT_EQ(node_reads, 0);  // every node the inserts went through was held
  ASSERT_TRUE(c.Commit().ok());
  c.Close();
  // The same files as a run that read each node when it needed it.
  const std::string once = dir_ + "/once";
  fs::create_directory(once);
  Run(once, EveryRow(), 1, 30);
  Run(once, EveryRow(), 31, 5);
  EXPECT_EQ(Snapshot(dir_), Snapshot(once));
}

// ---- A run killed at each write of a commit ----

int kill_at = 0;
int pwrites = 0;
// Takes half of the bytes of the kill_at-th write, then ends the process
// as a SIGKILL would (no ending, no destructor).
ssize_t KillingPwrite(int fd, const void* b, std::size_t n, off_t pos) {
  if (++pwrites == kill_at) {
    ssize_t r = ::pwrite(fd, b, n / 2, pos);
    (void)r;
    _exit(9);
  }
  return ::pwrite(fd, b, n, pos);
}
ssize_t CountingPwrite(int fd, const void* b, std::size_t n, off_t pos) {
  ++pwrites;
  return ::pwrite(fd, b, n, pos);
}
// The same for gathered writes: a commit writes nodes that way.
ssize_t KillingPwritev(int fd, const iovec* iov, int count, off_t pos) {
  if (++pwrites == kill_at) {
    ssize_t r =
        testfault::PwritevAtMost(fd, iov, count, pos, testfault::GatheredBytes(iov, count) / 2);
    (void)r;
    _exit(9);
  }
  return ::pwritev(fd, iov, count, pos);
}
ssize_t CountingPwritev(int fd, const iovec* iov, int count, off_t pos) {
  ++pwrites;
  return ::pwritev(fd, iov, count, pos);
}
using PwriteOverride = ScopedSyscallOverride<decltype(SyscallTable::pwrite)>;
using PwritevOverride = ScopedSyscallOverride<decltype(SyscallTable::pwritev)>;

TEST_F(CommitTest, AKillAtAnyWriteOfACommitLeavesTheLastCommitWhole) {
  // Before: a catalogue of 1,500 keys. The run: 700 rows in one commit,
  // splitting leaves and rewriting nodes in place.
  Run(dir_, Interval(0), 1, 15);
  const auto before = Snapshot(dir_);
  const std::string after_dir = dir_ + "/after";
  fs::create_directory(after_dir);
  for (const char* n : kFiles) fs::copy_file(dir_ + "/" + n, after_dir + "/" + n);
  pwrites = 0;
  {
    PwriteOverride count(&SyscallTable::pwrite, CountingPwrite);
    PwritevOverride count_gathered(&SyscallTable::pwritev, CountingPwritev);
    Run(after_dir, Interval(0), 100, 1, 700);
  }
  const int writes = pwrites;
  const auto after = Snapshot(after_dir);
  ASSERT_GT(writes, 8);
  int restored = 0, kept = 0;
  for (int k = 1; k <= writes; ++k) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      kill_at = k;
      pwrites = 0;
      PwriteOverride die(&SyscallTable::pwrite, KillingPwrite);
      PwritevOverride die_gathered(&SyscallTable::pwritev, KillingPwritev);
      CatalogueFiles c;
      c.Random.seed(100);
      if (!OpenForRun(c, dir_, Interval(0)).ok()) _exit(2);
      if (!Catalogue(c, 100, 1, 700).ok()) _exit(3);
      c.Close();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 9) << "write " << k;
    Recovery outcome = Recovery::kHeld;
    ASSERT_TRUE(RecoverCatalogue(Dos(dir_, "MORV.NDX"), Dos(dir_, "MORV.DAT"),
                                 Dos(dir_, "MORV.PTH"), &outcome)
                    .ok());
    EXPECT_FALSE(fs::exists(dir_ + "/MORV.JNL"));
    const auto now = Snapshot(dir_);
    EXPECT_TRUE(now == before || now == after) << "killed at write " << k << " of " << writes;
    restored += now == before;
    kept += now == after;
    const std::string verdict = CatCheck(dir_);
    EXPECT_TRUE(Sound(verdict)) << "write " << k << ": " << verdict;
    // Back to the state before, for the next kill.
    for (const char* n : kFiles) WriteAll(dir_ + "/" + n, before.at(n));
  }
  // Killed before the journal let the commit go, the files are those of
  // before; killed while it was marked done, the commit is whole.
  EXPECT_EQ(restored, writes - 1);
  EXPECT_EQ(kept, 1);
  // A following run extends the restored catalogue cleanly.
  Run(dir_, Interval(0), 200, 2);
  EXPECT_TRUE(Sound(CatCheck(dir_))) << CatCheck(dir_);
}

TEST_F(CommitTest, AJournalARunHoldsIsLeftToThatRun) {
  Run(dir_, Interval(0), 1, 3);
  CatalogueFiles c;
  ASSERT_TRUE(OpenForRun(c, dir_, Interval(100000)).ok());
  ASSERT_TRUE(Catalogue(c, 10, 2).ok());
  const auto held = Snapshot(dir_);
  const std::string journal = ReadAll(dir_ + "/MORV.JNL");
  Recovery outcome = Recovery::kNothing;
  ASSERT_TRUE(RecoverCatalogue(Dos(dir_, "MORV.NDX"), Dos(dir_, "MORV.DAT"), Dos(dir_, "MORV.PTH"),
                               &outcome)
                  .ok());
  EXPECT_EQ(outcome, Recovery::kHeld);
  EXPECT_EQ(Snapshot(dir_), held);
  EXPECT_EQ(ReadAll(dir_ + "/MORV.JNL"), journal);
  // A reader's mark: a journal with nothing under way.
  const JournalMark mark = ReadJournalMark(Dos(dir_, "MORV.NDX"));
  EXPECT_TRUE(mark.Present);
  EXPECT_FALSE(mark.UnderWay);
  ASSERT_TRUE(c.Commit().ok());
  EXPECT_EQ(ReadJournalMark(Dos(dir_, "MORV.NDX")).Sequence, mark.Sequence + 1);
  c.Close();
  EXPECT_FALSE(ReadJournalMark(Dos(dir_, "MORV.NDX")).Present);
}

// ---- A commit that fails ----

int fail_at = 0;
ssize_t FailingPwrite(int fd, const void* b, std::size_t n, off_t pos) {
  if (++pwrites == fail_at) {
    errno = ENOSPC;
    return -1;
  }
  return ::pwrite(fd, b, n, pos);
}
ssize_t FailingPwritev(int fd, const iovec* iov, int count, off_t pos) {
  if (++pwrites == fail_at) {
    errno = ENOSPC;
    return -1;
  }
  return ::pwritev(fd, iov, count, pos);
}

TEST_F(CommitTest, AFailedCommitPutsTheFilesBackAndNamesTheFile) {
  Run(dir_, Interval(0), 1, 15);
  const auto before = Snapshot(dir_);
  for (int k = 1;; ++k) {
    CatalogueFiles c;
    c.Random.seed(100);
    ASSERT_TRUE(OpenForRun(c, dir_, Interval(100000)).ok());
    ASSERT_TRUE(Catalogue(c, 100, 1, 700).ok());
    Status s;
    {
      pwrites = 0;
      fail_at = k;
      PwriteOverride fail(&SyscallTable::pwrite, FailingPwrite);
      PwritevOverride fail_gathered(&SyscallTable::pwritev, FailingPwritev);
      s = c.Commit();
    }
    if (s.ok()) break;  // k is past the commit's writes
    EXPECT_EQ(s.code(), Status::Code::kIoError) << k;
    EXPECT_NE(s.message().find("MORV."), std::string::npos) << s.message();
    c.Close();
    const auto now = Snapshot(dir_);
    // The end of the journal failed (the last write): the files are whole
    // and the next open rolls the commit back.
    Recovery outcome = Recovery::kNothing;
    ASSERT_TRUE(RecoverCatalogue(Dos(dir_, "MORV.NDX"), Dos(dir_, "MORV.DAT"),
                                 Dos(dir_, "MORV.PTH"), &outcome)
                    .ok());
    EXPECT_EQ(Snapshot(dir_), before) << "failed write " << k;
    EXPECT_FALSE(fs::exists(dir_ + "/MORV.JNL"));
    (void)now;
  }
}

// A flush that fails in the end of a commit handed to its own thread: the
// next commit reports it, naming the file, and the files are back at the
// commit before.
std::thread::id run_thread;
int FlushFailingOffTheRunThread(int fd) {
  if (std::this_thread::get_id() != run_thread) {
    errno = EIO;
    return -1;
  }
  return ::fdatasync(fd);
}

TEST_F(CommitTest, AFlushThatFailsBehindTheRunIsReportedAndTakenBack) {
  Run(dir_, Interval(0), 1, 15);
  const auto before = Snapshot(dir_);
  run_thread = std::this_thread::get_id();
  CatalogueFiles c;
  c.Random.seed(100);
  ASSERT_TRUE(OpenForRun(c, dir_, Interval(0)).ok());
  Status s;
  {
    ScopedSyscallOverride<decltype(SyscallTable::fdatasync)> fail(&SyscallTable::fdatasync,
                                                                  FlushFailingOffTheRunThread);
    EXPECT_TRUE(Catalogue(c, 100, 1, 700).ok());  // its commit is ending behind the run
    EXPECT_EQ(c.commits(), 1);
    s = c.Commit();
  }
  EXPECT_EQ(s.code(), Status::Code::kIoError) << s.ToString();
  EXPECT_NE(s.message().find("MORV."), std::string::npos) << s.message();
  EXPECT_EQ(c.commits(), 0);
  EXPECT_TRUE(c.Commit().ok());  // nothing more is written
  c.Close();
  EXPECT_EQ(Snapshot(dir_), before);
  EXPECT_FALSE(fs::exists(dir_ + "/MORV.JNL"));
}

// ---- F10 ----

TEST_F(CommitTest, UndoGivesBackTheCatalogueOfBeforeTheRun) {
  Run(dir_, Interval(0), 1, 15);
  const auto before = Snapshot(dir_);
  CatalogueFiles c;
  ASSERT_TRUE(OpenForRun(c, dir_, Interval(0)).ok());
  ASSERT_TRUE(Catalogue(c, 100, 12).ok());  // a dozen commits, splits
  ASSERT_GT(c.commits(), 5);
  ASSERT_NE(Snapshot(dir_), before);
  bool deleted = true;
  ASSERT_TRUE(c.UndoRun(&deleted).ok());
  EXPECT_FALSE(deleted);
  EXPECT_EQ(Snapshot(dir_), before);
  EXPECT_FALSE(fs::exists(dir_ + "/MORV.JNL"));
}

TEST_F(CommitTest, UndoOfTheRunThatCreatedTheCatalogueDeletesIt) {
  CatalogueFiles c;
  ASSERT_TRUE(OpenForRun(c, dir_, Interval(0)).ok());
  ASSERT_TRUE(Catalogue(c, 1, 3).ok());
  bool deleted = false;
  ASSERT_TRUE(c.UndoRun(&deleted).ok());
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(fs::is_empty(dir_));
}

// ---- Files that disagree ----

TEST_F(CommitTest, FilesThatDisagreeAreRefusedUntouched) {
  Run(dir_, Interval(0), 1, 3);
  const auto sound = Snapshot(dir_);
  struct Damage {
    const char* file;
    std::string bytes;
    const char* words;
  } damages[] = {
      {"MORV.DAT", sound.at("MORV.DAT").substr(0, sound.at("MORV.DAT").size() - 5),
       "not a whole number of 38-byte records"},
      {"MORV.PTH", sound.at("MORV.PTH").substr(0, sound.at("MORV.PTH").size() - 1),
       "names a path up to byte"},
      {"MORV.DAT", sound.at("MORV.DAT").substr(0, 38 * 10), "but the index names record"},
  };
  for (const Damage& d : damages) {
    WriteAll(dir_ + "/" + d.file, d.bytes);
    const auto damaged = Snapshot(dir_);
    CatalogueFiles c;
    const Status s = OpenForRun(c, dir_, Interval(0));
    EXPECT_EQ(s.code(), Status::Code::kCorruption) << d.words;
    EXPECT_NE(s.message().find(d.words), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(d.file), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("morvfind --check"), std::string::npos) << s.message();
    c.Close();
    EXPECT_EQ(Snapshot(dir_), damaged);
    EXPECT_FALSE(fs::exists(dir_ + "/MORV.JNL"));
    WriteAll(dir_ + "/" + d.file, sound.at(d.file));
  }
}

TEST_F(CommitTest, ALostPathStoreIsNotMadeAnew) {
  Run(dir_, Interval(0), 1, 3);
  fs::remove(dir_ + "/MORV.PTH");
  CatalogueFiles c;
  const Status s = OpenForRun(c, dir_, Interval(0));
  EXPECT_EQ(s.code(), Status::Code::kCorruption);
  EXPECT_NE(s.message().find("MORV.PTH: is missing"), std::string::npos) << s.message();
  c.Close();
  EXPECT_FALSE(fs::exists(dir_ + "/MORV.PTH"));
}

TEST_F(CommitTest, ASymbolicLinkAtACatalogueFileIsRefused) {
  Run(dir_, Interval(0), 1, 3);
  for (const char* n : kFiles) {
    const std::string target = dir_ + "/elsewhere";
    WriteAll(target, "not a catalogue file");
    fs::rename(dir_ + "/" + n, dir_ + "/kept");
    fs::create_symlink(target, dir_ + "/" + n);
    CatalogueFiles c;
    const Status s = OpenForRun(c, dir_, Interval(0));
    EXPECT_FALSE(s.ok()) << n;
    EXPECT_NE(s.message().find("symbolic link"), std::string::npos) << s.message();
    c.Close();
    EXPECT_EQ(ReadAll(target), "not a catalogue file") << n;
    fs::remove(dir_ + "/" + n);
    fs::rename(dir_ + "/kept", dir_ + "/" + n);
  }
}

// Readers beside a committing run (journal.h, the gate): every walk is in
// order and holds every key that was there before the run, every lookup
// finds the copies it had, and every check finds nothing, however the
// commits fall against the reads.
TEST_F(CommitTest, ReadersBesideCommitsSeeWholeCommitsOnly) {
  Run(dir_, Interval(0), 1, 60);
  const CataloguePaths paths = CataloguePaths::InDirectory(DosPathFromHost(dir_));
  std::set<std::string> before;
  std::map<std::string, std::set<std::string>> copies;  // CRC -> keys
  {
    CatalogueReader reader;
    ASSERT_TRUE(reader.Open(paths).ok());
    ASSERT_TRUE(reader
                    .WalkKeys([&](const std::string& key, std::int32_t) {
                      before.insert(key);
                      copies[key.substr(0, 8)].insert(key);
                      return Status::OK();
                    })
                    .ok());
  }
  ASSERT_GT(before.size(), 5000u);  // rows of CRC 00000000 get none
  std::atomic<bool> done{false};
  Status written;
  std::thread writer([&] {
    CatalogueFiles c;
    c.Random.seed(61);
    written = OpenForRun(c, dir_, Interval(0));
    if (written.ok()) written = Catalogue(c, 61, 140);
    if (written.ok()) written = c.Commit();
    c.Close();
    done = true;
  });
  int walks = 0;
  auto crc = copies.begin();
  while (!done || walks == 0) {
    CatalogueReader reader;
    ASSERT_TRUE(reader.Open(paths).ok());
    std::string previous;
    std::size_t seen = 0;
    const Status walked = reader.WalkKeys([&](const std::string& key, std::int32_t) {
      EXPECT_LT(previous, key);
      previous = key;
      seen += before.count(key);
      return Status::OK();
    });
    ASSERT_TRUE(walked.ok()) << walked.message();
    EXPECT_EQ(seen, before.size());
    ++walks;
    for (int i = 0; i < 50; ++i, ++crc) {
      if (crc == copies.end()) crc = copies.begin();
      std::vector<FoundCopy> found;
      ASSERT_TRUE(reader.FindCopies(crc->first, &found).ok());
      std::set<std::string> keys;
      for (const FoundCopy& f : found) keys.insert(f.Key);
      for (const std::string& k : crc->second) EXPECT_TRUE(keys.count(k)) << k;
    }
    long problems = -1;
    std::vector<std::string> lines;
    ASSERT_TRUE(CheckCatalogue(
                    paths, [&](const std::string& l) { lines.push_back(l); }, &problems)
                    .ok());
    EXPECT_EQ(problems, 0) << (lines.empty() ? "" : lines.front());
  }
  writer.join();
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_TRUE(Sound(CatCheck(dir_))) << CatCheck(dir_);
}

// A run that starts while a check is under way: when the check reads its
// first node, a run opens the catalogue (no journal was there when the
// check began), commits and ends, unless its first commit must wait for
// the gate. The check sees the catalogue as it was before the run, whole.
std::thread::id checker_thread;
std::function<void()> mid_check;  // run once, at the checker's first node read
std::atomic<bool> commit_waits{false};
ssize_t MidCheckPread(int fd, void* b, std::size_t n, off_t pos) {
  if (n == 810 && std::this_thread::get_id() == checker_thread && mid_check) {
    const std::function<void()> once = std::move(mid_check);
    mid_check = nullptr;
    once();
  }
  return ::pread(fd, b, n, pos);
}
// Tells when the exclusive gate is not to be had at once (a reader holds it).
int NotingGateLock(int fd, int cmd, struct flock* lock) {
  if (cmd == F_OFD_SETLKW && lock->l_type == F_WRLCK &&
      static_cast<std::uint64_t>(lock->l_start) == CatalogueGate::kGateByte) {
    struct flock probe = *lock;
    if (::fcntl(fd, F_OFD_SETLK, &probe) == 0) return 0;
    if (errno == EAGAIN || errno == EACCES) commit_waits = true;
  }
  return ::fcntl(fd, cmd, lock);
}

TEST_F(CommitTest, ACheckBeforeTheJournalIsMadeSeesNoneOfTheRunsCommits) {
  Run(dir_, Interval(0), 1, 30);
  const CataloguePaths paths = CataloguePaths::InDirectory(DosPathFromHost(dir_));
  ASSERT_FALSE(fs::exists(dir_ + "/MORV.JNL"));
  std::atomic<bool> done{false};
  Status written;
  std::thread writer;
  commit_waits = false;
  checker_thread = std::this_thread::get_id();
  mid_check = [&] {
    writer = std::thread([&] {
      CatalogueFiles c;
      c.Random.seed(31);
      written = OpenForRun(c, dir_, Interval(0));
      if (written.ok()) written = Catalogue(c, 31, 10);
      if (written.ok()) written = c.Commit();
      c.Close();
      done = true;
    });
    // Until the run has ended, or its commit waits for the check.
    while (!done && !commit_waits) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  long problems = -1;
  std::vector<std::string> lines;
  {
    ScopedSyscallOverride<decltype(SyscallTable::pread)> reads(&SyscallTable::pread, MidCheckPread);
    ScopedSyscallOverride<decltype(SyscallTable::fcntl_lock)> locks(&SyscallTable::fcntl_lock,
                                                                    NotingGateLock);
    const Status checked = CheckCatalogue(
        paths, [&](const std::string& l) { lines.push_back(l); }, &problems);
    ASSERT_TRUE(writer.joinable());  // the check read a node
    writer.join();
    ASSERT_TRUE(checked.ok()) << checked.message();
  }
  EXPECT_TRUE(commit_waits);
  EXPECT_EQ(problems, 0) << (lines.empty() ? "" : lines.front());
  ASSERT_TRUE(written.ok()) << written.message();
  EXPECT_TRUE(Sound(CatCheck(dir_))) << CatCheck(dir_);
}

}  // namespace
}  // namespace morv
