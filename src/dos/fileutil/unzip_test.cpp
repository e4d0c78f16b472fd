#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dos/base/coding.h"
#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/syscalls.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

// Writes a ZIP archive of stored members (name, data); corrupt_crc makes
// the recorded CRC of every member wrong.
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& members,
                    bool corrupt_crc = false, const std::vector<std::uint32_t>& modes = {}) {
  auto u16 = [](std::string& s, unsigned v) {
    char b[2];
    EncodeFixed16(b, static_cast<std::uint16_t>(v));
    s.append(b, sizeof b);
  };
  auto u32 = [](std::string& s, std::uint32_t v) {
    char b[4];
    EncodeFixed32(b, v);
    s.append(b, sizeof b);
  };
  std::string out, central;
  std::size_t index = 0;
  for (const auto& [name, data] : members) {
    std::uint32_t mode = index < modes.size() ? modes[index] : 0100644u;
    ++index;
    std::uint32_t crc = CrcUpdate(0, data.data(), data.size());
    if (corrupt_crc) crc ^= 0x5A5A5A5A;
    std::uint32_t offset = std::uint32_t(out.size());
    u32(out, 0x04034b50);
    u16(out, 10);
    u16(out, 0);
    u16(out, 0);  // version, flags, stored
    u16(out, 0);
    u16(out, 0x5821);  // time, date
    u32(out, crc);
    u32(out, data.size());
    u32(out, data.size());
    u16(out, name.size());
    u16(out, 0);
    out += name;
    out += data;
    u32(central, 0x02014b50);
    u16(central, 0x031E);
    u16(central, 10);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0x5821);
    u32(central, crc);
    u32(central, data.size());
    u32(central, data.size());
    u16(central, name.size());
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, mode << 16);
    u32(central, offset);
    central += name;
  }
  std::uint32_t cd_offset = std::uint32_t(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, members.size());
  u16(out, members.size());
  u32(out, central.size());
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

class UnzipTest : public testdir::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    ASSERT_EQ(system("command -v unzip >/dev/null"), 0) << "unzip is needed";
  }
  // The capture every run of a test records into.
  ExitCapture capture;
  // DOS form without a drive.
  std::string Dos(const std::string& rel) const { return DosPathFromHost(dir_) + "\\" + rel; }
  std::vector<std::string> List(const std::string& rel) const {
    std::vector<std::string> names;
    if (DIR* d = opendir(Host(rel).c_str())) {
      while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
          names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(UnzipTest, CommandLineTexts) {
  EXPECT_EQ(ExtractCommandLine("C:\\FILES\\OUTER.ZIP", "INNER.ZIP"),
            "PKUNZIP C:\\FILES\\OUTER.ZIP MORV.TMP\\ INNER.ZIP >NUL:");
  EXPECT_EQ(TestCommandLine("C:\\FILES\\OUTER.ZIP"), "PKUNZIP -t C:\\FILES\\OUTER.ZIP >NUL:");
}

TEST_F(UnzipTest, TestStatusMeaning) {
  struct Case {
    int status;
    bool passed;
  };
  const Case cases[] = {{0, true},  {1, true},   {81, true},  {82, true},  {2, false},  {3, false},
                        {9, false}, {11, false}, {50, false}, {80, false}, {255, false}};
  for (const Case& c : cases) EXPECT_EQ(UnzipTestPassed(c.status), c.passed) << c.status;
}

// Every member of a one-member archive comes out into the new file, with
// its size and CRC-32; the file is never more than the bound, and an
// existing one is never touched.
TEST_F(UnzipTest, WritesTheMemberIntoANewFileWithinTheBound) {
  const std::string data(100000, 'd');
  Write("ONE.ZIP", MakeZip({{"any/name \x82.zip", data}}));
  UnzipOutput out;
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipToFile(Dos("ONE.ZIP"), Dos("OUT"), data.size(), {}, capture, out), 0);
  EXPECT_EQ(StopExitCapture(capture), 0);
  EXPECT_EQ(Read("OUT"), data);
  EXPECT_EQ(out.bytes, data.size());
  EXPECT_EQ(out.crc, CrcUpdate(0, data.data(), data.size()));
  EXPECT_FALSE(out.too_large);
  EXPECT_EQ(out.write_error, 0);
  // One byte less than the member: stopped, nothing left, nothing captured.
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipToFile(Dos("ONE.ZIP"), Dos("OUT2"), data.size() - 1, {}, capture, out), 0);
  EXPECT_TRUE(out.too_large);
  EXPECT_FALSE(capture.recorded);
  EXPECT_EQ(List(""), (std::vector<std::string>{"ONE.ZIP", "OUT"}));
  // The output exists already: refused, kept as it was.
  ASSERT_EQ(RunUnzipToFile(Dos("ONE.ZIP"), Dos("OUT"), data.size(), {}, capture, out), 0);
  EXPECT_NE(out.write_error, 0);
  EXPECT_EQ(Read("OUT"), data);
}

// A stop kills unzip's whole process group at once and leaves no output;
// the stand-in unzip would otherwise run for a minute, and so would its
// own child.
TEST_F(UnzipTest, AStopKillsTheProcessGroupAtOnce) {
  ASSERT_EQ(mkdir(Host("bin").c_str(), 0755), 0);
  Write("bin/unzip",
        "#!/bin/sh\n"
        "sleep 60 &\n"
        "echo $$ $! > \"$PIDS\"\n"
        "printf partial\n"
        "wait\n");
  ASSERT_EQ(chmod(Host("bin/unzip").c_str(), 0755), 0);
  Write("A.ZIP", MakeZip({{"A.TXT", "a"}}));
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (Host("bin") + ":" + saved).c_str(), 1);
  setenv("PIDS", Host("PIDS").c_str(), 1);
  Write("PIDS", "");
  int looks = 0;
  const StopCheck stop = [&] { return ++looks > 20 && !Read("PIDS").empty(); };
  UnzipOutput out;
  const auto start = std::chrono::steady_clock::now();
  const int rc = RunUnzipToFile(Dos("A.ZIP"), Dos("OUT"), 1000, stop, capture, out);
  const auto took = std::chrono::steady_clock::now() - start;
  // Read before the second run, whose stand-in would empty the file again
  // if it got as far as its echo before the stop.
  const std::string pid_text = Read("PIDS");
  setenv("PIDS", "/dev/null", 1);
  StartExitCapture(capture);
  const int test_rc = RunUnzipTest(Dos("A.ZIP"), capture, [] { return true; });
  setenv("PATH", saved.c_str(), 1);
  unsetenv("PIDS");
  EXPECT_EQ(rc, kUnzipStopped);
  EXPECT_EQ(test_rc, kUnzipStopped);
  EXPECT_FALSE(capture.recorded);
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(List(""), (std::vector<std::string>{"A.ZIP", "PIDS", "bin"}));
  std::istringstream pids(pid_text);
  pid_t shell = 0, sleeper = 0;
  pids >> shell >> sleeper;
  ASSERT_GT(sleeper, 0);
  EXPECT_NE(kill(shell, 0), 0);
  // The killed sleeper is reaped by init; it may stay a zombie a moment.
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, comm, state;
    gone = !(stat >> pid >> comm >> state) || state == "Z";
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

// The archive's own name is not a pattern either.
TEST_F(UnzipTest, ArchiveNameWithWildcardsAndBlanks) {
  Write("my [1] *.zip", MakeZip({{"A.TXT", "a"}}));
  Write("my [1] a.zip", "not an archive");
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipTest(Dos("my [1] *.zip"), capture), 0);
  EXPECT_EQ(StopExitCapture(capture), 0);
  UnzipOutput out;
  ASSERT_EQ(RunUnzipToFile(Dos("my [1] *.zip"), Dos("OUT"), 10, {}, capture, out), 0);
  EXPECT_EQ(Read("OUT"), "a");
  // A missing archive whose name is a pattern for a sound one.
  Write("gone [1] a.zip", MakeZip({{"A.TXT", "a"}}));
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipTest(Dos("gone [1] *.zip"), capture), 0);
  EXPECT_FALSE(UnzipTestPassed(StopExitCapture(capture)));
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipToFile(Dos("gone?[1] ?.zip"), Dos("OUT2"), 10, {}, capture, out), 0);
  EXPECT_NE(StopExitCapture(capture), 0);
  Write("-t.zip", MakeZip({{"B.TXT", "b"}}));
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipTest("-t.zip", capture), 0);  // relative, looks like an option
  EXPECT_NE(StopExitCapture(capture), 0);         // not in the current directory
}

TEST_F(UnzipTest, TestResultsAndCapture) {
  Write("GOOD.ZIP", MakeZip({{"A.TXT", "alpha"}, {"B/C.TXT", "gamma"}}));
  Write("BADCRC.ZIP", MakeZip({{"A.TXT", "alpha"}}, true));
  std::string good = MakeZip({{"A.TXT", std::string(5000, 'x')}});
  Write("CUT.ZIP", good.substr(0, 2000));
  Write("NOTZIP.ZIP", "just some text, not an archive at all");
  struct Case {
    const char* name;
    bool passed;
  };
  const Case cases[] = {{"GOOD.ZIP", true},
                        {"BADCRC.ZIP", false},
                        {"CUT.ZIP", false},
                        {"NOTZIP.ZIP", false},
                        {"MISSING.ZIP", false}};
  for (const Case& c : cases) {
    StartExitCapture(capture);
    ASSERT_EQ(RunUnzipTest(Dos(c.name), capture), 0);
    EXPECT_EQ(UnzipTestPassed(StopExitCapture(capture)), c.passed) << c.name;
  }
  // The first run after StartExitCapture is the one recorded.
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipTest(Dos("BADCRC.ZIP"), capture), 0);
  ASSERT_EQ(RunUnzipTest(Dos("GOOD.ZIP"), capture), 0);
  int first = StopExitCapture(capture);
  EXPECT_NE(first, 0);
  EXPECT_EQ(StopExitCapture(capture), first);
}

// An encrypted archive is tested without any prompt: stdin is not even
// looked at, the run ends, and the status says "password not known".
TEST_F(UnzipTest, EncryptedArchiveNeverPrompts) {
  if (system("command -v zip >/dev/null") != 0) GTEST_SKIP() << "zip missing";
  Write("s.txt", "secret data\n");
  std::string cmd = "cd '" + dir_ + "' && zip -q -P secret ENC.ZIP s.txt";
  ASSERT_EQ(system(cmd.c_str()), 0);
  StartExitCapture(capture);
  ASSERT_EQ(RunUnzipTest(Dos("ENC.ZIP"), capture), 0);
  int status = StopExitCapture(capture);
  EXPECT_EQ(status, 82);
  EXPECT_TRUE(UnzipTestPassed(status));
  StartExitCapture(capture);
  UnzipOutput out;
  ASSERT_EQ(RunUnzipToFile(Dos("ENC.ZIP"), Dos("OUT"), 100, {}, capture, out), 0);
  EXPECT_NE(StopExitCapture(capture), 0);
}

// A stand-in unzip shows how it is started: the status it ends with is
// the one captured, it has no terminal to ask on, its standard input is
// empty, and the archive is the descriptor it was handed.
TEST_F(UnzipTest, HowUnzipIsStarted) {
  ASSERT_EQ(mkdir(Host("bin").c_str(), 0755), 0);
  Write("bin/unzip",
        "#!/bin/sh\n"
        "if (: < /dev/tty) 2>/dev/null; then exit 10; fi\n"
        "if [ -n \"$(cat)\" ]; then exit 11; fi\n"
        "if ! cmp -s /dev/fd/3 \"$ARCHIVE\"; then exit 12; fi\n"
        "exit 3\n");
  ASSERT_EQ(chmod(Host("bin/unzip").c_str(), 0755), 0);
  Write("A.ZIP", MakeZip({{"A.TXT", "a"}}));
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", (Host("bin") + ":" + saved).c_str(), 1);
  setenv("ARCHIVE", Host("A.ZIP").c_str(), 1);
  StartExitCapture(capture);
  int rc = RunUnzipTest(Dos("A.ZIP"), capture);
  int status = StopExitCapture(capture);
  setenv("PATH", saved.c_str(), 1);
  unsetenv("ARCHIVE");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(status, 3);
}

// The real archives of the shared corpus: each test run ends, and gives
// the status Info-ZIP gave when the corpus was made. (Encrypted archives
// were recorded without a password and without a terminal, status 5; here
// the empty password makes them 82 or 1, so those rows are left out.)
TEST_F(UnzipTest, SharedCorpusStatuses) {
  std::string source = __FILE__;  // <root>/src/dos/fileutil/unzip_test.cpp
  for (int i = 0; i < 4; ++i) source = source.substr(0, source.find_last_of('/'));
  if (const char* env = getenv("MORV_SOURCE")) source = env;
  std::string corpus = source + "/../shared/corpus";
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no shared corpus beside the project";
  std::string line;
  std::getline(manifest, line);  // the column names
  int compared = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    std::size_t pos = 0;
    for (;;) {
      std::size_t tab = line.find('\t', pos);
      cols.push_back(line.substr(pos, tab == std::string::npos ? tab : tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    if (cols.size() < 12 || cols[11].empty() || cols[11] == "-") continue;
    int expected = std::atoi(cols[11].c_str());
    StartExitCapture(capture);
    ASSERT_EQ(RunUnzipTest(DosPathFromHost(corpus + "/" + cols[0]), capture), 0);
    int status = StopExitCapture(capture);
    if (expected == 5) continue;
    EXPECT_EQ(status, expected) << cols[0];
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

TEST_F(UnzipTest, UnzipNotOnPath) {
  Write("GOOD.ZIP", MakeZip({{"A.TXT", "alpha"}}));
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  setenv("PATH", dir_.c_str(), 1);  // holds no unzip
  StartExitCapture(capture);
  int test_rc = RunUnzipTest(Dos("GOOD.ZIP"), capture);
  UnzipOutput out;
  int extract_rc = RunUnzipToFile(Dos("GOOD.ZIP"), Dos("OUT"), 100, {}, capture, out);
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(test_rc, kUnzipNotStarted);
  EXPECT_EQ(extract_rc, kUnzipNotStarted);
  EXPECT_EQ(List(""), std::vector<std::string>{"GOOD.ZIP"});  // no output left
}

// Without a pipe for the output (no descriptor left) the extraction is
// reported as not started, and the capture keeps no status of it.
TEST_F(UnzipTest, NoPipeForTheOutputMeansNotStarted) {
  Write("GOOD.ZIP", MakeZip({{"A.TXT", "alpha"}}));
  ScopedSyscallOverride<int (*)(int*, int)> no_pipe(&SyscallTable::pipe2, [](int*, int) {
    errno = EMFILE;
    return -1;
  });
  StartExitCapture(capture);
  UnzipOutput out;
  EXPECT_EQ(RunUnzipToFile(Dos("GOOD.ZIP"), Dos("OUT"), 100, {}, capture, out), kUnzipNotStarted);
  EXPECT_FALSE(capture.recorded);
  EXPECT_EQ(List(""), std::vector<std::string>{"GOOD.ZIP"});
}

}  // namespace
}  // namespace morv
