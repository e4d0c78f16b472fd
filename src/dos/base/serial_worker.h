// A worker thread that runs jobs one at a time in the order they were
// handed in, while the thread that hands them in goes on. The first job
// that fails stops the worker: the jobs after it are dropped and every
// later Submit and Drain returns that job's Status.
//
// Everything a job touches belongs to the worker from Submit until the
// next Drain, or a WaitFor of its number, returns: the caller may touch it
// again only then. Jobs may be handed in from more than one thread. The worker
// thread blocks every signal, so that signals reach the caller's thread.
#ifndef MORV_DOS_BASE_SERIAL_WORKER_H_
#define MORV_DOS_BASE_SERIAL_WORKER_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "dos/base/status.h"

namespace morv {

class SerialWorker {
 public:
  using Job = std::function<Status()>;

  // Starts the thread. At most max_queued jobs wait at a time: Submit
  // blocks while that many do.
  explicit SerialWorker(std::size_t max_queued);
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;
  // Drops the jobs still waiting, lets the running one finish and joins
  // the thread.
  ~SerialWorker();

  // Queues job. The Status of the first job that failed, if any did (job
  // is then dropped); else OK.
  Status Submit(Job job);
  // Waits until every job handed in has run or been dropped. The Status of
  // the first job that failed, else OK.
  Status Drain();
  // Drops the jobs still waiting and waits for the running one.
  void Discard();
  // The number of jobs handed in so far: the job a Submit queued is job
  // Submitted() right after it (numbered from 1).
  std::uint64_t Submitted();
  // Waits until jobs 1 to n have run or been dropped, whatever was handed
  // in after them. The Status of the first job that failed, else OK.
  Status WaitFor(std::uint64_t n);

 private:
  void Loop();

  const std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool running_ = false;                        // a job is out of the queue and running
  std::uint64_t submitted_ = 0, finished_ = 0;  // jobs queued; run or dropped
  bool stopping_ = false;
  Status failed_;
  std::thread thread_;
};

}  // namespace morv

#endif  // MORV_DOS_BASE_SERIAL_WORKER_H_
