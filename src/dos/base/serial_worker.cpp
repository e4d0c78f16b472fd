#include "dos/base/serial_worker.h"

#include <signal.h>

#include <utility>

namespace morv {

SerialWorker::SerialWorker(std::size_t max_queued) : max_queued_(max_queued == 0 ? 1 : max_queued) {
  // The thread inherits the mask in force when it starts.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  thread_ = std::thread(&SerialWorker::Loop, this);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Status SerialWorker::Submit(Job job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.size() < max_queued_ || !failed_.ok(); });
  if (!failed_.ok()) return failed_;
  jobs_.push_back(std::move(job));
  ++submitted_;
  lock.unlock();
  changed_.notify_all();
  return Status::OK();
}

Status SerialWorker::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return jobs_.empty() && !running_; });
  return failed_;
}

void SerialWorker::Discard() {
  std::unique_lock<std::mutex> lock(mutex_);
  finished_ += jobs_.size();
  jobs_.clear();
  changed_.notify_all();
  changed_.wait(lock, [&] { return !running_; });
}

std::uint64_t SerialWorker::Submitted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return submitted_;
}

Status SerialWorker::WaitFor(std::uint64_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return finished_ >= n; });
  return failed_;
}

void SerialWorker::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    changed_.notify_all();  // room in the queue
    Status status = job();
    lock.lock();
    running_ = false;
    ++finished_;
    if (!status.ok() && failed_.ok()) {
      failed_ = std::move(status);
      finished_ += jobs_.size();
      jobs_.clear();
    }
    changed_.notify_all();
  }
}

}  // namespace morv
