/*
 * Checks the verdict that ArchiveTest leaves in a RunRecord, using the unzip found on PATH and
 * archives written to a temporary directory. The record lives through a whole test, so its log and
 * its mark for a missing unzip persist between calls, while TestExitCode is set anew before each.
 */
#include "collect/archive_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/test_zip.h"

namespace morv {
namespace {

using testzip::Archive;
using testzip::Member;
using testzip::Real;

class ArchiveTestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv-atest-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  int Test(const std::string& name, const std::string& bytes) {
    testzip::WriteFile(dir_ + "/" + name, bytes);
    run_.CurrentPath = testzip::Dos(dir_ + "/" + name);
    // A value other than 0, so that a 0 read afterwards was written by ArchiveTest and is not left
    // from the call before.
    run_.TestExitCode = -7;
    ArchiveTest(run_);
    return run_.TestExitCode;
  }
  std::string dir_;
  RunRecord run_;
};

TEST_F(ArchiveTestTest, SoundPassesDamagedFails) {
  std::string sound = Archive({Real("A.TXT", "hello"), Real("B.TXT", "world")});
  EXPECT_EQ(Test("GOOD.ZIP", sound), 0);
  // Extra bytes in front (a self-extracting program) only warn.
  EXPECT_EQ(Test("SFX.EXE", Archive({Real("A.TXT", "hello")}, std::string(3000, 'M'))), 0);
  Member bad = Real("A.TXT", "hello");
  bad.crc ^= 1;
  // Only "not 0" is asked for, as the exact code is unzip's own.
  EXPECT_NE(Test("BADCRC.ZIP", Archive({bad})), 0);
  EXPECT_NE(Test("TEXT.ZIP", "plain text, no archive"), 0);
  EXPECT_TRUE(run_.RunLogBuffer.empty());
}

TEST_F(ArchiveTestTest, EncryptedMemberDoesNotWaitForAPassword) {
  // The 12 filler bytes take the place of the header that traditional ZIP encryption puts before
  // the data.
  Member enc = Real("SECRET.TXT", std::string(12, '\x5A') + "ciphertext");
  enc.Flags(1);
  // unzip is given an empty password: "incorrect password" (82) is no
  // damage, and the test returns instead of prompting.
  EXPECT_EQ(Test("ENC.ZIP", Archive({enc})), 0);
}

TEST_F(ArchiveTestTest, MissingUnzipPassesAndIsReportedOnce) {
  const char* old_path = std::getenv("PATH");
  std::string saved = old_path ? old_path : "";
  setenv("PATH", (dir_ + "/nothing-here").c_str(), 1);
  int first = Test("A.ZIP", "not an archive");
  int second = Test("B.ZIP", "not an archive");
  // PATH is put back before the checks, as later tests in this process need it.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(run_.RunLogBuffer, std::string(kUnzipMissingLine) + "\r\n");
}

}  // namespace
}  // namespace morv
