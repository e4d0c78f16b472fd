// The read-ahead window: planned files in order, each queued, running or
// done; workers take the first queued file whose reservation fits, the
// consumer takes results from the front.
#include "dos/fileutil/read_ahead.h"

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <exception>

#include "dos/fileutil/errors.h"
#include "dos/fileutil/syscalls.h"

namespace morv {

namespace {

// How often a consumer waiting for a worker asks its hook.
constexpr std::chrono::milliseconds kWaitStep{20};

std::int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

std::int64_t NowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int IdentityOf(DosFile& file, FileIdentity& id) {
  struct stat st;
  if (Sys().fstat(file.fd, &st) != 0) return DosErrorFromErrno(errno);
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::int64_t>(st.st_size);
  id.mtime_ns = Nanoseconds(st.st_mtim);
  id.ctime_ns = Nanoseconds(st.st_ctim);
  return 0;
}

bool CrcAhead::Run(DosFile& file, const CrcGoOn& go_on) {
  rc_ = OpenFileCrc32(file, crc_, go_on, Lent());
  if (rc_ != 0 && rc_ != kErrNoMoreFiles) return false;
  checked_ = check_ && check_(file);
  return true;
}

// One planned file. path and work are set by Plan; the worker that runs
// it writes servable and identity before it marks it done; state and
// charge are guarded by the mutex; cancel may be set at any time.
struct ReadAhead::Item {
  std::string path;
  std::unique_ptr<AheadWork> work;
  State state = State::kQueued;
  std::size_t charge = 0;  // bytes charged to held_ (reserved or held)
  bool dropped = false;    // no longer in the window
  std::atomic<bool> cancel{false};
  bool servable = false;
  FileIdentity identity;
};

ReadAhead::ReadAhead(const Limits& limits) : limits_(limits) {
  // The workers take no signals: they stay with the program's threads.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  for (int i = 0; i < limits_.workers; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      break;  // fewer workers: the read-ahead does less
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

ReadAhead::~ReadAhead() { Stop(); }

std::size_t ReadAhead::Plan(std::vector<Planned>& files) {
  if (workers_.empty()) return 0;
  std::size_t planned = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!stopping_ && planned < files.size() && window_.size() < limits_.files) {
      Planned& f = files[planned];
      if (f.work == nullptr || f.work->MostBytes() > limits_.bytes) break;
      auto item = std::make_shared<Item>();
      item->path = std::move(f.path);
      item->work = std::move(f.work);
      window_.push_back(std::move(item));
      ++planned;
    }
  }
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(planned));
  // One wake for the whole batch: the workers take them one after another.
  if (planned != 0) work_cv_.notify_all();
  return planned;
}

std::size_t ReadAhead::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return window_.size();
}

// Drops the first count files of the window; a work under way is told to
// stop and its worker lets it go.
void ReadAhead::DropLocked(std::size_t count) {
  for (std::size_t i = 0; i < count && !window_.empty(); ++i) {
    Item& item = *window_.front();
    item.cancel.store(true, std::memory_order_relaxed);
    item.dropped = true;
    if (item.state != State::kRunning) {  // a running one: its worker uncharges
      held_ -= item.charge;
      item.charge = 0;
    }
    window_.pop_front();
  }
  WakeForRoom();
}

// After bytes were given back: a worker may wait for room for a queued
// file (no wake without one: a needless wake costs two switches).
void ReadAhead::WakeForRoom() {
  for (const std::shared_ptr<Item>& item : window_) {
    if (item->state == State::kQueued) {
      work_cv_.notify_all();
      return;
    }
  }
}

void ReadAhead::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  DropLocked(window_.size());
}

void ReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    DropLocked(window_.size());
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

// The first queued file, when its reservation fits; nullptr otherwise (the
// files stay in order: a later one does not pass a large one waiting).
std::shared_ptr<ReadAhead::Item> ReadAhead::NextQueued() {
  for (const std::shared_ptr<Item>& item : window_) {
    if (item->state != State::kQueued) continue;
    if (held_ + item->work->MostBytes() > limits_.bytes) return nullptr;
    return item;
  }
  return nullptr;
}

void ReadAhead::Work() {
  // This worker's block, lent to each work it runs.
  AlignedBuffer block(kFileCrcBlock);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::shared_ptr<Item> item;  // kept alive while dropped from the window
    work_cv_.wait(lock, [&] { return stopping_ || (item = NextQueued()) != nullptr; });
    if (stopping_) return;
    item->state = State::kRunning;
    item->charge = item->work->MostBytes();
    held_ += item->charge;
    lock.unlock();
    RunItem(*item, block);
    lock.lock();
    item->state = State::kDone;
    held_ -= item->charge;
    item->charge = 0;
    if (item->servable && !item->dropped) {
      item->charge = item->work->HeldBytes();
      held_ += item->charge;
    } else {
      item->work.reset();
    }
    done_cv_.notify_all();
    WakeForRoom();
  }
}

// Opens the file, runs its work and tells whether the result is served.
void ReadAhead::RunItem(Item& item, AlignedBuffer& block) {
  item.servable = false;
  const CrcGoOn go_on = [&] { return !item.cancel.load(std::memory_order_relaxed); };
  if (!go_on()) return;
  DosFile file;
  if (DosOpen(item.path, kAccessRead, kShareDenyNone, file) != 0) return;
  const std::int64_t began = NowNanoseconds();
  FileIdentity before, after;
  if (IdentityOf(file, before) != 0) return;
  bool clean = false;
  item.work->Lend(block.empty() ? nullptr : &block);
  try {
    clean = item.work->Run(file, go_on);
  } catch (const std::exception&) {
    clean = false;  // out of memory: the consumer reads the file itself
  }
  item.work->Lend(nullptr);
  if (!clean || !go_on() || IdentityOf(file, after) != 0 || !(after == before)) return;
  const std::int64_t changed =
      before.mtime_ns > before.ctime_ns ? before.mtime_ns : before.ctime_ns;
  if (changed + limits_.settle.count() > began) return;
  item.identity = before;
  item.servable = true;
}

std::unique_ptr<AheadWork> ReadAhead::RunHere(std::unique_ptr<AheadWork> work, DosFile& file,
                                              const CrcGoOn& go_on) {
  try {
    if (work->Run(file, go_on)) return work;
  } catch (const std::exception&) {
    // out of memory: the caller reads the file as without read-ahead
  }
  return nullptr;
}

std::unique_ptr<AheadWork> ReadAhead::Served(Item& item, const FileIdentity& now) {
  if (!item.servable || !(item.identity == now)) return nullptr;
  return std::move(item.work);
}

std::unique_ptr<AheadWork> ReadAhead::Take(std::string_view path, DosFile& file,
                                           const CrcGoOn& go_on) {
  FileIdentity now;
  const bool known = IdentityOf(file, now) == 0;
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t at = 0;
  while (at < window_.size() && window_[at]->path != path) ++at;
  if (at == window_.size()) return nullptr;
  DropLocked(at);  // planned before path and passed over
  std::shared_ptr<Item> item = window_.front();
  if (!known) {
    DropLocked(1);
    return nullptr;
  }
  if (item->state == State::kQueued) {
    // Not begun: the work is done here, on the caller's own file.
    std::unique_ptr<AheadWork> work = std::move(item->work);
    DropLocked(1);
    lock.unlock();
    return RunHere(std::move(work), file, go_on);
  }
  while (item->state == State::kRunning) {
    if (done_cv_.wait_for(lock, kWaitStep, [&] { return item->state == State::kDone; })) break;
    lock.unlock();
    const bool go = !go_on || go_on();
    lock.lock();
    if (!go) {
      if (!window_.empty() && window_.front() == item) DropLocked(1);
      return nullptr;
    }
  }
  std::unique_ptr<AheadWork> served = Served(*item, now);
  if (!window_.empty() && window_.front() == item) DropLocked(1);
  return served;
}

void KeptAhead::Keep(std::string path, const FileIdentity& id, std::unique_ptr<AheadWork> work) {
  path_ = std::move(path);
  id_ = id;
  work_ = std::move(work);
}

std::unique_ptr<AheadWork> KeptAhead::Take(std::string_view path, DosFile& file,
                                           const CrcGoOn& go_on) {
  if (work_ == nullptr || path != path_) {
    work_.reset();  // kept for a file the consumer has passed
    return next_.Take(path, file, go_on);
  }
  std::unique_ptr<AheadWork> work = std::move(work_);
  FileIdentity now;
  if (IdentityOf(file, now) != 0 || !(now == id_)) return nullptr;
  return work;
}

}  // namespace morv
