// The quick count of a run's size (CountListedFiles) made on a thread of
// its own while the run opens its files, so that an update run, which
// spends little time on each file, does not read every directory's
// entries twice in a row before its first file. The thread blocks every
// signal (dos/base/serial_worker.h): they reach the run's.
#ifndef MORV_DRIVER_COUNT_AHEAD_H_
#define MORV_DRIVER_COUNT_AHEAD_H_

#include <atomic>
#include <memory>
#include <string>

#include "dos/base/serial_worker.h"
#include "driver/run_progress.h"

namespace morv {

class CountAhead {
 public:
  CountAhead() = default;
  CountAhead(const CountAhead&) = delete;
  CountAhead& operator=(const CountAhead&) = delete;
  // Stops the count between two directories and waits for its thread.
  ~CountAhead();

  // Begins counting the directories of the list at list_path (once).
  void Start(const std::string& list_path, bool recursive);
  // The count as CountListedFiles gives it (-1 and -1 when the list cannot
  // be read; the run itself reports that), once it is done; without Start,
  // counted now on this thread.
  ListedCount Take(const std::string& list_path, bool recursive);

 private:
  std::atomic<bool> stop_{false};
  ListedCount count_;                     // the worker's from Start until Take
  std::unique_ptr<SerialWorker> worker_;  // last: it goes first
};

}  // namespace morv

#endif  // MORV_DRIVER_COUNT_AHEAD_H_
