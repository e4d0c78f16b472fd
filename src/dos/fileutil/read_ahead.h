// Reading ahead: worker threads read the files a single consumer (the run
// loop's thread) will take next, in the order it names them, so that the
// consumer finds their results ready instead of reading them itself.
//
// The consumer plans files (DOS or host paths) with the work to do on each
// (an AheadWork: a CRC, an archive listing); workers open each planned
// file for reading, denying nothing to others and taking no lock, and run
// its work. When the consumer comes to a file it opens it as it always
// does and takes the file's result: it gets one only when the work ran
// clean (no read error, not stopped, within its memory), the file did not
// change while it was read, it had not been changed for Limits::settle
// before the read began, and the file the consumer holds open now has the
// same device, inode, size, modification and change times. Otherwise it
// gets nothing and reads the file itself, exactly as without read-ahead.
// A file no worker has begun yet is read by the consumer's own thread
// right away, through its work, on the file it holds open. So what the
// consumer does with a result is what its own read would have given.
//
// Bounds: at most Limits::files planned files not yet taken, and at most
// Limits::bytes held by their results (a work reserves its most before it
// starts). Stop (and the destructor) cancels the work under way, which
// polls for it between its reads, and joins every worker. The workers
// block every signal: signals stay with the program's own threads.
#ifndef MORV_DOS_FILEUTIL_READ_AHEAD_H_
#define MORV_DOS_FILEUTIL_READ_AHEAD_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "dos/fileutil/aligned_buffer.h"
#include "dos/fileutil/file_crc.h"
#include "dos/fileutil/file_io.h"

namespace morv {

// What a file is known by while it stays the same: fstat of the open file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;  // modification time, ns since 1970
  std::int64_t ctime_ns = 0;  // change time (any write, chmod, rename ...)
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the open file: 0 or the DOS code of the query.
int IdentityOf(DosFile& file, FileIdentity& id);

// The work done ahead on one file, on a worker thread. Not copied.
class AheadWork {
 public:
  AheadWork() = default;
  AheadWork(const AheadWork&) = delete;
  AheadWork& operator=(const AheadWork&) = delete;
  virtual ~AheadWork() = default;

  // Bytes the work may come to hold at most; reserved before it starts.
  virtual std::size_t MostBytes() const = 0;
  // Reads the open file (positioned reads only; the file stays open).
  // True when the result may be served: whole, no read error met, not
  // stopped, within MostBytes. go_on is asked between reads; false means
  // stop now (the result is then dropped).
  virtual bool Run(DosFile& file, const CrcGoOn& go_on) = 0;
  // Bytes the finished work holds (<= MostBytes).
  virtual std::size_t HeldBytes() const = 0;

  // The reader lends the work a kFileCrcBlock block for the reads of Run,
  // reused from file to file; nullptr when none is lent.
  void Lend(AlignedBuffer* block) { lent_ = block; }

 protected:
  AlignedBuffer* Lent() const { return lent_; }

 private:
  AlignedBuffer* lent_ = nullptr;
};

// The CRC-32 of the whole file, as FileCrc32 would give it for the file
// opened, and, when a check is given, the check's answer for the same open
// file, asked after the CRC (on the worker: it may only read the file, with
// positioned reads). The run asks whether a plain file holds an archive of
// another format so, without opening it again.
class CrcAhead final : public AheadWork {
 public:
  using FileCheck = std::function<bool(DosFile& file)>;
  CrcAhead() = default;
  explicit CrcAhead(FileCheck check) : check_(std::move(check)) {}

  std::size_t MostBytes() const override { return sizeof(*this); }
  bool Run(DosFile& file, const CrcGoOn& go_on) override;
  std::size_t HeldBytes() const override { return sizeof(*this); }

  int Result() const { return rc_; }  // 0 or kErrNoMoreFiles (empty file)
  std::uint32_t Crc() const { return crc_; }
  // The check's answer; false when there was no check.
  bool Checked() const { return checked_; }

 private:
  FileCheck check_;
  int rc_ = 0;
  std::uint32_t crc_ = 0;
  bool checked_ = false;
};

// The consumer's side: what the collectors ask.
class AheadResults {
 public:
  // The result of the work planned for path, for the file the caller has
  // open now as file (see the header comment for when there is one);
  // nullptr otherwise. Files planned before path and not taken are
  // dropped. While a worker is still on path this waits for it, asking
  // go_on every 20 ms; false gives nullptr at once. A work no worker has
  // begun is run here on file (go_on asked between its reads).
  virtual std::unique_ptr<AheadWork> Take(std::string_view path, DosFile& file,
                                          const CrcGoOn& go_on) = 0;

 protected:
  ~AheadResults() = default;
};

// An AheadResults in front of another: one work the consumer took and
// kept back (Keep) is served to the next Take of the same path, when the
// file open then is still the one it was kept for; every other Take goes
// to next. So one file's read ahead can serve two readers of it in turn.
class KeptAhead final : public AheadResults {
 public:
  explicit KeptAhead(AheadResults& next) : next_(next) {}
  // Keeps work for the next Take of path, for the file of identity id
  // (the file the consumer has open as it keeps it).
  void Keep(std::string path, const FileIdentity& id, std::unique_ptr<AheadWork> work);
  std::unique_ptr<AheadWork> Take(std::string_view path, DosFile& file,
                                  const CrcGoOn& go_on) override;

 private:
  AheadResults& next_;
  std::string path_;
  FileIdentity id_;
  std::unique_ptr<AheadWork> work_;
};

class ReadAhead final : public AheadResults {
 public:
  struct Limits {
    int workers = 2;
    std::size_t files = 64;                     // planned, not yet taken
    std::size_t bytes = std::size_t{64} << 20;  // held and reserved
    // A file changed less than this before its read began is not served:
    // a change right after the read could leave every time stamp as it
    // was (time stamps advance in steps; 2 s on FAT).
    std::chrono::nanoseconds settle = std::chrono::seconds(2);
  };

  // Starts the workers (fewer when threads cannot be had; none for
  // workers <= 0, and then nothing is planned).
  explicit ReadAhead(const Limits& limits);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  // A file to plan: its path and the work to do on it.
  struct Planned {
    std::string path;
    std::unique_ptr<AheadWork> work;
  };
  // Plans files from the front of files, in order, after the files
  // planned before them, while the bounds allow; the ones planned are
  // taken out of files. The number planned: 0 when there are no workers
  // or the read-ahead is stopped.
  std::size_t Plan(std::vector<Planned>& files);
  // The number of files planned and not yet taken or dropped.
  std::size_t Waiting();
  std::unique_ptr<AheadWork> Take(std::string_view path, DosFile& file,
                                  const CrcGoOn& go_on) override;
  // Drops every planned file not taken; the work under way is stopped.
  void Clear();
  // Drops everything, stops the workers and joins them; Plan refuses
  // from now on. Also done by the destructor.
  void Stop();
  // The number of workers running.
  int Workers() const { return static_cast<int>(workers_.size()); }

 private:
  enum class State { kQueued, kRunning, kDone };
  struct Item;

  void Work();
  void RunItem(Item& item, AlignedBuffer& block);
  std::shared_ptr<Item> NextQueued();
  void DropLocked(std::size_t count);
  void WakeForRoom();
  std::unique_ptr<AheadWork> Served(Item& item, const FileIdentity& now);
  static std::unique_ptr<AheadWork> RunHere(std::unique_ptr<AheadWork> work, DosFile& file,
                                            const CrcGoOn& go_on);

  const Limits limits_;
  std::mutex mutex_;                          // guards everything below but workers_
  std::condition_variable work_cv_;           // a file planned, room freed, or stop
  std::condition_variable done_cv_;           // a work finished
  std::deque<std::shared_ptr<Item>> window_;  // planned, in order
  std::size_t held_ = 0;                      // bytes charged by window_
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_READ_AHEAD_H_
