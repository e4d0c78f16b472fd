#include "archive/zip/member_extract.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "archive/decode/zip_decode.h"
#include "archive/zip/central_directory.h"
#include "archive/zip/test_zip_writer.h"
#include "dos/base/coding.h"

namespace morv {
namespace {

using testzipw::Entry;
using testzipw::Options;
using testzipw::Write;

constexpr std::uint64_t kBound = 1 << 20;

class MemberExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv-extract-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the archive, reads its directory and opens it; entry i of it.
  void Open(const std::string& bytes) {
    std::ofstream(dir_ + "/A.ZIP", std::ios::binary) << bytes;
    ASSERT_TRUE(ReadCentralDirectory(Dos("A.ZIP"), directory_).ok());
    ASSERT_EQ(DosOpen(Dos("A.ZIP"), kAccessRead, kShareDenyWrite, archive_), 0);
  }
  ExtractResult Extract(std::size_t i, std::uint64_t bound = kBound) {
    return ExtractMember(archive_, directory_, directory_.entries.at(i), Dos("OUT"), bound);
  }
  std::string Dos(const std::string& name) const { return DosPathFromHost(dir_ + "/" + name); }
  bool OutputExists() const { return std::filesystem::exists(dir_ + "/OUT"); }
  std::string Output() const {
    std::ifstream in(dir_ + "/OUT", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  CentralDirectory directory_;
  DosFile archive_;
};

std::string Text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i * 7919 % 1000) + "\n";
  s.resize(n);
  return s;
}

// Archives whose single member comes out whole.
struct GoodCase {
  const char* what;
  Entry entry;
  Options options;
};

std::vector<GoodCase> GoodCases() {
  std::vector<GoodCase> cases;
  cases.push_back({"stored", Entry("S.TXT", Text(1000)), {}});
  cases.push_back({"deflated", Entry("D.TXT", Text(700000), 8), {}});
  cases.push_back({"empty", Entry("E.TXT", ""), {}});
  cases.push_back({"empty deflated", Entry("E.TXT", "", 8), {}});
  Entry streamed("ST.TXT", Text(300000), 8);
  streamed.streamed = true;
  cases.push_back({"streamed deflated", streamed, {}});
  streamed.method = 0;
  cases.push_back({"streamed stored", streamed, {}});
  Entry zip64("Z.TXT", Text(5000), 8);
  zip64.zip64 = true;
  Options z64;
  z64.zip64_end = true;
  z64.prefix = std::string(333, 'x');
  cases.push_back({"zip64 behind a prefix", zip64, z64});
  Options stub;
  stub.prefix = std::string(70000, 'M');
  cases.push_back({"behind a program stub", Entry("P.TXT", Text(9000), 8), stub});
  cases.push_back({"exactly the bound", Entry("B.TXT", std::string(kBound, 'b'), 8), {}});
  // Uncompressed sizes stated wrongly, the CRC-32 right: what unzip
  // extracts without complaint.
  Entry longer("LONG", Text(4000), 8);
  longer.uncompressed_size = 100;
  cases.push_back({"more than stated", longer, {}});
  Entry shorter("SHORT", Text(4000), 8);
  shorter.uncompressed_size = 4001;
  cases.push_back({"less than stated", shorter, {}});
  Entry stored_dir("DIR/", "");
  stored_dir.uncompressed_size = 1024;
  cases.push_back({"stored, stated larger", stored_dir, {}});
  return cases;
}

TEST_F(MemberExtractTest, SoundMembersComeOutWhole) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.what);
    Open(Write({Entry("FIRST", "first"), c.entry}, c.options).bytes);
    ExtractResult r = Extract(1);
    EXPECT_EQ(r.outcome, ExtractOutcome::kExtracted) << r.status.ToString();
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.bytes_out, c.entry.data.size());
    EXPECT_EQ(Output(), c.entry.data);
    std::filesystem::remove(dir_ + "/OUT");
    DosClose(archive_);
  }
}

// Members that are refused or fail; no output is left behind.
struct BadCase {
  const char* what;
  Entry entry;
  std::uint64_t bound;
  ExtractOutcome outcome;
};

std::vector<BadCase> BadCases() {
  std::vector<BadCase> cases;
  // Every method but PPMd and AES is decoded: bytes that are no such
  // data are damage.
  cases.push_back({"not bzip2 data", Entry("BZ", "raw", 12), kBound, ExtractOutcome::kDamaged});
  cases.push_back({"not deflate64 data", Entry("D64", "raw", 9), kBound, ExtractOutcome::kDamaged});
  cases.push_back({"PPMd", Entry("PPMD", "raw", 98), kBound, ExtractOutcome::kUnsupported});
  cases.push_back({"AES", Entry("AES", "raw", 99), kBound, ExtractOutcome::kUnsupported});
  Entry encrypted("ENC", Text(100));
  encrypted.flags = kZipFlagEncrypted;
  cases.push_back({"encrypted", encrypted, kBound, ExtractOutcome::kUnsupported});
  cases.push_back(
      {"too large by its header", Entry("BIG", Text(5000), 8), 4999, ExtractOutcome::kTooLarge});
  Entry bad_crc("CRC", Text(4000), 8);
  bad_crc.crc = 0x12345678;
  cases.push_back({"CRC mismatch", bad_crc, kBound, ExtractOutcome::kDamaged});
  Entry bad_crc_stored("CRC0", Text(4000));
  bad_crc_stored.crc = 0x12345678;
  cases.push_back({"CRC mismatch stored", bad_crc_stored, kBound, ExtractOutcome::kDamaged});
  Entry stored_big("STORED", Text(5000));
  stored_big.uncompressed_size = 10;  // the stored bytes are what counts
  cases.push_back({"stored beyond the bound", stored_big, 4999, ExtractOutcome::kTooLarge});
  Entry garbage("GARBAGE", Text(100), 8);
  garbage.stored_bytes = std::string(200, '\xFF');
  cases.push_back({"not deflate data", garbage, kBound, ExtractOutcome::kDamaged});
  Entry cut("CUT", Text(4000), 8);
  cut.stored_bytes = testzipw::Deflate(cut.data).substr(0, 100);
  cases.push_back({"deflate stream cut short", cut, kBound, ExtractOutcome::kDamaged});
  return cases;
}

TEST_F(MemberExtractTest, FailuresLeaveNoOutput) {
  for (const BadCase& c : BadCases()) {
    SCOPED_TRACE(c.what);
    Open(Write({c.entry}).bytes);
    ExtractResult r = Extract(0, c.bound);
    EXPECT_EQ(r.outcome, c.outcome) << r.status.ToString();
    EXPECT_FALSE(r.status.ok());
    EXPECT_FALSE(OutputExists());
    DosClose(archive_);
  }
}

TEST_F(MemberExtractTest, AWrongLocalHeaderIsDamage) {
  testzipw::Written w = Write({Entry("A.TXT", Text(100))});
  w.bytes[0] = 'X';
  Open(w.bytes);
  ExtractResult r = Extract(0);
  EXPECT_EQ(r.outcome, ExtractOutcome::kDamaged);
  EXPECT_TRUE(r.status.Is(Status::Code::kCorruption));
  EXPECT_FALSE(OutputExists());
}

TEST_F(MemberExtractTest, DataRunningPastTheFileIsDamage) {
  Open(Write({Entry("A.TXT", Text(100))}).bytes);
  CentralEntry entry = directory_.entries[0];
  entry.compressed_size = entry.uncompressed_size = 1 << 30;
  ExtractResult r = ExtractMember(archive_, directory_, entry, Dos("OUT"), 2u << 30);
  EXPECT_EQ(r.outcome, ExtractOutcome::kDamaged);
  EXPECT_FALSE(OutputExists());
}

TEST_F(MemberExtractTest, AnExistingOutputIsNeverTouched) {
  Open(Write({Entry("A.TXT", Text(100))}).bytes);
  std::ofstream(dir_ + "/OUT") << "keep me";
  ExtractResult r = Extract(0);
  EXPECT_EQ(r.outcome, ExtractOutcome::kWriteFailed);
  EXPECT_TRUE(r.status.Is(Status::Code::kIoError));
  EXPECT_EQ(r.status.detail(), kErrFileExists);
  EXPECT_EQ(Output(), "keep me");
}

// Runs body in a child process whose files cannot grow beyond limit bytes
// (a write beyond fails as on a full disk); its result is the child's.
bool WithFileSizeLimit(std::uint64_t limit, const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A member that states 2,000 bytes but inflates to 256 MiB: the
// extraction stops at the bound, and the output never grows beyond it
// (the child cannot write a byte more than the bound), and is removed.
TEST_F(MemberExtractTest, ALyingHeaderStopsAtTheBound) {
  Entry bomb("BOMB", std::string(256u << 20, '\0'), 8);
  const std::string compressed = testzipw::Deflate(bomb.data, 9);
  bomb.stored_bytes = compressed;
  bomb.uncompressed_size = 2000;
  bomb.crc = 0;
  bomb.data.clear();  // the payload is stored_bytes; the data is no longer needed
  Open(Write({bomb}).bytes);
  EXPECT_LT(directory_.entries[0].compressed_size, 300u << 10);
  EXPECT_EQ(directory_.entries[0].uncompressed_size, 2000u);
  const std::uint64_t bound = kBound + 12345;  // not a multiple of the buffer
  EXPECT_TRUE(WithFileSizeLimit(bound, [&] {
    ExtractResult r = Extract(0, bound);
    return r.outcome == ExtractOutcome::kTooLarge && r.bytes_out <= bound && !OutputExists();
  }));
  ExtractResult r = Extract(0, bound);
  EXPECT_EQ(r.outcome, ExtractOutcome::kTooLarge);
  EXPECT_LE(r.bytes_out, bound);
  EXPECT_GT(r.bytes_out, bound - kExtractBufferBytes);
  EXPECT_FALSE(OutputExists());
}

// A write that fails (here: a file size limit, as a full disk would)
// gives kWriteFailed and removes the partial output.
TEST_F(MemberExtractTest, AFailingWriteRemovesThePartialOutput) {
  const Entry big("BIG", Text(3 * kExtractBufferBytes), 8);
  Open(Write({big}).bytes);
  EXPECT_TRUE(WithFileSizeLimit(kExtractBufferBytes + 10, [&] {
    ExtractResult r = Extract(0, 1u << 30);
    return r.outcome == ExtractOutcome::kWriteFailed && r.status.detail() == kErrDiskFull &&
           !OutputExists();
  }));
}

// A stop asked between blocks ends the extraction there, stored and
// deflated alike, and leaves no output; a stop never asked changes nothing.
TEST_F(MemberExtractTest, AStopEndsTheExtractionBetweenBlocks) {
  const std::string data = Text(4u << 20);
  for (int method : {0, 8}) {
    SCOPED_TRACE(method);
    Open(Write({Entry("BIG", data, method)}).bytes);
    int asked = 0;
    ExtractResult r = ExtractMember(archive_, directory_, directory_.entries[0], Dos("OUT"),
                                    kBound * 8, [&asked] { return ++asked == 3; });
    EXPECT_EQ(r.outcome, ExtractOutcome::kStopped);
    EXPECT_TRUE(r.status.Is(Status::Code::kAborted)) << r.status.ToString();
    EXPECT_EQ(asked, 3);
    EXPECT_LT(r.bytes_out, data.size());
    EXPECT_FALSE(OutputExists());
    r = ExtractMember(archive_, directory_, directory_.entries[0], Dos("OUT"), kBound * 8,
                      [] { return false; });
    EXPECT_EQ(r.outcome, ExtractOutcome::kExtracted);
    EXPECT_EQ(Output(), data);
    std::filesystem::remove(dir_ + "/OUT");
    DosClose(archive_);
  }
}

TEST_F(MemberExtractTest, MembersAreFoundThroughTheirLocalPositions) {
  std::vector<Entry> entries;
  for (int i = 0; i < 20; ++i) {
    entries.emplace_back("M" + std::to_string(i), Text(100 + 37 * i), i % 2 ? 8 : 0);
    entries.back().streamed = i % 3 == 0;
  }
  const testzipw::Written w = Write(entries);
  Open(w.bytes);
  for (int i = 19; i >= 0; --i) {
    const CentralEntry* e = directory_.FindByLocalPosition(w.local_positions[i]);
    ASSERT_NE(e, nullptr);
    ExtractResult r = ExtractMember(archive_, directory_, *e, Dos("OUT"), kBound);
    ASSERT_EQ(r.outcome, ExtractOutcome::kExtracted) << r.status.ToString();
    EXPECT_EQ(Output(), entries[i].data);
    std::filesystem::remove(dir_ + "/OUT");
  }
}

// The real archives of the shared corpus that unzip tests as sound: every
// member that is not encrypted, of any method a decoder knows, comes out
// whole (size and CRC-32 as the directory says).
TEST_F(MemberExtractTest, SoundCorpusArchivesExtract) {
  const std::string corpus = testzipw::CorpusDir();
  std::ifstream manifest(corpus + "/MANIFEST.tsv");
  if (!manifest) GTEST_SKIP() << "no shared corpus beside the project";
  std::string line;
  std::getline(manifest, line);
  int extracted = 0;
  while (std::getline(manifest, line)) {
    std::vector<std::string> cols;
    for (std::size_t at = 0, tab; at <= line.size(); at = tab + 1) {
      tab = line.find('\t', at);
      if (tab == std::string::npos) tab = line.size();
      cols.push_back(line.substr(at, tab - at));
    }
    // unzip -tqq status: sound, or sound but for methods unzip lacks (81).
    if (cols.size() < 12 || (cols[11] != "0" && cols[11] != "81")) continue;
    SCOPED_TRACE(cols[0]);
    DosFile file;
    ASSERT_EQ(DosOpen(DosPathFromHost(corpus + "/" + cols[0]), kAccessRead, kShareDenyWrite, file),
              0);
    CentralDirectory dir;
    ASSERT_TRUE(ReadCentralDirectory(file, cols[0], dir).ok());
    for (const CentralEntry& e : dir.entries) {
      if ((e.flags & kZipFlagEncrypted) != 0 || !CanDecodeZipMethod(e.method)) continue;
      ExtractResult r = ExtractMember(file, dir, e, Dos("OUT"), 64u << 20);
      EXPECT_EQ(r.outcome, ExtractOutcome::kExtracted) << e.name << ": " << r.status.ToString();
      std::filesystem::remove(dir_ + "/OUT");
      ++extracted;
    }
  }
  EXPECT_GT(extracted, 1000);
}

}  // namespace
}  // namespace morv
