#include "driver/count_ahead.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "dos/fileutil/host_path.h"
#include "dos/fileutil/test_tempdir.h"
#include "driver/run_progress.h"

namespace morv {
namespace {

class CountAheadTest : public testdir::TempDirTest {};

// The count made on its own thread is the count made on the caller's; one
// never taken is stopped and joined when it goes away.
TEST_F(CountAheadTest, GivesTheCountOfTheCallersThread) {
  for (const char* dir : {"ONE", "TWO", "TWO/SUB"}) ASSERT_EQ(mkdir(Host(dir).c_str(), 0755), 0);
  for (const char* file : {"ONE/A.ZIP", "TWO/B.TXT", "TWO/C.TXT", "TWO/SUB/D.ZIP"}) Write(file);
  const std::string list = Host("DIRS.LST");
  std::ofstream(list, std::ios::binary) << DosPathFromHost(Host("ONE")) << "\r\n"
                                        << DosPathFromHost(Host("TWO")) << "\r\n";
  const std::string dos_list = DosPathFromHost(list);
  for (const bool recursive : {false, true}) {
    ListedCount want;
    ASSERT_TRUE(CountListedFiles(dos_list, recursive, &want).ok());
    EXPECT_EQ(want.files, recursive ? 4 : 3) << recursive;
    CountAhead count;
    count.Start(dos_list, recursive);
    const ListedCount got = count.Take(dos_list, recursive);
    EXPECT_EQ(got.directories, want.directories) << recursive;
    EXPECT_EQ(got.files, want.files) << recursive;
    CountAhead unstarted;
    const ListedCount here = unstarted.Take(dos_list, recursive);
    EXPECT_EQ(here.directories, want.directories) << recursive;
    EXPECT_EQ(here.files, want.files) << recursive;
  }
  // A list that cannot be read counts nothing, on either thread.
  CountAhead missing;
  missing.Start(DosPathFromHost(Host("MISSING.LST")), false);
  const ListedCount none = missing.Take(DosPathFromHost(Host("MISSING.LST")), false);
  EXPECT_EQ(none.directories, -1);
  EXPECT_EQ(none.files, -1);
  CountAhead abandoned;
  abandoned.Start(dos_list, true);
}

}  // namespace
}  // namespace morv
