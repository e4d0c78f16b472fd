#include "dos/fileutil/file_crc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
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

#include "dos/fileutil/aligned_buffer.h"
#include "dos/fileutil/fileutil.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv {
namespace {

using testdir::AsOrdinaryUser;

// A fresh directory per test, removed afterwards.
class FileUtilTest : public testdir::TempDirTest {};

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

// A block lent for the reads is read through (it holds the file's bytes
// afterwards) and gives the CRC a block of the call's own gives; a block
// of another size is left alone.
TEST_F(FileUtilTest, OpenFileCrcThroughALentBlock) {
  std::string data(kFileCrcBlock + 777, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + 1);
  Write("FILE", data);
  DosFile f;
  ASSERT_EQ(DosOpen(Dos("FILE"), kAccessRead, kShareDenyNone, f), 0);
  std::uint32_t own = 0, lent = 0, other = 0;
  ASSERT_EQ(OpenFileCrc32(f, own), 0);
  AlignedBuffer block(kFileCrcBlock);
  std::fill_n(block.data(), block.size(), 0);
  ASSERT_EQ(OpenFileCrc32(f, lent, nullptr, &block), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data()), 777), data.substr(kFileCrcBlock));
  AlignedBuffer small(4096);
  std::fill_n(small.data(), small.size(), 0);
  ASSERT_EQ(OpenFileCrc32(f, other, nullptr, &small), 0);
  EXPECT_EQ(small.data()[0], 0);
  EXPECT_EQ(lent, own);
  EXPECT_EQ(other, own);
  EXPECT_EQ(own, CrcUpdate(0, data.data(), data.size()));
  DosClose(f);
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
  for (std::size_t size :
       {4 * chunk, 4 * chunk - 1, 4 * chunk + 1, 4 * chunk + 256 * 1024, data.size()}) {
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

// The hook is asked on the calling thread once the file is open and then
// between blocks; false stops the CRC, small or large, with kCrcStopped.
TEST_F(FileUtilTest, FileCrcHookStopsTheRead) {
  Write("SMALL", "a small file");
  std::uint32_t crc = 0;
  int asked = 0;
  const std::thread::id caller = std::this_thread::get_id();
  bool other_thread = false;
  auto count = [&] {
    ++asked;
    other_thread |= std::this_thread::get_id() != caller;
    return true;
  };
  ASSERT_EQ(FileCrc32(Dos("SMALL"), crc, count), 0);
  EXPECT_EQ(crc, CrcUpdate(0, "a small file", 12));
  EXPECT_GE(asked, 1);
  EXPECT_EQ(FileCrc32(Dos("SMALL"), crc, [] { return false; }), kCrcStopped);
  EXPECT_EQ(crc, 0u);
  EXPECT_EQ(FileCrc32(Dos("MISSING"), crc, [] { return false; }), kErrFileNotFound);

  // Large enough for the helper threads: 6 chunks of 8 MiB and a bit.
  const std::size_t size = (6u << 23) + 99;
  Write("LARGE", std::string(size, 'x'));
  asked = 0;
  ASSERT_EQ(FileCrc32(Dos("LARGE"), crc, count), 0);
  EXPECT_FALSE(other_thread);
  // At least one question per 256 KiB block the calling thread read: it
  // reads one 8 MiB chunk at the least (how many more depends on how fast
  // the helpers take theirs, which a loaded machine decides).
  EXPECT_GE(asked, 32);
  for (int stop_at : {1, 2, 16, 32}) {
    asked = 0;
    EXPECT_EQ(FileCrc32(Dos("LARGE"), crc, [&] { return ++asked < stop_at; }), kCrcStopped)
        << stop_at;
    EXPECT_EQ(asked, stop_at);  // not asked again once it said stop
  }
}

}  // namespace
}  // namespace morv
