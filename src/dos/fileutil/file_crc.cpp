// The CRC-32 of a whole file, read in page-aligned blocks; large files in
// chunks by two threads at once, the chunk CRCs joined in file order.
#include "dos/fileutil/file_crc.h"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include "dos/base/coding.h"
#include "dos/fileutil/aligned_buffer.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/errors.h"
#include "dos/fileutil/file_io.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

// Reads go through a 256 KiB page-aligned block (reads into buffers
// aligned to less run several times slower), small enough to be still in
// the processor's cache when the CRC reads it.
constexpr std::size_t kCrcBlock = 256 * 1024;
// When memory is short, small blocks of 1,024 bytes still do.
constexpr std::size_t kCrcSmallBlock = 1024;
// Large files are cut into chunks that several threads read and sum at
// once; the chunk CRCs are then joined in the file's order. The threads
// take the chunks in turn, so the reads stay close to one another and
// advance through the file together.
constexpr std::uint64_t kCrcChunk = 8u << 20;
constexpr std::uint64_t kParallelFrom = 4 * kCrcChunk;  // smaller: one thread
constexpr int kCrcThreads = 2;  // this one and the helpers

struct CrcChunks {
  DosFile* file = nullptr;
  std::size_t block = kCrcBlock;  // bytes per read
  std::uint64_t count = 0;
  std::atomic<std::uint64_t> next{0};
  // Each slot is written by the one thread that took the chunk and read
  // only after every thread has been joined.
  std::vector<std::uint32_t> crc;
  std::vector<std::int64_t> length;  // bytes summed, or -(DOS code)
};

// Sums chunk i block by block into buf: the bytes summed, or -(DOS code).
std::int64_t SumChunk(CrcChunks& c, std::uint64_t i, std::uint8_t* buf,
                      std::uint32_t& state) {
  state = 0;
  std::int64_t done = 0;
  while (std::uint64_t(done) < kCrcChunk) {
    std::size_t got = 0;
    if (int rc = DosReadAt(*c.file, i * kCrcChunk + std::uint64_t(done), buf, c.block, got);
        rc != 0)
      return -rc;
    state = CrcUpdate(state, buf, got);
    done += std::int64_t(got);
    if (got < c.block) break;
  }
  return done;
}

// Takes chunks until none is left.
void SumChunks(CrcChunks& c, std::uint8_t* buf) {
  for (;;) {
    std::uint64_t i = c.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= c.count) return;
    c.length[i] = SumChunk(c, i, buf, c.crc[i]);
  }
}

// Starts the helper threads, which take no signals: they stay with the
// program's own thread. The number started (0 when none could be had).
int StartHelpers(CrcChunks& c, AlignedBuffer (&bufs)[kCrcThreads],
                 std::thread (&helpers)[kCrcThreads]) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int started = 0;
  for (int j = 1; j < kCrcThreads; ++j) {
    bufs[j] = AlignedBuffer(kCrcBlock);
    if (bufs[j].empty()) break;
    try {
      helpers[j] = std::thread(SumChunks, std::ref(c), bufs[j].data());
    } catch (...) {
      break;
    }
    ++started;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// The chunks of a large file in parallel: OK with the CRC of the whole
// chunks and the bytes they covered (the caller goes on from there), or the
// error of a read. covered is 0 when no helper thread could be had: the
// caller then reads the whole file itself.
Status ParallelCrc(DosFile& file, std::uint64_t length, std::uint8_t* buf,
                   std::uint32_t& state, std::uint64_t& covered) {
  covered = 0;
  CrcChunks c;
  c.file = &file;
  c.count = length / kCrcChunk;
  c.crc.assign(c.count, 0);
  c.length.assign(c.count, 0);
  AlignedBuffer bufs[kCrcThreads];
  std::thread helpers[kCrcThreads];
  const int started = StartHelpers(c, bufs, helpers);
  if (started == 0) return Status::OK();
  SumChunks(c, buf);
  for (int j = 1; j <= started; ++j) helpers[j].join();
  for (std::uint64_t i = 0; i < c.count; ++i) {
    if (c.length[i] < 0) return DosStatus(int(-c.length[i]));
    state = CrcCombine(state, c.crc[i], std::uint64_t(c.length[i]));
    covered += std::uint64_t(c.length[i]);
    if (std::uint64_t(c.length[i]) < kCrcChunk) break;  // the file shrank
  }
  return Status::OK();
}

// The CRC of the open file from pos to its end as it is now.
Status SumRest(DosFile& file, AlignedBuffer& buf, std::uint32_t& state,
               std::uint64_t& pos) {
  for (;;) {
    std::size_t got = 0;
    if (int rc = DosReadAt(file, pos, buf.data(), buf.size(), got); rc != 0)
      return DosStatus(rc);
    if (got == 0) return Status::OK();
    state = CrcUpdate(state, buf.data(), got);
    pos += got;
  }
}

}  // namespace

int FileCrc32(std::string_view path, std::uint32_t& crc) {
  crc = 0;
  if (path.empty()) return kErrFileNotFound;
  DosFile f;
  if (int rc = DosOpen(path, kAccessRead, kShareDenyNone, f); rc != 0) return rc;
#ifdef POSIX_FADV_SEQUENTIAL
  Sys().posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  AlignedBuffer buf(kCrcBlock);
  if (buf.empty()) buf = AlignedBuffer(kCrcSmallBlock);
  if (buf.empty()) return kErrNoMemory;
  std::uint64_t length = 0;
  DosLength(f, length);
  std::uint32_t state = 0;
  std::uint64_t pos = 0;
  Status s;
  if (length >= kParallelFrom && buf.size() == kCrcBlock)
    s = ParallelCrc(f, length, buf.data(), state, pos);
  if (s.ok()) s = SumRest(f, buf, state, pos);
  DosClose(f);
  if (!s.ok()) return DosCode(s);
  if (pos == 0) return kErrNoMoreFiles;
  crc = state;
  return 0;
}

std::string FileCrc(std::string_view path) {
  std::uint32_t crc;
  if (FileCrc32(path, crc) != 0) return std::string();
  std::string out(4, '\0');
  EncodeFixed32(out.data(), crc);
  return out;
}

}  // namespace morv
