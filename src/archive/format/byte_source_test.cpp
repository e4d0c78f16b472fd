#include "archive/format/byte_source.h"

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dos/fileutil/test_faults.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

class FileSourceTest : public testdir::TempDirTest {
 protected:
  // A file of n pseudo-random bytes, open for reading in file_.
  std::string Make(std::size_t n) {
    std::mt19937 rnd(7);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(rnd());
    Write("a.bin", bytes);
    EXPECT_EQ(DosOpen(Dos("a.bin"), kAccessRead, kShareDenyNone, file_), 0);
    return bytes;
  }
  DosFile file_;
};

// Whatever the mix of short and long reads, inside, across and beyond the
// window, each read gives exactly the file's bytes at its place.
TEST_F(FileSourceTest, ReadsGiveTheFilesBytes) {
  const std::size_t size = 3 * FileSource::kWindow + 123;
  const std::string bytes = Make(size);
  FileSource source(file_, size, "a.bin");
  struct Read {
    std::uint64_t pos;
    std::size_t n;
  };
  const std::vector<Read> reads = {
      {0, 10},
      {10, 20},
      {5, 3},                        // back inside the window
      {FileSource::kWindow - 4, 8},  // across the window's end
      {100, FileSource::kWindow},    // long: straight from the file
      {2 * FileSource::kWindow, 1},  // far ahead
      {size - 5, 50},                // cut at the end
      {size, 4},                     // at the end
      {size + 9, 4},                 // beyond it
      {7, 0},                        // nothing asked
  };
  for (const Read& r : reads) {
    std::vector<char> buf(r.n + 1, '\x55');
    std::size_t got = 99;
    ASSERT_TRUE(source.ReadAt(r.pos, buf.data(), r.n, &got).ok());
    const std::size_t expect = r.pos >= size ? 0 : std::min<std::size_t>(r.n, size - r.pos);
    ASSERT_EQ(got, expect) << "at " << r.pos;
    if (expect != 0) {
      EXPECT_EQ(std::string(buf.data(), got), bytes.substr(r.pos, got));
    }
  }
}

// A reader taking a few bytes at a time through the whole file costs one
// read of the file a window, not one a call.
TEST_F(FileSourceTest, ShortReadsShareOneReadAWindow) {
  const std::size_t size = 4 * FileSource::kWindow;
  const std::string bytes = Make(size);
  FileSource source(file_, size, "a.bin");
  testfault::fault = testfault::Fault{.pass = INT_MAX};
  ScopedSyscallOverride<decltype(SyscallTable::pread)> counted(&SyscallTable::pread,
                                                               testfault::FakePread);
  std::string seen;
  char buf[7];
  for (std::uint64_t pos = 0; pos < size; pos += sizeof buf) {
    std::size_t got = 0;
    ASSERT_TRUE(source.ReadAt(pos, buf, sizeof buf, &got).ok());
    seen.append(buf, got);
  }
  EXPECT_EQ(seen, bytes);
  EXPECT_LE(testfault::fault.calls, 5);
}

// A failed read is the source's error, named, and the next read tries the
// file again rather than serving stale bytes.
TEST_F(FileSourceTest, ReadErrorIsReportedAndNotCached) {
  const std::string bytes = Make(1000);
  FileSource source(file_, 1000, "a.bin");
  char buf[16];
  std::size_t got = 0;
  {
    testfault::fault = testfault::Fault{.err = EIO};
    ScopedSyscallOverride<decltype(SyscallTable::pread)> failing(&SyscallTable::pread,
                                                                 testfault::FakePread);
    const Status s = source.ReadAt(0, buf, sizeof buf, &got);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.ToString().find("a.bin"), std::string::npos);
  }
  ASSERT_TRUE(source.ReadAt(0, buf, sizeof buf, &got).ok());
  EXPECT_EQ(std::string(buf, got), bytes.substr(0, sizeof buf));
}

}  // namespace
}  // namespace morv
