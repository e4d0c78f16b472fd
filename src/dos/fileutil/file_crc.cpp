// The CRC-32 of a whole file, read in page-aligned blocks; large files in
// chunks by two threads at once, the chunk CRCs joined in file order.
#include "dos/fileutil/file_crc.h"

#include <fcntl.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "dos/base/coding.h"
#include "dos/fileutil/aligned_buffer.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/errors.h"
#include "dos/fileutil/file_io.h"
#include "dos/fileutil/read_ahead.h"
#include "dos/fileutil/syscalls.h"

namespace morv {
namespace {

// Reads go through a 256 KiB page-aligned block (reads into buffers
// aligned to less run several times slower), small enough to be still in
// the processor's cache when the CRC reads it.
constexpr std::size_t kCrcBlock = kFileCrcBlock;
// When memory is short, small blocks of 1,024 bytes still do.
constexpr std::size_t kCrcSmallBlock = 1024;
// Large files are cut into chunks that several threads read and sum at
// once; the chunk CRCs are then joined in the file's order. The threads
// take the chunks in turn, so the reads stay close to one another and
// advance through the file together.
constexpr std::uint64_t kCrcChunk = 8u << 20;
constexpr std::uint64_t kParallelFrom = 4 * kCrcChunk;  // smaller: one thread
constexpr int kCrcThreads = 2;                          // this one and the helpers
// How often the caller's thread asks the hook while it waits for helpers.
constexpr std::chrono::milliseconds kHelperWaitStep{20};

// The hook's answer; no hook always goes on.
bool GoOn(const CrcGoOn& go_on) { return !go_on || go_on(); }

struct CrcChunks {
  DosFile* file = nullptr;
  std::size_t block = kCrcBlock;  // bytes per read
  std::uint64_t count = 0;
  std::atomic<std::uint64_t> next{0};
  const CrcGoOn* go_on = nullptr;  // asked by the caller's thread only
  std::atomic<bool> stop{false};   // the hook said stop: every thread ends
  std::mutex mutex;                // with ended: the helpers that are done
  std::condition_variable ended_cv;
  int helpers_ended = 0;
  // Each slot is written by the one thread that took the chunk and read
  // only after every thread has been joined.
  std::vector<std::uint32_t> crc;
  std::vector<std::int64_t> length;  // bytes summed, or -(DOS code)
};

// True when the CRC is to stop; the caller's thread asks the hook.
bool Stopping(CrcChunks& c, bool caller) {
  if (caller && !c.stop.load(std::memory_order_relaxed) && !GoOn(*c.go_on))
    c.stop.store(true, std::memory_order_relaxed);
  return c.stop.load(std::memory_order_relaxed);
}

// Sums chunk i block by block into buf: the bytes summed, or -(DOS code).
// A stop leaves it short (c.stop tells).
std::int64_t SumChunk(CrcChunks& c, std::uint64_t i, std::uint8_t* buf, std::uint32_t& state,
                      bool caller) {
  state = 0;
  std::int64_t done = 0;
  while (std::uint64_t(done) < kCrcChunk) {
    if (Stopping(c, caller)) break;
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

// Takes chunks until none is left or the CRC stops.
void SumChunks(CrcChunks& c, std::uint8_t* buf, bool caller) {
  for (;;) {
    std::uint64_t i = c.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= c.count || c.stop.load(std::memory_order_relaxed)) return;
    c.length[i] = SumChunk(c, i, buf, c.crc[i], caller);
  }
}

// A helper thread's work, and word to the caller's thread that it is done.
void HelperSums(CrcChunks& c, std::uint8_t* buf) {
  SumChunks(c, buf, false);
  std::lock_guard<std::mutex> lock(c.mutex);
  ++c.helpers_ended;
  c.ended_cv.notify_all();
}

// The caller's thread once its own chunks are done: waits for the helpers,
// asking the hook meanwhile, and joins them.
void AwaitHelpers(CrcChunks& c, std::thread (&helpers)[kCrcThreads], int started) {
  std::unique_lock<std::mutex> lock(c.mutex);
  while (c.helpers_ended < started) {
    if (c.ended_cv.wait_for(lock, kHelperWaitStep, [&] { return c.helpers_ended >= started; }))
      break;
    lock.unlock();
    Stopping(c, true);
    lock.lock();
  }
  lock.unlock();
  for (int j = 1; j <= started; ++j) helpers[j].join();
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
      helpers[j] = std::thread(HelperSums, std::ref(c), bufs[j].data());
    } catch (...) {
      break;
    }
    ++started;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return started;
}

// The chunks of a large file in parallel: OK with the CRC of the whole
// chunks and the bytes they covered (the caller goes on from there), the
// error of a read, or Aborted when the hook stopped it. covered is 0 when
// no helper thread could be had: the caller then reads the whole file
// itself.
Status ParallelCrc(DosFile& file, std::uint64_t length, std::uint8_t* buf, const CrcGoOn& go_on,
                   std::uint32_t& state, std::uint64_t& covered) {
  covered = 0;
  CrcChunks c;
  c.file = &file;
  c.go_on = &go_on;
  c.count = length / kCrcChunk;
  c.crc.assign(c.count, 0);
  c.length.assign(c.count, 0);
  AlignedBuffer bufs[kCrcThreads];
  std::thread helpers[kCrcThreads];
  const int started = StartHelpers(c, bufs, helpers);
  if (started == 0) return Status::OK();
  SumChunks(c, buf, true);
  AwaitHelpers(c, helpers, started);
  if (c.stop.load(std::memory_order_relaxed)) return Status::Aborted();
  for (std::uint64_t i = 0; i < c.count; ++i) {
    if (c.length[i] < 0) return DosStatus(int(-c.length[i]));
    state = CrcCombine(state, c.crc[i], std::uint64_t(c.length[i]));
    covered += std::uint64_t(c.length[i]);
    if (std::uint64_t(c.length[i]) < kCrcChunk) break;  // the file shrank
  }
  return Status::OK();
}

// The CRC of the open file from pos to its end as it is now; Aborted when
// the hook stopped it.
Status SumRest(DosFile& file, AlignedBuffer& buf, const CrcGoOn& go_on, std::uint32_t& state,
               std::uint64_t& pos) {
  for (;;) {
    if (!GoOn(go_on)) return Status::Aborted();
    std::size_t got = 0;
    if (int rc = DosReadAt(file, pos, buf.data(), buf.size(), got); rc != 0) return DosStatus(rc);
    if (got == 0) return Status::OK();
    state = CrcUpdate(state, buf.data(), got);
    pos += got;
  }
}

}  // namespace

int OpenFileCrc32(DosFile& f, std::uint32_t& crc, const CrcGoOn& go_on, AlignedBuffer* block) {
  crc = 0;
#ifdef POSIX_FADV_SEQUENTIAL
  Sys().posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  AlignedBuffer own;
  if (block == nullptr || block->size() != kCrcBlock) {
    own = AlignedBuffer(kCrcBlock);
    if (own.empty()) own = AlignedBuffer(kCrcSmallBlock);
    if (own.empty()) return kErrNoMemory;
    block = &own;
  }
  AlignedBuffer& buf = *block;
  std::uint64_t length = 0;
  DosLength(f, length);
  std::uint32_t state = 0;
  std::uint64_t pos = 0;
  Status s;
  if (length >= kParallelFrom && buf.size() == kCrcBlock)
    s = ParallelCrc(f, length, buf.data(), go_on, state, pos);
  if (s.ok()) s = SumRest(f, buf, go_on, state, pos);
  if (s.Is(Status::Code::kAborted)) return kCrcStopped;
  if (!s.ok()) return DosCode(s);
  if (pos == 0) return kErrNoMoreFiles;
  crc = state;
  return 0;
}

int FileCrc32(std::string_view path, std::uint32_t& crc, const CrcGoOn& go_on, AheadResults* ahead,
              bool* checked) {
  crc = 0;
  if (checked != nullptr) *checked = false;
  if (path.empty()) return kErrFileNotFound;
  DosFile f;
  if (int rc = DosOpen(path, kAccessRead, kShareDenyNone, f); rc != 0) return rc;
  if (ahead != nullptr) {
    std::unique_ptr<AheadWork> work = ahead->Take(path, f, go_on);
    if (const auto* done = dynamic_cast<const CrcAhead*>(work.get()); done != nullptr) {
      // The file read ahead is the one open now: its CRC is this read's.
      DosClose(f);
      if (!GoOn(go_on)) return kCrcStopped;
      crc = done->Crc();
      if (checked != nullptr) *checked = done->Checked();
      return done->Result();
    }
  }
  const int rc = OpenFileCrc32(f, crc, go_on);
  DosClose(f);
  return rc;
}

std::string FileCrc(std::string_view path) {
  std::uint32_t crc;
  if (FileCrc32(path, crc) != 0) return std::string();
  std::string out(4, '\0');
  EncodeFixed32(out.data(), crc);
  return out;
}

}  // namespace morv
