#include "archive/dirsearch.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

class DirSearchTest : public testdir::TempDirTest {
 protected:
  // The search every test runs (Search is const: it only reads the tree).
  mutable DirectorySearch search_;
  // The DOS directory text as the run loop builds it (ends in "\").
  std::string DosDir(const std::string& rel = "") const {
    std::string d = "C:" + DosPathFromHost(dir_) + "\\";
    if (!rel.empty()) d += rel + "\\";
    return d;
  }
  // Runs a whole search the way the run loop does.
  std::vector<std::string> Search(const std::string& spec, int mask,
                                  int* first_result = nullptr) const {
    std::vector<std::string> names;
    int result = -99;
    FindFirst(search_, spec, mask, result);
    if (first_result) *first_result = result;
    while (result == 0) {
      std::string buffer(12, ' ');
      int length = -1;
      MatchName(search_, buffer, length);
      EXPECT_GE(length, 1);
      EXPECT_LE(length, 12);
      names.push_back(buffer.substr(0, std::size_t(length)));
      FindNext(search_, result);
    }
    return names;
  }
  // The directory's own order of the given names.
  std::vector<std::string> HostOrder(const std::set<std::string>& wanted,
                                     const std::string& rel = "") const {
    std::vector<std::string> names;
    DIR* d = opendir(rel.empty() ? dir_.c_str() : Host(rel).c_str());
    while (dirent* e = readdir(d))
      if (wanted.count(e->d_name)) names.push_back(e->d_name);
    closedir(d);
    return names;
  }
};

TEST_F(DirSearchTest, MaskAdmitsTheRightKinds) {
  Write("PLAIN.TXT");
  Write("RO.TXT");
  chmod(Host("RO.TXT").c_str(), 0444);
  Write(".hidden");
  ASSERT_EQ(mkdir(Host("SUBDIR").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host(".hdir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Host("FIFO").c_str(), 0644), 0);
  ASSERT_EQ(symlink("PLAIN.TXT", Host("FILELINK").c_str()), 0);
  ASSERT_EQ(symlink("SUBDIR", Host("DIRLINK").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE", Host("DANGLING").c_str()), 0);
  ASSERT_EQ(symlink("LOOPB", Host("LOOPA").c_str()), 0);
  ASSERT_EQ(symlink("LOOPA", Host("LOOPB").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string sp = Host("SOCK");
  if (sp.size() < sizeof addr.sun_path) {
    std::strcpy(addr.sun_path, sp.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  close(sock);
  struct Case { int mask; std::set<std::string> names; };
  const std::set<std::string> ordinary = {"PLAIN.TXT", "RO.TXT", "FILELINK"};
  const Case cases[] = {
      {0, ordinary},
      {kAttrSystem, ordinary},
      {kAttrHidden, {"PLAIN.TXT", "RO.TXT", "FILELINK", ".hidden"}},
      {kAttrDirectory, {"PLAIN.TXT", "RO.TXT", "FILELINK", "SUBDIR", ".", ".."}},
      {kAttrDirectory | kAttrHidden,
       {"PLAIN.TXT", "RO.TXT", "FILELINK", "SUBDIR", ".", "..", ".hidden", ".hdir"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got = Search(DosDir() + "*.*", c.mask);
    EXPECT_EQ(got, HostOrder(c.names)) << "mask " << c.mask;
  }
}

TEST_F(DirSearchTest, PatternsAndResults) {
  for (const char* n : {"README", "GAME.ZIP", "other.zip", "ABCDEFGH.XYZ", "A.B"})
    Write(n);
  struct Case { std::string pattern; std::set<std::string> names; int first; };
  const Case cases[] = {
      {"*.*", {"README", "GAME.ZIP", "other.zip", "ABCDEFGH.XYZ", "A.B"}, 0},
      {"*.ZIP", {"GAME.ZIP", "other.zip"}, 0},
      {"*", {"README"}, 0},
      {"?.?", {"A.B"}, 0},
      {"readme", {"README"}, 0},
      {"*.NOT", {}, kErrFileNotFound},
      {"", {}, kErrFileNotFound},
  };
  for (const Case& c : cases) {
    int first = -1;
    EXPECT_EQ(Search(DosDir() + c.pattern, 0, &first), HostOrder(c.names))
        << c.pattern;
    EXPECT_EQ(first, c.first) << c.pattern;
  }
  int result = -1;
  FindFirst(search_, "", 0, result);
  EXPECT_EQ(result, kErrPathNotFound);
  FindFirst(search_, DosDir("MISSING") + "*.*", 0, result);
  EXPECT_EQ(result, kErrPathNotFound);
  FindFirst(search_, DosDir("README") + "*.*", 0, result);  // a file, not a directory
  EXPECT_EQ(result, kErrPathNotFound);
  FindNext(search_, result);
  EXPECT_NE(result, 0);
}

TEST_F(DirSearchTest, DirectoryWithoutOrdinaryFiles) {
  ASSERT_EQ(mkdir(Host("EMPTY").c_str(), 0755), 0);
  int first = 0;
  EXPECT_TRUE(Search(DosDir("EMPTY") + "*.*", 0, &first).empty());
  EXPECT_NE(first, 0);
  ASSERT_EQ(mkdir(Host("EMPTY/SUB").c_str(), 0755), 0);
  std::ofstream(Host("EMPTY/.hidden")) << "x";
  EXPECT_TRUE(Search(DosDir("EMPTY") + "*.*", 0, &first).empty());
  EXPECT_NE(first, 0);
}

TEST_F(DirSearchTest, MatchNameBuffers) {
  Write("README");
  int result = -1;
  FindFirst(search_, DosDir() + "*.*", 0, result);
  ASSERT_EQ(result, 0);
  std::string buffer(12, ' ');
  int length = 0;
  MatchName(search_, buffer, length);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(buffer, "README      ");
  std::string longer(20, '#');
  MatchName(search_, longer, length);
  EXPECT_EQ(longer, "README##############");
  std::string shortbuf(11, ' ');
  length = 77;
  MatchName(search_, shortbuf, length);
  EXPECT_EQ(shortbuf, std::string(11, ' '));
  EXPECT_EQ(length, 77);

  ASSERT_EQ(unlink(Host("README").c_str()), 0);
  Write("ABCDEFGH.XYZ");
  FindFirst(search_, DosDir() + "*.*", 0, result);
  ASSERT_EQ(result, 0);
  MatchName(search_, buffer, length);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(buffer, "ABCDEFGH.XYZ");
}

// Long and awkward names come back as unique 8.3 aliases that open the
// file when appended to the directory.
TEST_F(DirSearchTest, ShortAliasesOpenTheirFiles) {
  const std::vector<std::string> names = {
      "my archive collection.zip", "MyArchive-2.zip", "MYARCH~1.ZIP",
      "caf\xc3\xa9 au lait.txt",   "no_extension_at_all", "a*b?.c",
      "back\\slash",               ".a_long_hidden_name.dat",
      "x.y.z.verylongextension",   std::string(250, 'L'),
      // Blanks, bytes that are not ASCII, control characters, names a
      // shell or a DOS device would take for something else.
      " ",                         " .zip",
      "trailing .",                "\xff\xfe.bin",
      "a\nb",                      "-rf",
      "NUL",                       "CON.ZIP",
      "*",                         "?",
      "\\",                        ":",
      "$(touch X)",                "`x`;'y'\"z\"",
  };
  for (std::size_t i = 0; i < names.size(); ++i)
    Write(names[i], "content " + std::to_string(i));
  std::vector<std::string> got = Search(DosDir() + "*.*", kAttrHidden);
  ASSERT_EQ(got.size(), names.size());
  std::set<std::string> seen;
  for (const std::string& alias : got) {
    EXPECT_LE(alias.size(), 12u);
    EXPECT_EQ(alias.find_first_of("\\:*?/"), std::string::npos) << alias;
    std::string upper = alias;
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(seen.insert(upper).second) << "duplicate " << alias;
    // directory + reported name opens the file it stands for.
    DosFile f;
    ASSERT_EQ(DosOpen(DosDir() + alias, kAccessRead, kSharePlain, f), 0) << alias;
    char buf[64];
    std::size_t n = 0;
    ASSERT_EQ(DosRead(f, buf, sizeof buf, n), 0);
    DosClose(f);
    std::string text(buf, n);
    ASSERT_EQ(text.rfind("content ", 0), 0u);
    std::size_t idx = std::stoul(text.substr(8));
    ASSERT_LT(idx, names.size());
    if (names[idx].size() <= 12 &&
        names[idx].find_first_of("\\:*?") == std::string::npos) {
      EXPECT_EQ(alias, names[idx]);
    }
    EXPECT_EQ(FileSize(DosDir() + alias), std::int32_t(text.size())) << alias;
    EXPECT_EQ(FileCrc(DosDir() + alias).size(), 4u) << alias;
  }
  EXPECT_TRUE(seen.count("MYARCH~1.ZIP"));  // the real one kept its name
  EXPECT_TRUE(seen.count("MYARCH~2.ZIP"));
  // A new search elsewhere ends the aliases of this one.
  ASSERT_EQ(mkdir(Host("OTHER").c_str(), 0755), 0);
  int result = -1;
  FindFirst(search_, DosDir("OTHER") + "*.*", 0, result);
  EXPECT_EQ(FileSize(DosDir() + "MYARCH~2.ZIP"), -1);
}

// Thousands of long names with one stem: every alias distinct, each one
// naming its own file.
TEST_F(DirSearchTest, ManyAliasesOfOneStem) {
  const int kCount = 3000;
  for (int i = 0; i < kCount; ++i)
    Write("photograph_" + std::to_string(i) + ".jpeg", std::string(i % 97, 'p'));
  std::vector<std::string> got = Search(DosDir() + "*.*", 0);
  ASSERT_EQ(got.size(), std::size_t(kCount));
  std::set<std::string> distinct(got.begin(), got.end());
  EXPECT_EQ(distinct.size(), got.size());
  for (const std::string& alias : got) {
    ASSERT_LE(alias.size(), 12u);
    EXPECT_EQ(alias.substr(alias.size() - 4), ".JPE");
    std::int32_t size = FileSize(DosDir() + alias);
    ASSERT_GE(size, 0) << alias;
  }
  // The sizes are those of distinct files: all 97 lengths occur.
  std::set<std::int32_t> sizes;
  for (const std::string& alias : got) sizes.insert(FileSize(DosDir() + alias));
  EXPECT_EQ(sizes.size(), 97u);
}

// What happens between FindFirst and FindNext does not change the
// sequence the search reports.
TEST_F(DirSearchTest, OtherOperationsDoNotDisturbTheSearch) {
  std::set<std::string> all;
  for (int i = 0; i < 40; ++i) {
    std::string n = "F" + std::to_string(i) + ".DAT";
    Write(n);
    all.insert(n);
  }
  std::vector<std::string> expected = HostOrder(all);
  std::vector<std::string> got;
  int result = -1;
  FindFirst(search_, DosDir() + "*.*", 0, result);
  int step = 0;
  while (result == 0) {
    std::string buffer(12, ' ');
    int length = 0;
    MatchName(search_, buffer, length);
    got.push_back(buffer.substr(0, std::size_t(length)));
    // Open, read, delete and size other files; list and delete directories.
    EXPECT_EQ(FileSize(DosDir() + "F0.DAT"), 1);
    Write("NEW" + std::to_string(step) + ".DAT");
    DeleteMatching(1, DosDir() + "NEW*.DAT");
    MakeDir(DosDir() + "MORV.TMP");
    Write("MORV.TMP/X.ZIP");
    EXPECT_EQ(DeleteTree(DosDir() + "MORV.TMP"), 0);
    FileExists(DosDir() + "F*.DAT");
    ++step;
    FindNext(search_, result);
  }
  EXPECT_EQ(result, kErrNoMoreFiles);
  EXPECT_EQ(got, expected);
  FindNext(search_, result);
  EXPECT_EQ(result, kErrNoMoreFiles);
}

TEST_F(DirSearchTest, UnreadableDirectoryIsAResult) {
  // Permission bits do not bind root: the search runs in a child process
  // that has given up its privileges.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("LOCKED").c_str(), 0), 0);
  std::string spec = DosDir("LOCKED") + "*.*";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    int result = 0;
    FindFirst(search_, spec, 0, result);
    _exit(result == kErrAccessDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DirSearchTest, VeryLongSpecIsAResult) {
  std::string spec = DosDir();
  for (int i = 0; i < 40; ++i) spec += "LONGDIRECTORYNAME\\";
  spec += "*.*";
  int result = 0;
  FindFirst(search_, spec, 0, result);
  EXPECT_EQ(result, kErrPathNotFound);
}

}  // namespace
}  // namespace morv
