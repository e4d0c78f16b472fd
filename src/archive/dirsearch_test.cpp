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
  // The bytes of a file opened by its DOS path ("" when it does not open).
  static std::string ReadDos(const std::string& path) {
    DosFile f;
    if (DosOpen(path, kAccessRead, kSharePlain, f) != 0) return "";
    char buf[256];
    std::size_t n = 0;
    const int rc = DosRead(f, buf, sizeof buf, n);
    DosClose(f);
    return rc == 0 ? std::string(buf, n) : "";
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
  struct Case {
    int mask;
    std::set<std::string> names;
  };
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
  for (const char* n : {"README", "GAME.ZIP", "other.zip", "ABCDEFGH.XYZ", "A.B"}) Write(n);
  struct Case {
    std::string pattern;
    std::set<std::string> names;
    int first;
  };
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
    EXPECT_EQ(Search(DosDir() + c.pattern, 0, &first), HostOrder(c.names)) << c.pattern;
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

// Long and awkward names come back as stored: MatchName gives their first
// 12 bytes, MatchFullName all of them, and directory + the whole name opens
// that very file (a name holding "\" aside: the DOS form cannot carry it).
TEST_F(DirSearchTest, StoredNamesOpenTheirFiles) {
  const std::vector<std::string> names = {
      "my archive collection.zip",
      "MyArchive-2.zip",
      "MYARCH~1.ZIP",
      "caf\xc3\xa9 au lait.txt",
      "no_extension_at_all",
      "a*b?.c",
      "back\\slash",
      ".a_long_hidden_name.dat",
      "x.y.z.verylongextension",
      std::string(250, 'L'),
      // Blanks, bytes that are not ASCII, control characters, names a
      // shell or a DOS device would take for something else, names that
      // differ only in case or in trailing blanks.
      " ",
      " .zip",
      "trailing .",
      "\xff\xfe.bin",
      "a\nb",
      "-rf",
      "NUL",
      "CON.ZIP",
      "*",
      "?",
      "\\",
      ":",
      "$(touch X)",
      "`x`;'y'\"z\"",
      "Same.Txt",
      "SAME.TXT",
      "END.TXT",
      "END.TXT ",
      "END.TXT  ",
  };
  for (std::size_t i = 0; i < names.size(); ++i) Write(names[i], "content " + std::to_string(i));
  std::vector<std::string> cut, whole;
  int result = -1;
  FindFirst(search_, DosDir() + "*.*", kAttrHidden, result);
  while (result == 0) {
    std::string buffer(12, ' ');
    int length = -1;
    MatchName(search_, buffer, length);
    cut.push_back(buffer.substr(0, std::size_t(length)));
    whole.push_back(MatchFullName(search_));
    FindNext(search_, result);
  }
  EXPECT_EQ(whole, HostOrder(std::set<std::string>(names.begin(), names.end())));
  ASSERT_EQ(cut.size(), whole.size());
  for (std::size_t k = 0; k < whole.size(); ++k) {
    const std::string& name = whole[k];
    EXPECT_EQ(cut[k], name.substr(0, 12)) << name;
    if (name.find('\\') != std::string::npos) continue;
    const std::size_t idx =
        std::size_t(std::find(names.begin(), names.end(), name) - names.begin());
    const std::string text = "content " + std::to_string(idx);
    EXPECT_EQ(ReadDos(DosDir() + name), text) << name;
    EXPECT_EQ(NamedFileSize(DosDir() + name), std::int32_t(text.size())) << name;
    EXPECT_EQ(FileCrc(DosDir() + name).size(), 4u) << name;
  }
}

// Thousands of long names with one stem: each whole name opens its own
// file, and the first 12 bytes are the stem's.
TEST_F(DirSearchTest, ManyLongNamesOfOneStem) {
  const int kCount = 3000;
  std::set<std::string> names;
  for (int i = 0; i < kCount; ++i) {
    names.insert("photograph_" + std::to_string(i) + ".jpeg");
    Write("photograph_" + std::to_string(i) + ".jpeg", std::string(i % 97, 'p'));
  }
  std::vector<std::string> got;
  int result = -1;
  FindFirst(search_, DosDir() + "*.*", 0, result);
  while (result == 0) {
    std::string buffer(12, ' ');
    int length = 0;
    MatchName(search_, buffer, length);
    EXPECT_EQ(buffer.substr(0, 11), "photograph_");
    got.push_back(MatchFullName(search_));
    FindNext(search_, result);
  }
  EXPECT_EQ(got, HostOrder(names));
  for (const std::string& name : got) {
    const int i = std::stoi(name.substr(11));
    ASSERT_EQ(NamedFileSize(DosDir() + name), i % 97) << name;
  }
}

// Adding files to a directory changes no name reported for the files that
// were there: a later search reports each of them by the same text, and
// that text still opens the same file.
TEST_F(DirSearchTest, AddingFilesChangesNoReportedName) {
  std::set<std::string> before;
  for (int i = 0; i < 20; ++i) {
    before.insert("my long game name " + std::to_string(i) + ".zip");
    Write("my long game name " + std::to_string(i) + ".zip", std::to_string(i));
  }
  auto whole = [this] {
    std::set<std::string> out;
    int result = -1;
    FindFirst(search_, DosDir() + "*.*", 0, result);
    for (; result == 0; FindNext(search_, result)) out.insert(MatchFullName(search_));
    return out;
  };
  EXPECT_EQ(whole(), before);
  for (int i = 0; i < 20; ++i) Write("my long game name " + std::to_string(i) + "b.zip");
  Write("MYLONG~1.ZIP");
  const std::set<std::string> after = whole();
  EXPECT_EQ(after.size(), 41u);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "my long game name " + std::to_string(i) + ".zip";
    EXPECT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(ReadDos(DosDir() + name), std::to_string(i)) << name;
  }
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
