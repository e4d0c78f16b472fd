#include "dos/fileutil/fileutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testdir::AsOrdinaryUser;

// A fresh directory per test, removed afterwards.
class FileUtilTest : public testdir::TempDirTest {
 protected:
  // Makes the directory rel with the given mode (umask aside), reachable by
  // an ordinary user through the test directory.
  void OpenToOrdinaryUser(const std::string& rel, mode_t mode) {
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Host(rel).c_str(), 0777), 0);
    ASSERT_EQ(chmod(Host(rel).c_str(), mode), 0);
  }
};

TEST_F(FileUtilTest, HostPathMapping) {
  Write("Mixed.Txt", "x");
  ASSERT_EQ(mkdir(Host("SubDir").c_str(), 0755), 0);
  Write("SubDir/inner.dat", "y");
  EXPECT_EQ(HostPath("NUL"), "/dev/null");
  EXPECT_EQ(HostPath("nul:"), "/dev/null");
  EXPECT_EQ(HostPath("C:\\a\\b"), "/a/b");
  EXPECT_EQ(HostPath(Dos("Mixed.Txt")), Host("Mixed.Txt"));
  EXPECT_EQ(HostPath(Dos("MIXED.TXT")), Host("Mixed.Txt"));
  EXPECT_EQ(HostPath(Dos("SUBDIR\\INNER.DAT")), Host("SubDir/inner.dat"));
  // To be created: the parent resolves, the last component stays.
  EXPECT_EQ(HostPath(Dos("SUBDIR\\New.Log")), Host("SubDir/New.Log"));
  EXPECT_EQ(HostPath(Dos("NOPE\\X.LOG")), Host("NOPE/X.LOG"));
}

TEST_F(FileUtilTest, ErrnoMapping) {
  struct Case { int err; int code; };
  const Case cases[] = {{ENOENT, 2},   {ENOTDIR, 3}, {EMFILE, 4},
                        {EACCES, 5},   {EPERM, 5},   {EIO, 21},
                        {EWOULDBLOCK, 32}, {ENOSPC, kErrDiskFull},
                        {EDQUOT, kErrDiskFull}, {EEXIST, kErrFileExists}};
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.code) << c.err;
}

TEST_F(FileUtilTest, OpenReadWriteSeek) {
  DosFile f;
  ASSERT_EQ(DosCreate(Dos("NEW.BIN"), kShareExclusive, f), 0);
  ASSERT_EQ(DosWrite(f, "hello world", 11), 0);
  ASSERT_EQ(DosWriteAt(f, 0, "J", 1), 0);
  std::uint64_t len = 0;
  ASSERT_EQ(DosLength(f, len), 0);
  EXPECT_EQ(len, 11u);
  ASSERT_EQ(DosSeek(f, 6), 0);
  char buf[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(DosRead(f, buf, 16, got), 0);
  EXPECT_EQ(std::string(buf, got), "world");
  ASSERT_EQ(DosSeekRelative(f, -5), 0);
  ASSERT_EQ(DosRead(f, buf, 2, got), 0);
  EXPECT_EQ(std::string(buf, got), "wo");
  ASSERT_EQ(DosReadAt(f, 0, buf, 5, got), 0);
  EXPECT_EQ(std::string(buf, got), "Jello");
  ASSERT_EQ(DosReadAt(f, 100, buf, 5, got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(DosClose(f), 0);
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(DosClose(f), -1);
  EXPECT_EQ(Read("NEW.BIN"), "Jello world");

  // DosCreate empties; DosOpenAlways keeps or creates.
  ASSERT_EQ(DosOpenAlways(Dos("NEW.BIN"), kSharePlain, f), 0);
  ASSERT_EQ(DosLength(f, len), 0);
  EXPECT_EQ(len, 11u);
  DosClose(f);
  ASSERT_EQ(DosOpenAlways(Dos("OTHER.BIN"), kSharePlain, f), 0);
  DosClose(f);
  EXPECT_TRUE(Exists("OTHER.BIN"));
  // DosCreateNew never takes a file that is there.
  EXPECT_EQ(DosCreateNew(Dos("OTHER.BIN"), kSharePlain, f), kErrFileExists);
  EXPECT_EQ(f.fd, -1);
  ASSERT_EQ(DosCreateNew(Dos("FRESH.BIN"), kSharePlain, f), 0);
  ASSERT_EQ(DosWrite(f, "new", 3), 0);
  DosClose(f);
  EXPECT_EQ(Read("FRESH.BIN"), "new");
  ASSERT_EQ(DosCreate(Dos("new.bin"), kSharePlain, f), 0);
  DosClose(f);
  EXPECT_EQ(Read("NEW.BIN"), "");

  // DosSetLength cuts and extends without moving the file position.
  ASSERT_EQ(DosOpen(Dos("FRESH.BIN"), kAccessReadWrite, kSharePlain, f), 0);
  ASSERT_EQ(DosSeek(f, 1), 0);
  ASSERT_EQ(DosSetLength(f, 2), 0);
  ASSERT_EQ(DosLength(f, len), 0);
  EXPECT_EQ(len, 2u);
  ASSERT_EQ(DosWrite(f, "X", 1), 0);
  ASSERT_EQ(DosSetLength(f, 4), 0);
  DosClose(f);
  EXPECT_EQ(Read("FRESH.BIN"), std::string("nX\0\0", 4));
  ASSERT_EQ(DosOpen(Dos("FRESH.BIN"), kAccessRead, kSharePlain, f), 0);
  EXPECT_NE(DosSetLength(f, 0), 0);  // read-only handle
  DosClose(f);
}

TEST_F(FileUtilTest, OpenFailures) {
  DosFile f;
  EXPECT_EQ(DosOpen(Dos("MISSING.TXT"), kAccessRead, kSharePlain, f), 2);
  EXPECT_EQ(DosOpen(Dos("NODIR\\MISSING.TXT"), kAccessRead, kSharePlain, f), 3);
  EXPECT_EQ(DosOpen("", kAccessRead, kSharePlain, f), 2);
  ASSERT_EQ(mkdir(Host("D").c_str(), 0755), 0);
  EXPECT_EQ(DosOpen(Dos("D"), kAccessRead, kSharePlain, f), 5);
  EXPECT_EQ(DosCreate(Dos("D"), kSharePlain, f), 5);
  // A FIFO is refused at once, for reading and for writing, never waited on.
  ASSERT_EQ(mkfifo(Host("FIFO").c_str(), 0644), 0);
  EXPECT_EQ(DosOpen(Dos("FIFO"), kAccessRead, kSharePlain, f), 5);
  EXPECT_EQ(DosOpen(Dos("FIFO"), kAccessWrite, kSharePlain, f), 5);
  EXPECT_EQ(DosCreate(Dos("FIFO"), kSharePlain, f), 5);
  EXPECT_EQ(f.fd, -1);
  // The null device opens.
  ASSERT_EQ(DosOpen("NUL:", kAccessWrite, kSharePlain, f), 0);
  EXPECT_EQ(DosWrite(f, "x", 1), 0);
  DosClose(f);
  // A path longer than 255 bytes is a result, not a crash.
  std::string longname(300, 'A');
  EXPECT_NE(DosOpen(Dos(longname), kAccessRead, kSharePlain, f), 0);
  EXPECT_NE(DosCreate(Dos(longname), kSharePlain, f), 0);
  // A symbolic-link loop.
  ASSERT_EQ(symlink("LOOP2", Host("LOOP1").c_str()), 0);
  ASSERT_EQ(symlink("LOOP1", Host("LOOP2").c_str()), 0);
  EXPECT_NE(DosOpen(Dos("LOOP1"), kAccessRead, kSharePlain, f), 0);
}

// A write the file system takes only in part: the rest is refused, and the
// write reports a full disk. A file-size limit plays the full disk here.
TEST_F(FileUtilTest, ShortWritesAreDiskFull) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(2);
    DosFile f;
    if (DosCreate(Dos("LIMITED.DAT"), kSharePlain, f) != 0) _exit(3);
    std::string data(1500, 'd');
    if (DosWrite(f, data.data(), 600) != 0) _exit(4);
    if (DosWrite(f, data.data(), 600) != kErrDiskFull) _exit(5);
    if (DosWriteAt(f, 900, data.data(), 600) != kErrDiskFull) _exit(6);
    if (DosWriteAt(f, 0, data.data(), 1000) != 0) _exit(7);
    DosClose(f);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read("LIMITED.DAT").size(), 1000u);  // the part that fitted
}

// Paths beyond every host limit come back as results everywhere.
TEST_F(FileUtilTest, PathsBeyondHostLimits) {
  std::string deep;
  for (int i = 0; i < 400; ++i) deep += "SUBDIRECTORY\\";
  std::string path = Dos(deep + "FILE.TXT");
  ASSERT_GT(path.size(), 4096u);
  DosFile f;
  EXPECT_NE(DosOpen(path, kAccessRead, kSharePlain, f), 0);
  EXPECT_NE(DosCreate(path, kSharePlain, f), 0);
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(FileExists(path), 0);
  EXPECT_EQ(FileSize(path), -1);
  EXPECT_EQ(FileCrc(path), "");
  EXPECT_NE(DeleteMatching(1, Dos(deep + "*.*")), 0);
  EXPECT_EQ(MakeDir(path), -1);
  EXPECT_NE(DeleteTree(path), 0);
  std::vector<HostDirEntry> entries;
  EXPECT_NE(ListHostDirectory(Dos(deep), entries), 0);
}

TEST_F(FileUtilTest, UnreadableEntriesAreResults) {
  // The ordinary user works in a directory of its own.
  ASSERT_NO_FATAL_FAILURE(OpenToOrdinaryUser("U", 0777));
  EXPECT_TRUE(AsOrdinaryUser([this] {
    std::ofstream(Host("U/SECRET.TXT")) << "xy";
    CHECK_EQ_OR_FAIL(chmod(Host("U/SECRET.TXT").c_str(), 0), 0);
    DosFile f;
    CHECK_EQ_OR_FAIL(DosOpen(Dos("U\\SECRET.TXT"), kAccessRead, kSharePlain, f), 5);
    CHECK_EQ_OR_FAIL(FileCrc(Dos("U\\SECRET.TXT")), "");
    std::uint32_t crc;
    CHECK_EQ_OR_FAIL(FileCrc32(Dos("U\\SECRET.TXT"), crc), 5);
    CHECK_EQ_OR_FAIL(FileExists(Dos("U\\SECRET.TXT")), -1);  // it is there
    CHECK_EQ_OR_FAIL(FileSize(Dos("U\\SECRET.TXT")), 2);
    // A directory that cannot be listed or searched.
    CHECK_EQ_OR_FAIL(mkdir(Host("U/SHUT").c_str(), 0755), 0);
    std::ofstream(Host("U/SHUT/IN.TXT")) << "in";
    CHECK_EQ_OR_FAIL(chmod(Host("U/SHUT").c_str(), 0), 0);
    CHECK_EQ_OR_FAIL(FileExists(Dos("U\\SHUT\\IN.TXT")), 0);
    CHECK_EQ_OR_FAIL(FileSize(Dos("U\\SHUT\\*.*")), -1);
    CHECK_EQ_OR_FAIL(DeleteMatching(1, Dos("U\\SHUT\\*.*")), 256 + 5);
    CHECK_EQ_OR_FAIL(DosOpen(Dos("U\\SHUT\\IN.TXT"), kAccessRead, kSharePlain, f), 5);
    std::vector<HostDirEntry> entries;
    CHECK_EQ_OR_FAIL(ListHostDirectory(Dos("U\\SHUT"), entries), 5);
    return true;
  }));
}

TEST_F(FileUtilTest, SharingModes) {
  Write("LOCK.DAT", "data");
  struct Case { int first; int second; int want; };
  const Case cases[] = {
      {kShareExclusive, kShareExclusive, kErrSharing},
      {kShareExclusive, kShareDenyWrite, kErrSharing},
      {kShareDenyWrite, kShareExclusive, kErrSharing},
      {kShareDenyWrite, kShareDenyWrite, 0},
      {kShareExclusive, kShareDenyNone, 0},
      {kShareExclusive, kSharePlain, 0},
  };
  for (const Case& c : cases) {
    DosFile a, b;
    ASSERT_EQ(DosOpen(Dos("LOCK.DAT"), kAccessReadWrite, c.first, a), 0);
    EXPECT_EQ(DosOpen(Dos("LOCK.DAT"), kAccessRead, c.second, b), c.want)
        << c.first << " then " << c.second;
    if (c.want != 0) {
      EXPECT_EQ(b.fd, -1);
    }
    DosClose(b);
    DosClose(a);
  }
  // A refused create leaves the holder's data alone.
  DosFile a, b;
  ASSERT_EQ(DosOpen(Dos("LOCK.DAT"), kAccessReadWrite, kShareExclusive, a), 0);
  EXPECT_EQ(DosCreate(Dos("LOCK.DAT"), kShareExclusive, b), kErrSharing);
  DosClose(a);
  EXPECT_EQ(Read("LOCK.DAT"), "data");
}

TEST_F(FileUtilTest, TextLines) {
  struct Case { std::string text; std::vector<std::string> lines; };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb\x1A" "ignored\n", {"a", "b"}},
      {"a\r\n\x1A", {"a"}},
      {"\x1A", {}},
      {"\xEF\xBB\xBFone\r\ntwo", {"one", "two"}},   // byte order mark
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB", {"\xEF\xBB"}},                   // not a whole mark
      {"a\r\n\xEF\xBB\xBF" "b", {"a", "\xEF\xBB\xBF" "b"}},  // only in front
      {std::string(10000, 'x') + "\r\n" + "y", {std::string(10000, 'x'), "y"}},
  };
  for (const Case& c : cases) {
    Write("T.TXT", c.text);
    DosFile f;
    ASSERT_EQ(DosOpen(Dos("T.TXT"), kAccessRead, kSharePlain, f), 0);
    TextReader r;
    r.file = &f;
    std::vector<std::string> got;
    std::string line;
    while (!TextAtEnd(r)) {
      ASSERT_EQ(ReadTextLine(r, line), 0);
      got.push_back(line);
    }
    EXPECT_EQ(ReadTextLine(r, line), kErrNoMoreFiles);
    EXPECT_EQ(got, c.lines) << c.text.substr(0, 20);
    DosClose(f);
  }
}

TEST_F(FileUtilTest, LastCharPosCases) {
  struct Case { int start; int ch; std::string text; int want; };
  const Case cases[] = {
      {1, '\\', "ab\\d\\", 5},       // backslashes at 3 and 5
      {1, '/', "C:\\DIR\\X", 0},     // character absent
      {1, '\\', "", 0},              // empty text
      {2, '\\', "a\\b\\", 2},        // start 2 skips the last character
      {0, '\\', "a\\b\\", 4},        // start 0 searches everything
      {4, '\\', "\\bcd", 1},
      {5, '\\', "\\bcd", 0},         // skip equals the length
      {9, '\\', "\\bcd", 0},
      {1, 0x15C, "a\\b", 2},         // only the low 8 bits count
      {1, 'a', "a", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LastCharPos(c.start, c.ch, c.text), c.want)
        << c.start << " '" << c.text << "'";
}

TEST_F(FileUtilTest, PatternMatching) {
  struct Case { const char* pattern; const char* name; bool want; };
  const Case cases[] = {
      {"*.*", "README", true},
      {"*.*", "A.ZIP", true},
      {"*.*", ".hidden", true},
      {"*.ZIP", "game.zip", true},
      {"*.ZIP", "GAME.ZIX", false},
      {"*.ZIP", "GAME", false},
      {"*", "README", true},
      {"*", "A.ZIP", false},
      {"A?C.*", "ABC.TXT", true},
      {"A?C.*", "AC.TXT", false},
      {"AB??.*", "AB.TXT", true},     // "?" matches none at the end of a part
      {"AB??.*", "ABCDE.TXT", false},
      {"*.Z??", "X.Z", true},
      {"*.Z??", "X.ZIPS", false},
      {"MORV.NDX", "morv.ndx", true},
      {"MORV.NDX", "MORV.NDXX", false},
      {"LONGNAMEXX.TXT", "LONGNAME.TXT", true},  // the pattern is cut to 8.3
      {"??????.???", "ABCDEFG.TXT", false},
      {"*.*", "a b;c.zip", true},
      {"[A].*", "[a].txt", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchDosPattern(c.pattern, c.name), c.want)
        << c.pattern << " vs " << c.name;
}

TEST_F(FileUtilTest, ExistsAndSize) {
  Write("PLAIN.TXT", "12345");
  Write(".hidden", "abc");
  Write("RO.TXT", "1");
  chmod(Host("RO.TXT").c_str(), 0444);
  ASSERT_EQ(mkdir(Host("ONLYDIR").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host(".hdir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Host("PIPE.X").c_str(), 0644), 0);
  ASSERT_EQ(symlink("PLAIN.TXT", Host("LINK.TXT").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE", Host("DANGLE.TXT").c_str()), 0);
  ASSERT_EQ(symlink("ONLYDIR", Host("DIRLINK").c_str()), 0);
  struct Case { std::string name; int exists; std::int32_t size; };
  const Case cases[] = {
      {"PLAIN.TXT", -1, 5},
      {"plain.txt", -1, 5},
      {".hidden", -1, 3},
      {"RO.TXT", -1, 1},
      {"P*.TXT", -1, 5},
      {"*.TXT", -1, -2},     // some file; size depends on directory order
      {"ONLYDIR", 0, 0},
      {"ONLY*", 0, 0},
      {".hdir", 0, 0},       // a hidden directory is still a directory
      {".hd*", 0, 0},
      {"PIPE.X", 0, -1},
      {"LINK.TXT", -1, 5},
      {"DANGLE.TXT", 0, -1},
      {"DIRLINK", 0, -1},
      {"NONE.TXT", 0, -1},
      {"Q*.*", 0, -1},
      {"NODIR\\X.TXT", 0, -1},
      {std::string(300, 'L'), 0, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileExists(Dos(c.name)), c.exists) << c.name;
    if (c.size != -2) {
      EXPECT_EQ(FileSize(Dos(c.name)), c.size) << c.name;
    }
  }
  EXPECT_EQ(FileExists(""), 0);
  EXPECT_EQ(FileSize(""), -1);
}

TEST_F(FileUtilTest, SystemQueries) {
  EXPECT_EQ(DosVersion(), 500);
  EXPECT_EQ(ShareInstalled(), -1);
  std::string p = ProgramPath();
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p[0], '\\');
  EXPECT_EQ(p.find('/'), std::string::npos);
  // Its host form is this very program.
  struct stat a, b;
  ASSERT_EQ(stat(HostPath(p).c_str(), &a), 0);
  ASSERT_EQ(stat("/proc/self/exe", &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST_F(FileUtilTest, DeleteMatchingCases) {
  struct Case {
    int flag;
    const char* pattern;
    int want;
    std::vector<std::string> gone, kept;
  };
  const Case cases[] = {
      {0, "*.TMP", 0, {"A.TMP", "B.TMP"}, {"RO.TMP", ".TMP", "C.DAT"}},
      {1, "*.TMP", 0, {"A.TMP", "B.TMP", "RO.TMP", ".TMP"}, {"C.DAT"}},
      {0, "RO.TMP", 0, {}, {"RO.TMP"}},   // read-only: matched, left alone
      {1, "RO.TMP", 0, {"RO.TMP"}, {}},
      {0, ".TMP", 258, {}, {".TMP"}}, // hidden: not searched with flag 0
      {1, "c.dat", 0, {"C.DAT"}, {"A.TMP"}},
      {0, "*.XYZ", 258, {}, {"A.TMP"}},
      {0, "SUB", 258, {}, {"SUB"}},       // directories never match
      {0, "NODIR\\*.*", 259, {}, {"A.TMP"}},
  };
  for (const Case& c : cases) {
    for (const char* n : {"A.TMP", "B.TMP", "RO.TMP", ".TMP", "C.DAT"})
      Write(n, "x");
    chmod(Host("RO.TMP").c_str(), 0444);
    mkdir(Host("SUB").c_str(), 0755);
    EXPECT_EQ(DeleteMatching(c.flag, Dos(c.pattern)), c.want) << c.pattern;
    for (const std::string& g : c.gone) EXPECT_FALSE(Exists(g)) << c.pattern << " " << g;
    for (const std::string& k : c.kept) EXPECT_TRUE(Exists(k)) << c.pattern << " " << k;
  }
  EXPECT_EQ(DeleteMatching(0, ""), -1);
}

TEST_F(FileUtilTest, DeleteMatchingStopsAtFirstFailure) {
  ASSERT_NO_FATAL_FAILURE(OpenToOrdinaryUser("U", 0777));
  EXPECT_TRUE(AsOrdinaryUser([this] {
    CHECK_EQ_OR_FAIL(mkdir(Host("U/LOCKED").c_str(), 0755), 0);
    std::ofstream(Host("U/LOCKED/A.TMP")) << "x";
    std::ofstream(Host("U/LOCKED/B.TMP")) << "x";
    CHECK_EQ_OR_FAIL(chmod(Host("U/LOCKED").c_str(), 0555), 0);
    CHECK_EQ_OR_FAIL(DeleteMatching(0, Dos("U\\LOCKED\\*.TMP")), 256 + 5);
    CHECK_EQ_OR_FAIL(access(Host("U/LOCKED/A.TMP").c_str(), F_OK), 0);
    CHECK_EQ_OR_FAIL(access(Host("U/LOCKED/B.TMP").c_str(), F_OK), 0);
    return true;
  }));
}

// The deletions before the failing one are done, the matches after it stay.
// A file of another owner in a sticky directory cannot be deleted by an
// ordinary user: that makes one failure in the middle of a listing.
TEST_F(FileUtilTest, DeleteMatchingKeepsWhatFollowsTheFailure) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a file of another owner";
  ASSERT_NO_FATAL_FAILURE(OpenToOrdinaryUser("S", 01777));
  Write("S/ROOTS.TMP");  // owned by root: the ordinary user cannot delete it
  EXPECT_TRUE(AsOrdinaryUser([this] {
    for (const char* n : {"A.TMP", "B.TMP", "C.TMP", "D.TMP", "E.TMP", "F.TMP"})
      std::ofstream(Host(std::string("S/") + n)) << "x";
    std::vector<HostDirEntry> entries;
    CHECK_EQ_OR_FAIL(ListHostDirectory(Dos("S"), entries), 0);
    std::vector<std::string> order;
    for (const HostDirEntry& e : entries)
      if (e.kind == kEntryOrdinary) order.push_back(e.name);
    CHECK_EQ_OR_FAIL(order.size(), 7u);
    CHECK_EQ_OR_FAIL(DeleteMatching(0, Dos("S\\*.TMP")), 256 + kErrAccessDenied);
    bool past_failure = false;
    for (const std::string& n : order) {
      bool exists = access(Host("S/" + n).c_str(), F_OK) == 0;
      if (n == "ROOTS.TMP") past_failure = true;
      if (!(exists == past_failure)) {
        std::fprintf(stderr, "%s: exists %d, after the failure %d\n",
                     n.c_str(), int(exists), int(past_failure));
        return false;
      }
    }
    return true;
  }));
}

// Names that do not fit 8.3 get the aliases of long-name file systems: up
// to 6 characters before the last ".", "~", a number, up to 3 characters
// of extension, upper case; blanks and dots dropped, other characters DOS
// names cannot hold become "_".
TEST_F(FileUtilTest, ShortAliasRules) {
  struct Case { std::string name; std::string alias; };
  const Case cases[] = {
      {"my archive collection.zip", "MYARCH~1.ZIP"},
      {"no_extension_at_all", "NO_EXT~1"},
      {"x.y.z.verylongextension", "XYZ~1.VER"},
      {"a*b?.c", "A_B_~1.C"},
      {"back\\slash", "BACK_S~1"},
      {"with:colon", "WITH_C~1"},
      {".a_long_hidden_name.dat", "A_LONG~1.DAT"},
      {"caf\xc3\xa9 au lait.txt", "CAF__A~1.TXT"},
      {"a+b,c;d=e[f].long", "A_B_C_~1.LON"},
      {std::string(250, 'L'), "LLLLLL~1"},
      {"short.txt", "short.txt"},           // fits: reported as stored
      {"exactly12.chr", "EXACTL~1.CHR"},    // 13 bytes
      {"exactly1.chr", "exactly1.chr"},     // 12 bytes
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},  // 9 bytes, kept
  };
  int i = 0;
  for (const Case& c : cases) {
    std::string sub = "D" + std::to_string(i++);
    ASSERT_EQ(mkdir(Host(sub).c_str(), 0755), 0);
    Write(sub + "/" + c.name);
    std::vector<HostDirEntry> entries;
    ASSERT_EQ(ListHostDirectory(Dos(sub), entries), 0);
    std::vector<std::string> reported;
    for (const HostDirEntry& e : entries)
      if (e.name == c.name) reported.push_back(e.reported);
    EXPECT_EQ(reported, std::vector<std::string>{c.alias}) << c.name;
  }
  // One stem many times: the number grows and the stem gives way to it, so
  // that the alias stays within 8.3; a stored name that looks like an alias
  // is never reported twice.
  ASSERT_EQ(mkdir(Host("MANY").c_str(), 0755), 0);
  Write("MANY/PHOTOG~3.JPE");
  for (int k = 0; k < 11; ++k)
    Write("MANY/photograph_" + std::to_string(k) + ".jpeg");
  std::vector<HostDirEntry> entries;
  ASSERT_EQ(ListHostDirectory(Dos("MANY"), entries), 0);
  std::set<std::string> aliases;
  for (const HostDirEntry& e : entries)
    if (e.kind == kEntryOrdinary) aliases.insert(e.reported);
  const std::set<std::string> want = {
      "PHOTOG~3.JPE", "PHOTOG~1.JPE", "PHOTOG~2.JPE", "PHOTOG~4.JPE",
      "PHOTOG~5.JPE", "PHOTOG~6.JPE", "PHOTOG~7.JPE", "PHOTOG~8.JPE",
      "PHOTOG~9.JPE", "PHOTO~10.JPE", "PHOTO~11.JPE", "PHOTO~12.JPE"};
  EXPECT_EQ(aliases, want);
}

TEST_F(FileUtilTest, FileCrcResults) {
  Write("EMPTY", "");
  Write("ONE", "a");
  Write("CHECK", "123456789");
  std::string big(4095 * 3, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + 3);
  Write("BIG", big);
  EXPECT_EQ(FileCrc(Dos("EMPTY")), "");
  EXPECT_EQ(FileCrc(Dos("MISSING")), "");
  EXPECT_EQ(FileCrc(""), "");
  EXPECT_EQ(FileCrc(Dos("ONE")), std::string("\x43\xBE\xB7\xE8", 4));
  EXPECT_EQ(FileCrc(Dos("CHECK")), std::string("\x26\x39\xF4\xCB", 4));
  std::uint32_t crc = 0;
  EXPECT_EQ(FileCrc32(Dos("BIG"), crc), 0);
  EXPECT_EQ(crc, CrcUpdateBytewise(0, big.data(), big.size()));
  EXPECT_EQ(FileCrc32(Dos("EMPTY"), crc), kErrNoMoreFiles);
  EXPECT_EQ(FileCrc32(Dos("MISSING"), crc), kErrFileNotFound);
  ASSERT_EQ(mkfifo(Host("FIFO").c_str(), 0644), 0);
  EXPECT_EQ(FileCrc(Dos("FIFO")), "");
  ASSERT_EQ(mkdir(Host("D").c_str(), 0755), 0);
  EXPECT_EQ(FileCrc(Dos("D")), "");
}

// Large files are summed in chunks by several threads at once; the result
// is the same, whatever the size's relation to the chunks.
TEST_F(FileUtilTest, FileCrcOfLargeFiles) {
  const std::size_t chunk = 8u << 20;
  std::string data((4 * chunk) + (3u << 20) + 12345, '\0');
  std::uint32_t x = 99;
  for (char& ch : data) {
    x = x * 1103515245u + 12345u;
    ch = char(x >> 23);
  }
  for (std::size_t size : {4 * chunk, 4 * chunk - 1, 4 * chunk + 1,
                           4 * chunk + 256 * 1024, data.size()}) {
    Write("LARGE", data.substr(0, size));
    std::uint32_t crc = 0;
    ASSERT_EQ(FileCrc32(Dos("LARGE"), crc), 0) << size;
    EXPECT_EQ(crc, CrcUpdate(0, data.data(), size)) << size;
  }
}

// Where no helper thread can be started, the calling thread reads the
// whole large file itself and gets the same CRC.
TEST_F(FileUtilTest, FileCrcOfALargeFileWithoutThreads) {
  const std::size_t size = (4u << 23) + 777;  // four chunks and a bit
  std::string data(size, '\0');
  std::uint32_t x = 5;
  for (char& ch : data) {
    x = x * 1103515245u + 12345u;
    ch = char(x >> 23);
  }
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  Write("LARGE", data);
  ASSERT_EQ(chmod(Host("LARGE").c_str(), 0644), 0);
  const std::uint32_t want = CrcUpdate(0, data.data(), data.size());
  EXPECT_TRUE(AsOrdinaryUser([this, want] {
    // No process or thread more for this user (root is not bound by it).
    rlimit old;
    CHECK_EQ_OR_FAIL(getrlimit(RLIMIT_NPROC, &old), 0);
    rlimit none{0, old.rlim_max};
    CHECK_EQ_OR_FAIL(setrlimit(RLIMIT_NPROC, &none), 0);
    bool thread_refused = false;
    try {
      std::thread t([] {});
      t.join();
    } catch (const std::system_error&) {
      thread_refused = true;
    }
    std::uint32_t crc = 0;
    int rc = FileCrc32(Dos("LARGE"), crc);
    setrlimit(RLIMIT_NPROC, &old);
    CHECK_EQ_OR_FAIL(thread_refused, true);
    CHECK_EQ_OR_FAIL(rc, 0);
    CHECK_EQ_OR_FAIL(crc, want);
    return true;
  }));
}

TEST_F(FileUtilTest, MakeDirResults) {
  EXPECT_EQ(MakeDir(Dos("NEWDIR")), 0);
  EXPECT_EQ(MakeDir(Dos("NEWDIR")), -1);
  EXPECT_EQ(MakeDir(Dos("NO\\PARENT")), -1);
  EXPECT_EQ(MakeDir(""), -1);
  Write("FILE", "x");
  EXPECT_EQ(MakeDir(Dos("FILE")), -1);
}

TEST_F(FileUtilTest, MakeDirNeverTakesADirectoryOfAnotherCase) {
  // A user's own "morv.tmp" is not the scratch directory: the scratch
  // directory is made beside it, and removing it leaves the user's alone.
  ASSERT_EQ(mkdir(Host("morv.tmp").c_str(), 0755), 0);
  Write("morv.tmp/MINE.TXT", "mine");
  EXPECT_EQ(MakeDir(Dos("MORV.TMP")), 0);
  struct stat st;
  ASSERT_EQ(stat(Host("MORV.TMP").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(DeleteTree(Dos("MORV.TMP")), 0);
  EXPECT_NE(stat(Host("MORV.TMP").c_str(), &st), 0);
  EXPECT_EQ(stat(Host("morv.tmp/MINE.TXT").c_str(), &st), 0);
  EXPECT_EQ(MakeDir(Dos("SUB\\")), 0);  // a trailing separator is no name
  EXPECT_EQ(MakeDir(Dos("sub\\INNER")), 0);  // parents still resolve
  EXPECT_EQ(stat(Host("SUB/INNER").c_str(), &st), 0);
}

TEST_F(FileUtilTest, DeleteTreeRemovesEverythingButFollowsNoLink) {
  // Outside the tree: a directory with a file, reached by a link inside.
  ASSERT_EQ(mkdir(Host("OUTSIDE").c_str(), 0755), 0);
  Write("OUTSIDE/KEEP.TXT", "keep");
  Write("OUTSIDE/RO.TXT", "keep too");
  chmod(Host("OUTSIDE/RO.TXT").c_str(), 0444);
  ASSERT_EQ(mkdir(Host("MORV.TMP").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("MORV.TMP/LEVEL1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("MORV.TMP/LEVEL1/LEVEL2").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Host("MORV.TMP/.hiddendir").c_str(), 0755), 0);
  Write("MORV.TMP/PLAIN.ZIP", "p");
  Write("MORV.TMP/RO.ZIP", "r");
  Write("MORV.TMP/.hidden", "h");
  Write("MORV.TMP/LEVEL1/RO1.TXT", "r1");
  Write("MORV.TMP/LEVEL1/LEVEL2/RO2.TXT", "r2");
  Write("MORV.TMP/LEVEL1/LEVEL2/.h2", "h2");
  Write("MORV.TMP/.hiddendir/x", "x");
  for (const char* ro : {"MORV.TMP/RO.ZIP", "MORV.TMP/LEVEL1/RO1.TXT",
                         "MORV.TMP/LEVEL1/LEVEL2/RO2.TXT"})
    chmod(Host(ro).c_str(), 0444);
  ASSERT_EQ(symlink(Host("OUTSIDE").c_str(), Host("MORV.TMP/LEVEL1/OUT").c_str()), 0);
  ASSERT_EQ(symlink(Host("OUTSIDE/KEEP.TXT").c_str(), Host("MORV.TMP/FLINK").c_str()), 0);
  ASSERT_EQ(symlink("LOOP", Host("MORV.TMP/LOOP").c_str()), 0);
  ASSERT_EQ(mkfifo(Host("MORV.TMP/LEVEL1/FIFO").c_str(), 0644), 0);
  // A read-only directory and one without any permission.
  chmod(Host("MORV.TMP/LEVEL1/LEVEL2").c_str(), 0555);
  ASSERT_EQ(mkdir(Host("MORV.TMP/SHUT").c_str(), 0755), 0);
  Write("MORV.TMP/SHUT/IN.TXT", "in");
  chmod(Host("MORV.TMP/SHUT").c_str(), 0);
  char before[4096];
  ASSERT_NE(getcwd(before, sizeof before), nullptr);

  EXPECT_EQ(DeleteTree(Dos("MORV.TMP")), 0);

  char after[4096];
  ASSERT_NE(getcwd(after, sizeof after), nullptr);
  EXPECT_STREQ(before, after);
  EXPECT_FALSE(Exists("MORV.TMP"));
  EXPECT_EQ(Read("OUTSIDE/KEEP.TXT"), "keep");
  EXPECT_EQ(Read("OUTSIDE/RO.TXT"), "keep too");
  struct stat st;
  ASSERT_EQ(stat(Host("OUTSIDE/RO.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);  // the target's marks are untouched
}

TEST_F(FileUtilTest, DeleteTreeResults) {
  EXPECT_EQ(DeleteTree(""), -1);
  EXPECT_EQ(DeleteTree(Dos("MISSING")), 256 + kErrPathNotFound);
  EXPECT_EQ(DeleteTree(Dos("NODIR\\MISSING")), 256 + kErrPathNotFound);
  Write("FILE", "x");
  EXPECT_NE(DeleteTree(Dos("FILE")), 0);
  EXPECT_TRUE(Exists("FILE"));
  // A link to a directory is not a tree to delete: neither it nor its
  // target goes.
  ASSERT_EQ(mkdir(Host("TARGET").c_str(), 0755), 0);
  Write("TARGET/A", "a");
  ASSERT_EQ(symlink("TARGET", Host("LINKDIR").c_str()), 0);
  EXPECT_NE(DeleteTree(Dos("LINKDIR")), 0);
  EXPECT_EQ(Read("TARGET/A"), "a");
  // Paths longer than DOS's 64 characters work here; so does a trailing
  // separator and a different letter case.
  std::string deep = "D" + std::string(70, 'x');
  ASSERT_EQ(MakeDir(Dos(deep)), 0);
  ASSERT_EQ(MakeDir(Dos(deep + "\\" + std::string(200, 'y'))), 0);
  ASSERT_GT(Dos(deep).size(), 65u);
  EXPECT_EQ(DeleteTree(Dos(deep) + "\\"), 0);
  EXPECT_FALSE(Exists(deep));
  ASSERT_EQ(MakeDir(Dos("Scratch")), 0);
  EXPECT_EQ(DeleteTree(Dos("SCRATCH")), 0);
  EXPECT_FALSE(Exists("Scratch"));
  EXPECT_EQ(DeleteTree("C:\\"), -1);
}

TEST_F(FileUtilTest, DeleteTreeAsOrdinaryUser) {
  ASSERT_NO_FATAL_FAILURE(OpenToOrdinaryUser("U", 0777));
  EXPECT_TRUE(AsOrdinaryUser([this] {
    // The owner's own unreadable and read-only directories are opened up
    // and emptied.
    CHECK_EQ_OR_FAIL(mkdir(Host("U/T").c_str(), 0755), 0);
    CHECK_EQ_OR_FAIL(mkdir(Host("U/T/SHUT").c_str(), 0755), 0);
    CHECK_EQ_OR_FAIL(mkdir(Host("U/T/RO").c_str(), 0755), 0);
    std::ofstream(Host("U/T/SHUT/IN.TXT")) << "in";
    std::ofstream(Host("U/T/RO/IN.TXT")) << "in";
    CHECK_EQ_OR_FAIL(chmod(Host("U/T/RO/IN.TXT").c_str(), 0), 0);
    CHECK_EQ_OR_FAIL(chmod(Host("U/T/SHUT").c_str(), 0), 0);
    CHECK_EQ_OR_FAIL(chmod(Host("U/T/RO").c_str(), 0555), 0);
    CHECK_EQ_OR_FAIL(DeleteTree(Dos("U\\T")), 0);
    CHECK_EQ_OR_FAIL(access(Host("U/T").c_str(), F_OK), -1);
    // A directory that can be emptied but not removed from its read-only
    // parent: the first failing step's code, the directory stays.
    CHECK_EQ_OR_FAIL(mkdir(Host("U/P").c_str(), 0755), 0);
    CHECK_EQ_OR_FAIL(mkdir(Host("U/P/SUB").c_str(), 0755), 0);
    std::ofstream(Host("U/P/SUB/A")) << "a";
    CHECK_EQ_OR_FAIL(chmod(Host("U/P").c_str(), 0555), 0);
    CHECK_EQ_OR_FAIL(DeleteTree(Dos("U\\P\\SUB")), 256 + kErrAccessDenied);
    CHECK_EQ_OR_FAIL(access(Host("U/P/SUB").c_str(), F_OK), 0);
    return true;
  }));
}

}  // namespace
}  // namespace morv
