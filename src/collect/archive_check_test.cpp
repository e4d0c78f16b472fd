/*
 * Runs ArchiveTest with the unzip found on PATH on small archives written to a temporary
 * directory. One run_ serves all calls within a test, so the run log and the mark that a missing
 * unzip was reported carry over from one archive to the next. Without unzip on PATH the damaged
 * archives would pass too, and the first test would fail.
 */
#include "collect/archive_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/test_zip.h"
#include "collect/test_context.h"

namespace morv {
namespace {

using testzip::Archive;
using testzip::Member;
using testzip::Real;

class ArchiveTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name over the X's, so this must be an array of its own.
    char tmpl[] = "/tmp/morv-atest-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // True when the archive passes the test.
  bool Test(const std::string& name, const std::string& bytes) {
    testzip::WriteFile(dir_ + "/" + name, bytes);
    run_.File.CurrentPath = testzip::Dos(dir_ + "/" + name);
    CollectContext c = run_.Context();
    return ArchiveTest(c);
  }
  std::string dir_;
  testrun::TestRun run_;
};

TEST_F(ArchiveTestTest, SoundPassesDamagedFails) {
  std::string sound = Archive({Real("A.TXT", "hello"), Real("B.TXT", "world")});
  EXPECT_TRUE(Test("GOOD.ZIP", sound));
  // Extra bytes in front (a self-extracting program) only warn.
  EXPECT_TRUE(Test("SFX.EXE", Archive({Real("A.TXT", "hello")}, std::string(3000, 'M'))));
  Member bad = Real("A.TXT", "hello");
  // One flipped bit makes the stored CRC disagree with intact data.
  bad.crc ^= 1;
  EXPECT_FALSE(Test("BADCRC.ZIP", Archive({bad})));
  EXPECT_FALSE(Test("TEXT.ZIP", "plain text, no archive"));
  EXPECT_TRUE(run_.Host.RunLogBuffer.empty());
}

TEST_F(ArchiveTestTest, EncryptedMemberDoesNotWaitForAPassword) {
  // Traditional ZIP encryption puts 12 bytes in front of the data, and flag bit 0 marks the member
  // as encrypted.
  Member enc = Real("SECRET.TXT", std::string(12, '\x5A') + "ciphertext");
  enc.Flags(1);
  // unzip is given an empty password: "incorrect password" (82) is no
  // damage, and the test returns instead of prompting.
  EXPECT_TRUE(Test("ENC.ZIP", Archive({enc})));
}

TEST_F(ArchiveTestTest, MissingUnzipPassesAndIsReportedOnce) {
  const char* old_path = std::getenv("PATH");
  // Copied, since setenv may invalidate the pointer from getenv.
  std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
  // With unzip this text would fail, so a pass can only come from the program not starting.
  const bool first = Test("A.ZIP", "not an archive");
  const bool second = Test("B.ZIP", "not an archive");
  setenv("PATH", saved.c_str(), 1);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(run_.Host.RunLogBuffer, std::string(kUnzipMissingLine) + "\r\n");
}

}  // namespace
}  // namespace morv
