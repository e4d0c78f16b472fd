#include "driver/run_loop.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(DirectoryFromLine, EndsInOneBackslash) {
  struct Case {
    const char* line;
    const char* dir;
  } cases[] = {
      {"C:\\FILES", "C:\\FILES\\"},
      {"C:\\FILES\\", "C:\\FILES\\"},
      {"C:\\FILES   ", "C:\\FILES\\"},
      {"C:\\FILES\\  ", "C:\\FILES\\"},
      {"", "\\"},
      {"   ", "\\"},
      {"  c:\\Files", "  c:\\Files\\"},
      {"/srv/files", "\\srv\\files\\"},
      {"/srv/files/", "\\srv\\files\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryFromLine(c.line), c.dir) << c.line;
}

TEST(ExtensionOf, LastFourOfTheTrimmedName) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"A.ZIP       ", ".ZIP"},
      {"README      ", "ADME"},
      {"GAME.EXE    ", ".EXE"},
      {"a.zip       ", ".zip"},
      {"ABC         ", "ABC"},
      {"LONGNAME.TXT", ".TXT"},
      {"            ", ""},
      // Whole host names: the extension is that of the real name, never of
      // its first 12 bytes.
      {"my game collection.zip", ".zip"},
      {"Setup Program 2.Exe", ".Exe"},
      {"GAME.ZIP ", ".ZIP"},
      {"a long archive.zip.txt", ".txt"},
      {"photograph.jpeg", "jpeg"},
      {"A.ZIP", ".ZIP"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionOf(c.name), c.ext) << c.name;
}

TEST(ReadAheadWorkers, ADigitFromTheSettingElseTheDefault) {
  struct Case {
    const char* setting;
    int workers;
  } cases[] = {
      {nullptr, kReadAheadWorkers},
      {"0", 0},
      {"1", 1},
      {"8", 8},
      {"9", kReadAheadWorkers},
      {"", kReadAheadWorkers},
      {"12", kReadAheadWorkers},
      {"-1", kReadAheadWorkers},
      {"on", kReadAheadWorkers},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadAheadWorkers(c.setting), c.workers) << (c.setting ? c.setting : "unset");
}

TEST(UnstorableNameLine, NamesThePathAndTheCharacter) {
  EXPECT_EQ(UnstorableNameLine("C:\\FILES\\a\\b.zip"),
            "*** Name cannot be stored: C:\\FILES\\a\\b.zip holds \"\\\"");
}

TEST(DirectoryUnreadable, OnlyAListingThatFailed) {
  struct Case {
    int result;
    bool unreadable;
  } cases[] = {
      {0, false},
      {kErrFileNotFound, false},  // no ordinary file matched
      {kErrPathNotFound, false},  // no such directory, or a file
      {kErrNoMoreFiles, false},
      {kErrAccessDenied, true},
      {kErrNotReady, true},
      {kErrNoHandles, true},
  };
  for (const Case& c : cases) EXPECT_EQ(DirectoryUnreadable(c.result), c.unreadable) << c.result;
}

}  // namespace
}  // namespace morv
