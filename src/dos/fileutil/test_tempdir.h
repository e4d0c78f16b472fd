// Test helper (header only): a fresh host directory per test, removed
// afterwards whatever the test left in it (unreadable or read-only entries
// included), with the paths and file helpers the file-layer tests share,
// and a way to run a check under an ordinary user's permissions.
#ifndef MORV_DOS_FILEUTIL_TEST_TEMPDIR_H_
#define MORV_DOS_FILEUTIL_TEST_TEMPDIR_H_

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"

namespace morv::testdir {

// Runs body with the permission checks of an ordinary user: directly when
// not root; as root in a child process that gives up its privileges first
// (permission bits do not bind root). body reports failures on stderr.
inline bool AsOrdinaryUser(const std::function<bool()>& body) {
  if (geteuid() != 0) return body();
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A check inside AsOrdinaryUser bodies.
#define CHECK_EQ_OR_FAIL(a, b)                                               \
  do {                                                                       \
    if (!((a) == (b))) {                                                     \
      std::fprintf(stderr, "%s:%d: %s != %s\n", __FILE__, __LINE__, #a, #b); \
      return false;                                                          \
    }                                                                        \
  } while (0)

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/morv_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'";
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
  // Makes the directory rel with the given mode (umask aside), reachable by
  // an ordinary user through the test directory.
  void OpenToOrdinaryUser(const std::string& rel, mode_t mode) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Host(rel).c_str(), 0777), 0);
    ASSERT_EQ(chmod(Host(rel).c_str(), mode), 0);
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
