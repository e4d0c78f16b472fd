/*
 * Checks how a text file is split into lines by writing small files, opening them with DosOpen and
 * draining a TextReader until TextAtEnd is true. Each table row pairs the raw bytes with the lines
 * expected from them.
 */
#include "dos/fileutil/text_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testdir::AsOrdinaryUser;

// A fresh directory per test, removed afterwards.
class FileUtilTest : public testdir::TempDirTest {};

TEST_F(FileUtilTest, TextLines) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // Literals are split after an escape where a hex digit would follow: "\xBF" then "b", since
  // \xBFb would be read as one escape. A ^Z right after a line end adds no empty line, so
  // "a\r\n\x1A" gives just "a".
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\ntwo", {"one", "two"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\nb\x1A"
       "ignored\n",
       {"a", "b"}},
      {"a\r\n\x1A", {"a"}},
      {"\x1A", {}},
      {"\xEF\xBB\xBFone\r\ntwo", {"one", "two"}},  // byte order mark
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB", {"\xEF\xBB"}},  // not a whole mark
      {"a\r\n\xEF\xBB\xBF"
       "b",
       {"a",
        "\xEF\xBB\xBF"
        "b"}},  // only in front
      {std::string(10000, 'x') + "\r\n" + "y", {std::string(10000, 'x'), "y"}},
  };
  for (const Case& c : cases) {
    Write("T.TXT", c.text);
    DosFile f;
    ASSERT_EQ(DosOpen(Dos("T.TXT"), kAccessRead, kSharePlain, f), 0);
    // A new reader for each file, because buffer, pos, eof and started carry state from one read
    // to the next.
    TextReader r;
    r.file = &f;
    std::vector<std::string> got;
    std::string line;
    // TextAtEnd and ReadTextLine must agree: while the first is false, the second has to return 0,
    // even for an empty line.
    while (!TextAtEnd(r)) {
      ASSERT_EQ(ReadTextLine(r, line), 0);
      got.push_back(line);
    }
    EXPECT_EQ(ReadTextLine(r, line), kErrNoMoreFiles);
    // The message shows at most 20 bytes, which keeps a failure of the 10000-character row
    // readable.
    EXPECT_EQ(got, c.lines) << c.text.substr(0, 20);
    DosClose(f);
  }
}

}  // namespace
}  // namespace morv
