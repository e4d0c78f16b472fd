#include "driver/listed_count.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "dos/fileutil/host_path.h"
#include "dos/fileutil/test_tempdir.h"
#include "driver/run_progress.h"

namespace morv {
namespace {

class ListedCountTest : public testdir::TempDirTest {};

// The count made on its own thread is the count made on the caller's; one
// never taken is stopped and joined when it goes away.
TEST_F(ListedCountTest, GivesTheCountOfTheCallersThread) {
  for (const char* dir : {"ONE", "TWO", "TWO/SUB"}) ASSERT_EQ(mkdir(Host(dir).c_str(), 0755), 0);
  for (const char* file : {"ONE/A.ZIP", "TWO/B.TXT", "TWO/C.TXT", "TWO/SUB/D.ZIP"}) Write(file);
  const std::string list = Host("DIRS.LST");
  std::ofstream(list, std::ios::binary) << DosPathFromHost(Host("ONE")) << "\r\n"
                                        << DosPathFromHost(Host("TWO")) << "\r\n";
  const std::string dos_list = DosPathFromHost(list);
  for (const bool recursive : {false, true}) {
    int want_dirs = 0, dirs = 0;
    std::int64_t want_files = 0, files = 0;
    CountListedFiles(dos_list, recursive, want_dirs, want_files);
    EXPECT_EQ(want_files, recursive ? 4 : 3) << recursive;
    ListedCount count;
    count.Start(dos_list, recursive);
    count.Take(dos_list, recursive, dirs, files);
    EXPECT_EQ(dirs, want_dirs) << recursive;
    EXPECT_EQ(files, want_files) << recursive;
    ListedCount unstarted;
    unstarted.Take(dos_list, recursive, dirs, files);
    EXPECT_EQ(dirs, want_dirs) << recursive;
    EXPECT_EQ(files, want_files) << recursive;
  }
  ListedCount abandoned;
  abandoned.Start(dos_list, true);
}

}  // namespace
}  // namespace morv
