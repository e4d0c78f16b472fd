#include "driver/run_loop.h"

#include <gtest/gtest.h>

namespace morv {
namespace {

TEST(DirectoryFromLine, EndsInOneBackslash) {
  struct Case { const char* line; const char* dir; } cases[] = {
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
  struct Case { const char* buffer; const char* ext; } cases[] = {
      {"A.ZIP       ", ".ZIP"},
      {"README      ", "ADME"},
      {"GAME.EXE    ", ".EXE"},
      {"a.zip       ", ".zip"},
      {"ABC         ", "ABC"},
      {"LONGNAME.TXT", ".TXT"},
      {"            ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionOf(c.buffer), c.ext) << c.buffer;
}

TEST(DirectoryUnreadable, OnlyAListingThatFailed) {
  struct Case { int result; bool unreadable; } cases[] = {
      {0, false},
      {kErrFileNotFound, false},   // no ordinary file matched
      {kErrPathNotFound, false},   // no such directory, or a file
      {kErrNoMoreFiles, false},
      {kErrAccessDenied, true},
      {kErrNotReady, true},
      {kErrNoHandles, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DirectoryUnreadable(c.result), c.unreadable) << c.result;
}

}  // namespace
}  // namespace morv
