#include "dos/fileutil/file_view.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/syscalls.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

class FileViewTest : public testdir::TempDirTest {};

std::string Seen(const FileView& v, std::size_t pos, std::size_t n) {
  return {reinterpret_cast<const char*>(v.data()) + pos, n};
}

// The view shows the writes made through a handle after it was mapped,
// those that grow the file within the reserve too, without being mapped
// again.
TEST_F(FileViewTest, ShowsWritesAndGrowthWithinTheReserve) {
  Write("f", "0123456789");
  DosFile f;
  ASSERT_EQ(DosOpen(Dos("f"), kAccessReadWrite, kSharePlain, f), 0);
  FileView v;
  ASSERT_EQ(v.Map(f, 1 << 20), 0);
  ASSERT_NE(v.data(), nullptr);
  EXPECT_EQ(v.reserved(), 1u << 20);
  EXPECT_EQ(Seen(v, 0, 10), "0123456789");
  ASSERT_EQ(DosWriteAt(f, 3, "abc", 3), 0);
  EXPECT_EQ(Seen(v, 0, 10), "012abc6789");
  // Beyond the first page: the file grows into pages the view had no file
  // behind when it was made.
  const std::string tail(5000, 'z');
  ASSERT_EQ(DosWriteAt(f, 9000, tail.data(), tail.size()), 0);
  EXPECT_EQ(Seen(v, 9000, tail.size()), tail);
  EXPECT_EQ(Seen(v, 10, 2), std::string(2, '\0'));
  // The mapping stays when the handle goes.
  DosClose(f);
  EXPECT_EQ(Seen(v, 0, 4), "012a");
  FileView moved = std::move(v);
  EXPECT_EQ(v.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_EQ(Seen(moved, 6, 4), "6789");
  moved.Unmap();
  EXPECT_EQ(moved.data(), nullptr);
  EXPECT_EQ(moved.reserved(), 0u);
}

void* FailingMmap(void*, std::size_t, int, int, int, off_t) {
  errno = ENOMEM;
  return MAP_FAILED;
}

TEST_F(FileViewTest, AFailedMappingLeavesTheViewEmptyWithTheCode) {
  Write("f", "0123456789");
  DosFile f;
  ASSERT_EQ(DosOpen(Dos("f"), kAccessRead, kSharePlain, f), 0);
  FileView v;
  ASSERT_EQ(v.Map(f, 4096), 0);
  {
    const ScopedSyscallOverride<void* (*)(void*, std::size_t, int, int, int, off_t)> fail(
        &SyscallTable::mmap, FailingMmap);
    EXPECT_NE(v.Map(f, 4096), 0);
  }
  EXPECT_EQ(v.data(), nullptr);
  EXPECT_EQ(v.Map(f, 0), kErrBadArgument);
  DosFile closed;
  EXPECT_NE(v.Map(closed, 4096), 0);
  EXPECT_EQ(v.data(), nullptr);
}

}  // namespace
}  // namespace morv
