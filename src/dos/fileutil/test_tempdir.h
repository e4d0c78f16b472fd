// Test helper (header only): a fresh host directory per test, removed
// afterwards whatever the test left in it (unreadable or read-only entries
// included), with the paths and file helpers the file-layer tests share.
#ifndef MORV_DOS_FILEUTIL_TEST_TEMPDIR_H_
#define MORV_DOS_FILEUTIL_TEST_TEMPDIR_H_

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"

namespace morv::testdir {

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" +
                      dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  // Host path of a name under the test directory.
  std::string Host(const std::string& rel) const { return dir_ + "/" + rel; }
  // DOS form, with a drive, of a name under the test directory.
  std::string Dos(const std::string& rel) const {
    return "C:" + DosPathFromHost(dir_) + "\\" + rel;
  }
  void Write(const std::string& rel, const std::string& data = "x") const {
    std::ofstream(Host(rel), std::ios::binary) << data;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The entry exists (a dangling link counts).
  bool Exists(const std::string& rel) const {
    struct stat st;
    return lstat(Host(rel).c_str(), &st) == 0;
  }
  std::string dir_;
};

}  // namespace morv::testdir

#endif  // MORV_DOS_FILEUTIL_TEST_TEMPDIR_H_
