#include "collect/archive_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/zip/test_zip.h"
#include "archive/zip/test_zip_writer.h"
#include "archive/zoo/test_zoo_writer.h"
#include "collect/test_context.h"

namespace morv {
namespace {

using testzipw::Entry;
using testzipw::Write;

class ArchiveTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv-atest-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // The verdict on the archive of these bytes.
  ArchiveTestVerdict Test(const std::string& name, const std::string& bytes) {
    testzip::WriteFile(dir_ + "/" + name, bytes);
    run_.File.CurrentPath = Path(name);
    CollectContext c = run_.Context();
    ArchiveTestVerdict v;
    last_ = ArchiveTest(c, KindByName(name), v);
    return v;
  }
  std::string Path(const std::string& name) const { return testzip::Dos(dir_ + "/" + name); }
  std::string dir_;
  testrun::TestRun run_;
  Status last_;  // what the last Test's ArchiveTest returned
};

std::string Text(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) s += "row " + std::to_string(i * 31 % 977) + "\n";
  s.resize(n);
  return s;
}

TEST_F(ArchiveTestTest, SoundPassesDamagedFailsWithTheMemberAndTheReason) {
  const std::string sound = Write({Entry("A.TXT", Text(5000), 8), Entry("B.TXT", "world")}).bytes;
  ArchiveTestVerdict v = Test("GOOD.ZIP", sound);
  EXPECT_TRUE(v.passed);
  EXPECT_TRUE(v.lines.empty());
  // Extra bytes in front (a self-extracting program) are no damage.
  testzipw::Options stub;
  stub.prefix = std::string(3000, 'M');
  EXPECT_TRUE(Test("SFX.EXE", Write({Entry("A.TXT", Text(900), 8)}, stub).bytes).passed);

  Entry bad_crc("B.TXT", "world");
  bad_crc.crc = 0x12345678;
  v = Test("BADCRC.ZIP", Write({Entry("A.TXT", "fine"), bad_crc}).bytes);
  EXPECT_FALSE(v.passed);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", CrcUpdate(0, "world", 5));
  EXPECT_EQ(v.lines, (std::vector<std::string>{Path("BADCRC.ZIP") + "(B.TXT) CRC-32 wrong: " +
                                               std::string(crc) + ", stated 12345678"}));

  Entry broken("C.TXT", Text(4000), 8);
  std::string deflated = testzipw::Deflate(broken.data);
  deflated[deflated.size() / 2] ^= 0x55;
  broken.stored_bytes = deflated;
  v = Test("BROKEN.ZIP", Write({broken}).bytes);
  EXPECT_FALSE(v.passed);
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].rfind(Path("BROKEN.ZIP") + "(C.TXT) ", 0), 0u) << v.lines[0];

  v = Test("TEXT.ZIP", "plain text, no archive");
  EXPECT_FALSE(v.passed);
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].rfind(Path("TEXT.ZIP") + " ", 0), 0u);
  EXPECT_TRUE(run_.Host.RunLogBuffer.empty());  // the caller writes the lines
}

TEST_F(ArchiveTestTest, UntestableMembersAreSaidAndDoNotFail) {
  Entry enc("SECRET.TXT", std::string(12, '\x5A') + "ciphertext", 8);
  enc.flags = 1;
  Entry ppmd("P.TXT", "ppmd bytes", 98);
  ArchiveTestVerdict v = Test("ENC.ZIP", Write({enc, Entry("OPEN.TXT", "open"), ppmd}).bytes);
  EXPECT_TRUE(v.passed);
  EXPECT_EQ(v.lines, (std::vector<std::string>{
                         Path("ENC.ZIP") + "(SECRET.TXT) not tested: encrypted, deflated, method 8",
                         Path("ENC.ZIP") + "(P.TXT) not tested: PPMd, method 98"}));
  // A failing member is listed before the untested ones.
  Entry bad("BAD.TXT", "bad");
  bad.crc = 1;
  v = Test("MIXED.ZIP", Write({ppmd, bad}).bytes);
  EXPECT_FALSE(v.passed);
  ASSERT_EQ(v.lines.size(), 2u);
  EXPECT_NE(v.lines[0].find("(BAD.TXT) CRC-32 wrong"), std::string::npos);
  EXPECT_NE(v.lines[1].find("(P.TXT) not tested"), std::string::npos);
  EXPECT_EQ(v.failed_lines, 1u);  // the note is no problem
}

TEST_F(ArchiveTestTest, NamesWithLineBreaksCannotBreakTheRunLog) {
  Entry bad("EVIL\r\n*** FAKE", "x");
  bad.crc = 1;
  ArchiveTestVerdict v = Test("EVIL.ZIP", Write({bad}).bytes);
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].find_first_of("\r\n"), std::string::npos);
  EXPECT_NE(v.lines[0].find("(EVIL??*** FAKE)"), std::string::npos);
}

TEST_F(ArchiveTestTest, NoExternalProgramIsNeeded) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
  const bool sound = Test("A.ZIP", Write({Entry("A.TXT", Text(3000), 8)}).bytes).passed;
  const bool damaged = Test("B.ZIP", "not an archive").passed;
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(sound);
  EXPECT_FALSE(damaged);
  EXPECT_TRUE(run_.Host.RunLogBuffer.empty());
}

TEST_F(ArchiveTestTest, AStopEndsTheTestBetweenBlocks) {
  // 8 MiB of zeros: many blocks of output; the first block's poll stops.
  Entry big("BIG", std::string(8u << 20, '\0'), 8);
  big.crc = 1;  // would fail, were the test to run to its end
  run_.Host.Stop = Status::Aborted();
  ArchiveTestVerdict v = Test("BIG.ZIP", Write({big}).bytes);
  // The stop reaches the caller, which ends the run with it.
  EXPECT_TRUE(last_.Is(Status::Code::kAborted)) << last_.ToString();
  EXPECT_TRUE(v.lines.empty());
}

// A plain-named archive of another format is tested like a ZIP archive,
// its lines of the same form; a plain file that cannot be opened is no
// failed archive (its own entry reports the read), a ZIP archive is.
TEST_F(ArchiveTestTest, OtherFormatsAndFilesThatCannotBeOpened) {
  testzoo::Member m;
  m.name = "M.TXT";
  m.content = Text(2000);
  std::string zoo = testzoo::Archive({m});
  ArchiveTestVerdict v = Test("P.ZOO", zoo);
  EXPECT_TRUE(v.passed);
  EXPECT_EQ(v.format, "zoo");
  EXPECT_TRUE(v.lines.empty());
  zoo[zoo.find(m.content) + 100] ^= 1;
  v = Test("P.ZOO", zoo);
  EXPECT_FALSE(v.passed);
  ASSERT_EQ(v.lines.size(), 1u);
  EXPECT_EQ(v.lines[0].rfind(Path("P.ZOO") + "(M.TXT) CRC-16 wrong: ", 0), 0u) << v.lines[0];
  EXPECT_EQ(v.failed_lines, 1u);
  run_.File.CurrentPath = Path("GONE.TXT");
  CollectContext c = run_.Context();
  ASSERT_TRUE(ArchiveTest(c, IntakeKind::kPlain, v).ok());
  EXPECT_TRUE(v.passed);
  EXPECT_TRUE(v.lines.empty());
  run_.File.CurrentPath = Path("GONE.ZIP");
  ASSERT_TRUE(ArchiveTest(c, IntakeKind::kZip, v).ok());
  EXPECT_FALSE(v.passed);
  EXPECT_EQ(v.failed_lines, 1u);
}

}  // namespace
}  // namespace morv
