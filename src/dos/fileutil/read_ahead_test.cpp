#include "dos/fileutil/read_ahead.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using namespace std::chrono_literals;

// A work the test holds in Run until it is let go, counting how many run
// at once; it serves the first byte of the file.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int most_running = 0;
  int started = 0;
  int finished = 0;
  bool saw_stop = false;

  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
  // Waits until n works have started (or finished, for WaitFinished).
  bool WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return started >= n; });
  }
  bool WaitFinished(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return finished >= n; });
  }
};

class GatedWork final : public AheadWork {
 public:
  GatedWork(Gate& gate, std::size_t most) : gate_(gate), most_(most) {}
  std::size_t MostBytes() const override { return most_; }
  std::size_t HeldBytes() const override { return most_; }
  bool Run(DosFile& file, const CrcGoOn& go_on) override {
    std::unique_lock<std::mutex> lock(gate_.mutex);
    ++gate_.started;
    ++gate_.running;
    if (gate_.running > gate_.most_running) gate_.most_running = gate_.running;
    gate_.cv.notify_all();
    bool go = true;
    while (!gate_.open && (go = go_on())) gate_.cv.wait_for(lock, 1ms);
    if (!go) gate_.saw_stop = true;
    --gate_.running;
    ++gate_.finished;
    gate_.cv.notify_all();
    lock.unlock();
    std::size_t got = 0;
    return go && DosReadAt(file, 0, &first_, 1, got) == 0 && got == 1;
  }
  char First() const { return first_; }

 private:
  Gate& gate_;
  std::size_t most_;
  char first_ = 0;
};

class ReadAheadTest : public testdir::TempDirTest {
 protected:
  // Limits with the settle time off: the test's files are all new.
  static ReadAhead::Limits Quick(int workers = 2) {
    ReadAhead::Limits l;
    l.workers = workers;
    l.settle = 0s;
    return l;
  }
  static std::size_t PlanOne(ReadAhead& ahead, const std::string& path,
                             std::unique_ptr<AheadWork> work) {
    std::vector<ReadAhead::Planned> one;
    one.push_back(ReadAhead::Planned{path, std::move(work)});
    return ahead.Plan(one);
  }
  // Takes path as a collector would: opened as usual, then asked for.
  static std::unique_ptr<AheadWork> TakeOpen(ReadAhead& ahead, const std::string& path,
                                             const CrcGoOn& go_on = nullptr) {
    DosFile f;
    if (DosOpen(path, kAccessRead, kShareDenyNone, f) != 0) return nullptr;
    return ahead.Take(path, f, go_on);
  }
  static const CrcAhead* AsCrc(const std::unique_ptr<AheadWork>& w) {
    return dynamic_cast<const CrcAhead*>(w.get());
  }
};

// A work kept back is served once, to the same path and the same file;
// anything else goes on to the read-ahead behind.
TEST_F(ReadAheadTest, KeptWorkIsServedOnceForTheSameFile) {
  Write("K", "kept");
  Write("L", "later");
  ReadAhead ahead(Quick(0));
  KeptAhead kept(ahead);
  DosFile f;
  ASSERT_EQ(DosOpen(Dos("K"), kAccessRead, kShareDenyNone, f), 0);
  FileIdentity id;
  ASSERT_EQ(IdentityOf(f, id), 0);
  kept.Keep(Dos("K"), id, std::make_unique<CrcAhead>());
  EXPECT_NE(AsCrc(kept.Take(Dos("K"), f, nullptr)), nullptr);
  EXPECT_EQ(kept.Take(Dos("K"), f, nullptr), nullptr);  // once only
  // Another path first: the kept work is dropped.
  kept.Keep(Dos("K"), id, std::make_unique<CrcAhead>());
  DosFile g;
  ASSERT_EQ(DosOpen(Dos("L"), kAccessRead, kShareDenyNone, g), 0);
  EXPECT_EQ(kept.Take(Dos("L"), g, nullptr), nullptr);
  EXPECT_EQ(kept.Take(Dos("K"), f, nullptr), nullptr);
  // The file changed since it was kept: not served.
  kept.Keep(Dos("K"), id, std::make_unique<CrcAhead>());
  Write("K", "kept, and then changed");
  DosFile h;
  ASSERT_EQ(DosOpen(Dos("K"), kAccessRead, kShareDenyNone, h), 0);
  EXPECT_EQ(kept.Take(Dos("K"), h, nullptr), nullptr);
}

// A check given with the CRC is asked of the same open file after it, on
// the worker, and its answer reaches the reader of the CRC.
TEST_F(ReadAheadTest, TheCheckMadeWithTheCrcIsServedWithIt) {
  Write("YES", "a file the check accepts");
  Write("NO", "a file it refuses");
  ReadAhead ahead(Quick());
  std::vector<ReadAhead::Planned> files;
  for (const char* name : {"YES", "NO"}) {
    const std::string expected = std::string(name) == "YES" ? "a file the check" : "";
    files.push_back(ReadAhead::Planned{
        Dos(name), std::make_unique<CrcAhead>([expected](DosFile& file) {
          char head[16] = {};
          std::size_t got = 0;
          return !expected.empty() && DosReadAt(file, 0, head, sizeof head, got) == 0 &&
                 std::string(head, got) == expected;
        })});
  }
  ASSERT_EQ(ahead.Plan(files), 2u);
  for (const char* name : {"YES", "NO"}) {
    std::uint32_t crc = 0, direct = 0;
    bool checked = true;
    ASSERT_EQ(FileCrc32(Dos(name), crc, nullptr, &ahead, &checked), 0);
    ASSERT_EQ(FileCrc32(Dos(name), direct), 0);
    EXPECT_EQ(crc, direct) << name;
    EXPECT_EQ(checked, std::string(name) == "YES") << name;
  }
  // Not read ahead: no check was made.
  bool checked = true;
  std::uint32_t crc = 0;
  ASSERT_EQ(FileCrc32(Dos("YES"), crc, nullptr, &ahead, &checked), 0);
  EXPECT_FALSE(checked);
}

TEST_F(ReadAheadTest, ServesTheCrcOfEachFileInOrder) {
  ReadAhead ahead(Quick());
  std::vector<ReadAhead::Planned> files;
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "F" + std::to_string(i);
    Write(name, std::string(1000 + i * 70000, static_cast<char>('a' + i)));
    paths.push_back(Dos(name));
    files.push_back(ReadAhead::Planned{paths.back(), std::make_unique<CrcAhead>()});
  }
  EXPECT_EQ(ahead.Plan(files), 6u);
  EXPECT_TRUE(files.empty());
  for (const std::string& path : paths) {
    std::unique_ptr<AheadWork> w = TakeOpen(ahead, path);
    ASSERT_NE(AsCrc(w), nullptr) << path;
    std::uint32_t crc = 0;
    ASSERT_EQ(FileCrc32(path, crc), 0);
    EXPECT_EQ(AsCrc(w)->Result(), 0);
    EXPECT_EQ(AsCrc(w)->Crc(), crc) << path;
  }
  EXPECT_EQ(ahead.Waiting(), 0u);
}

TEST_F(ReadAheadTest, FileCrcTakesTheCrcReadAheadOrReadsItself) {
  Write("A", "123456789");
  Write("B", "abc");
  ReadAhead ahead(Quick());
  ASSERT_EQ(PlanOne(ahead, Dos("A"), std::make_unique<CrcAhead>()), 1u);
  int asked = 0;
  const CrcGoOn count = [&] {
    ++asked;
    return true;
  };
  std::uint32_t crc = 0;
  EXPECT_EQ(FileCrc32(Dos("A"), crc, count, &ahead), 0);
  EXPECT_EQ(crc, 0xCBF43926u);
  EXPECT_GE(asked, 1);
  // Not planned: read here, the same result as without read-ahead.
  std::uint32_t plain = 0;
  ASSERT_EQ(FileCrc32(Dos("B"), plain), 0);
  EXPECT_EQ(FileCrc32(Dos("B"), crc, count, &ahead), 0);
  EXPECT_EQ(crc, plain);
  // A stop asked for once the file is open stops a CRC read ahead too.
  ASSERT_EQ(PlanOne(ahead, Dos("A"), std::make_unique<CrcAhead>()), 1u);
  EXPECT_EQ(FileCrc32(
                Dos("A"), crc, [] { return false; }, &ahead),
            kCrcStopped);
}

TEST_F(ReadAheadTest, FilesPassedOverAreDroppedAndNotServedLater) {
  for (const char* n : {"A", "B", "C"}) Write(n, std::string(100, n[0]));
  ReadAhead ahead(Quick());
  std::vector<ReadAhead::Planned> files;
  for (const char* n : {"A", "B", "C"})
    files.push_back(ReadAhead::Planned{Dos(n), std::make_unique<CrcAhead>()});
  ASSERT_EQ(ahead.Plan(files), 3u);
  EXPECT_NE(AsCrc(TakeOpen(ahead, Dos("C"))), nullptr);
  EXPECT_EQ(TakeOpen(ahead, Dos("A")), nullptr);
  EXPECT_EQ(TakeOpen(ahead, Dos("B")), nullptr);
  EXPECT_EQ(ahead.Waiting(), 0u);
}

TEST_F(ReadAheadTest, BoundsFilesAndBytes) {
  Gate gate;
  for (int i = 0; i < 5; ++i) Write("G" + std::to_string(i), "gated");
  ReadAhead::Limits limits = Quick(4);
  limits.files = 4;
  limits.bytes = 100;
  ReadAhead ahead(limits);
  std::vector<ReadAhead::Planned> files;
  for (int i = 0; i < 5; ++i)
    files.push_back(
        ReadAhead::Planned{Dos("G" + std::to_string(i)), std::make_unique<GatedWork>(gate, 40)});
  // At most 4 files planned; with 40 bytes each, at most 2 read at once
  // though 4 workers wait.
  EXPECT_EQ(ahead.Plan(files), 4u);
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(ahead.Waiting(), 4u);
  ASSERT_TRUE(gate.WaitStarted(2));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(gate.started, 2);
  }
  gate.Open();
  // Taken in order; each frees room for the next.
  for (int i = 0; i < 4; ++i) {
    std::unique_ptr<AheadWork> w = TakeOpen(ahead, Dos("G" + std::to_string(i)));
    auto* g = dynamic_cast<GatedWork*>(w.get());
    ASSERT_NE(g, nullptr) << i;
    EXPECT_EQ(g->First(), 'g');
  }
  EXPECT_LE(gate.most_running, 2);
  // A work larger than the whole bound is never planned.
  files.clear();
  files.push_back(ReadAhead::Planned{Dos("G4"), std::make_unique<GatedWork>(gate, 101)});
  EXPECT_EQ(ahead.Plan(files), 0u);
}

TEST_F(ReadAheadTest, AFileChangedAfterItsReadIsNotServed) {
  struct Change {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Change> changes = {
      {"grown", [this] { Write("X", "0123456789+"); }},
      {"rewritten, same size",
       [this] {
         std::this_thread::sleep_for(30ms);  // past a step of the clock
         Write("X", "9876543210");
       }},
      {"replaced",
       [this] {
         Write("Y", "0123456789");
         ASSERT_EQ(rename(Host("Y").c_str(), Host("X").c_str()), 0);
       }},
      {"mode changed",
       [this] {
         std::this_thread::sleep_for(30ms);
         ASSERT_EQ(chmod(Host("X").c_str(), 0600), 0);
       }},
  };
  for (const Change& c : changes) {
    Write("X", "0123456789");
    ASSERT_EQ(chmod(Host("X").c_str(), 0644), 0);
    Gate gate;
    gate.Open();
    ReadAhead ahead(Quick());
    ASSERT_EQ(PlanOne(ahead, Dos("X"), std::make_unique<GatedWork>(gate, 10)), 1u);
    ASSERT_TRUE(gate.WaitFinished(1));
    c.change();
    EXPECT_EQ(TakeOpen(ahead, Dos("X")), nullptr) << c.what;
  }
}

TEST_F(ReadAheadTest, AFileChangedJustBeforeItsReadIsNotServed) {
  Write("NEW", "fresh data");
  ReadAhead::Limits limits = Quick();
  limits.settle = 1h;
  ReadAhead ahead(limits);
  Gate gate;
  gate.Open();
  ASSERT_EQ(PlanOne(ahead, Dos("NEW"), std::make_unique<GatedWork>(gate, 10)), 1u);
  ASSERT_TRUE(gate.WaitFinished(1));
  EXPECT_EQ(TakeOpen(ahead, Dos("NEW")), nullptr);
}

TEST_F(ReadAheadTest, AWorkThatFailsIsNotServed) {
  Write("E", "");  // no byte to read: the gated work fails
  Write("V", "v");
  Gate gate;
  gate.Open();
  ReadAhead ahead(Quick());
  ASSERT_EQ(PlanOne(ahead, Dos("E"), std::make_unique<GatedWork>(gate, 10)), 1u);
  EXPECT_EQ(TakeOpen(ahead, Dos("E")), nullptr);
  // The file gone before its read: nothing served, nothing held.
  ASSERT_EQ(PlanOne(ahead, Dos("GONE"), std::make_unique<GatedWork>(gate, 10)), 1u);
  EXPECT_EQ(TakeOpen(ahead, Dos("GONE")), nullptr);
  ASSERT_EQ(PlanOne(ahead, Dos("V"), std::make_unique<GatedWork>(gate, 10)), 1u);
  EXPECT_NE(TakeOpen(ahead, Dos("V")), nullptr);
}

TEST_F(ReadAheadTest, StopCancelsTheWorkUnderWayAndJoins) {
  Write("S", "stuck");
  Gate gate;  // never opened: the work runs until it is told to stop
  auto ahead = std::make_unique<ReadAhead>(Quick());
  ASSERT_EQ(PlanOne(*ahead, Dos("S"), std::make_unique<GatedWork>(gate, 10)), 1u);
  ASSERT_TRUE(gate.WaitStarted(1));
  const auto t0 = std::chrono::steady_clock::now();
  ahead->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_TRUE(gate.saw_stop);
  EXPECT_EQ(gate.running, 0);
  EXPECT_EQ(PlanOne(*ahead, Dos("S"), std::make_unique<CrcAhead>()), 0u);
  ahead.reset();  // a second stop in the destructor
}

TEST_F(ReadAheadTest, ATakeWaitingForAWorkerStopsWhenAsked) {
  Write("W", "waited");
  Gate gate;
  ReadAhead ahead(Quick());
  ASSERT_EQ(PlanOne(ahead, Dos("W"), std::make_unique<GatedWork>(gate, 10)), 1u);
  ASSERT_TRUE(gate.WaitStarted(1));
  int asked = 0;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(TakeOpen(ahead, Dos("W"), [&] { return ++asked < 3; }), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(asked, 3);
  ASSERT_TRUE(gate.WaitFinished(1));  // the dropped work was stopped
  EXPECT_TRUE(gate.saw_stop);
}

TEST_F(ReadAheadTest, ClearDropsEverythingPlanned) {
  Write("C", "cleared");
  ReadAhead ahead(Quick());
  ASSERT_EQ(PlanOne(ahead, Dos("C"), std::make_unique<CrcAhead>()), 1u);
  ahead.Clear();
  EXPECT_EQ(ahead.Waiting(), 0u);
  EXPECT_EQ(TakeOpen(ahead, Dos("C")), nullptr);
}

TEST_F(ReadAheadTest, NoWorkersPlansNothing) {
  Write("N", "none");
  ReadAhead ahead(Quick(0));
  EXPECT_EQ(ahead.Workers(), 0);
  EXPECT_EQ(PlanOne(ahead, Dos("N"), std::make_unique<CrcAhead>()), 0u);
  EXPECT_EQ(TakeOpen(ahead, Dos("N")), nullptr);
}

}  // namespace
}  // namespace morv
