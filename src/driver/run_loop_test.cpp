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

}  // namespace
}  // namespace morv
