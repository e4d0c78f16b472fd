#include "archive/zip/member_check.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archive/zip/central_directory.h"
#include "archive/zip/test_zip_writer.h"

namespace morv {
namespace {

// Tests the host file; the result.
ArchiveTestResult TestHostFile(const std::string& host) {
  DosFile file;
  ArchiveTestResult r;
  if (DosOpen(DosPathFromHost(host), kAccessRead, kShareDenyWrite, file) != 0) {
    r.passed = false;
    return r;
  }
  EXPECT_TRUE(TestZipArchive(file, host, DecodeLimits{}, &r).ok());
  DosClose(file);
  return r;
}

// The members `unzip -t` (with an empty password) reports as failing, by
// name; *status is its exit status, -1 when it could not be run.
std::set<std::string> UnzipFailures(const std::string& host, int* status) {
  std::set<std::string> bad;
  const std::string cmd = "unzip -t -P '' '" + host + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  *status = -1;
  if (p == nullptr) return bad;
  char line[4096];
  while (fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    const auto at = s.find("testing: ");
    if (at == std::string::npos) continue;
    std::string rest = s.substr(at + 9);
    const auto gap = rest.find("   ");
    std::string name = rest.substr(0, gap);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (rest.find(" OK") == std::string::npos) bad.insert(name);
  }
  const int w = pclose(p);
  if (w != -1 && WIFEXITED(w) && WEXITSTATUS(w) != 127) *status = WEXITSTATUS(w);
  return bad;
}

// The reduced members of the corpus, which unzip cannot decode (it says
// "unsupported compression method", status 81): decoded here, their
// CRC-32s the ones the directory states.
TEST(ZipTestCorpus, ReducedMembersAreDecodedAndTheirCrcsMatch) {
  const std::string dir = testzipw::CorpusDir();
  if (dir.empty()) GTEST_SKIP() << "no corpus";
  int reduced = 0;
  for (const char* name :
       {"sharpcompress/Zip.reduce1.zip", "sharpcompress/Zip.reduce2.zip",
        "sharpcompress/Zip.reduce3.zip", "sharpcompress/Zip.reduce4.zip", "zip2/reduce.zip"}) {
    SCOPED_TRACE(name);
    const std::string host = dir + "/" + name;
    if (!std::filesystem::exists(host)) continue;
    const ArchiveTestResult r = TestHostFile(host);
    EXPECT_TRUE(r.passed);
    EXPECT_TRUE(r.findings.empty());  // every member tested, none failed
    CentralDirectory cd;
    ASSERT_TRUE(ReadCentralDirectory(DosPathFromHost(host), cd).ok());
    for (const CentralEntry& e : cd.entries) reduced += e.method >= 2 && e.method <= 5;
  }
  EXPECT_GE(reduced, 9);
}

// Runs a shell command; true when it exited 0.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Members 7-Zip writes: deflate64 (its copies reach beyond 32 KiB) is
// decoded; PPMd is said not to be tested and does not fail the archive.
TEST(ZipTestSevenZip, Deflate64AndPpmdMembers) {
  if (!Shell("command -v 7zz >/dev/null 2>&1")) GTEST_SKIP() << "no 7zz";
  char tmpl[] = "/tmp/morv-7zz-XXXXXX";
  const std::string tmp = mkdtemp(tmpl);
  {
    std::ofstream f(tmp + "/data.bin", std::ios::binary);
    std::string block;
    for (std::uint32_t x = 7; block.size() < 50000;) {
      x = x * 1664525u + 1013904223u;
      block.push_back(static_cast<char>(x >> 24));
    }
    for (int i = 0; i < 6; ++i) f << block << std::string(static_cast<std::size_t>(i) * 999, 'q');
  }
  const std::string q = " >/dev/null 2>&1";
  ASSERT_TRUE(Shell("cd " + tmp + " && 7zz a -tzip -mm=Deflate64 d64.zip data.bin" + q));
  ASSERT_TRUE(Shell("cd " + tmp + " && 7zz a -tzip -mm=PPMd ppmd.zip data.bin" + q));
  ArchiveTestResult r = TestHostFile(tmp + "/d64.zip");
  EXPECT_TRUE(r.passed);
  EXPECT_TRUE(r.findings.empty());
  r = TestHostFile(tmp + "/ppmd.zip");
  EXPECT_TRUE(r.passed);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].reason, "not tested: PPMd, method 98");
  // A byte changed inside the deflate64 data fails the archive.
  std::fstream f(tmp + "/d64.zip", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(3000);
  f.put('\x5A');
  f.close();
  r = TestHostFile(tmp + "/d64.zip");
  EXPECT_FALSE(r.passed);
  std::filesystem::remove_all(tmp);
}

TEST(ZipTestCorpus, AgreesWithUnzipOnEveryArchive) {
  const std::string dir = testzipw::CorpusDir();
  std::ifstream manifest(dir + "/MANIFEST.tsv");
  if (dir.empty() || !manifest) GTEST_SKIP() << "no corpus at " << dir;
  std::string line;
  std::getline(manifest, line);
  int checked = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, '\t');) f.push_back(cell);
    ASSERT_GE(f.size(), 19u);
    // unzip's status as the manifest records it (-qq, no password: 5 for
    // an encrypted member), or as a run here gives it (empty password).
    int rc = std::stoi(f[11]);
    int live = -1;
    const std::set<std::string> unzip_bad = UnzipFailures(dir + "/" + f[0], &live);
    if (live >= 0) rc = live;
    const bool unzip_passed = rc == 0 || rc == 1 || rc == 81 || rc == 82;
    const ArchiveTestResult r = TestHostFile(dir + "/" + f[0]);
    std::string why;
    for (const auto& m : r.findings) why += " [" + m.name + ": " + m.reason + "]";
    EXPECT_EQ(r.passed, unzip_passed) << f[0] << " unzip rc " << rc << why;
    // Member by member: the same members fail as under unzip.
    std::set<std::string> ours;
    for (const auto& m : r.findings)
      if (m.failed && !m.name.empty()) ours.insert(m.name);
    if (live >= 0 && !unzip_bad.empty()) {
      EXPECT_EQ(ours, unzip_bad) << f[0] << why;
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace morv
