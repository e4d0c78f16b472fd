#include "driver/count_ahead.h"

#include <cassert>

namespace morv {

CountAhead::~CountAhead() {
  stop_.store(true, std::memory_order_relaxed);
  worker_.reset();  // joins the thread
}

void CountAhead::Start(const std::string& list_path, bool recursive) {
  assert(worker_ == nullptr);
  worker_ = std::make_unique<SerialWorker>(1);
  // The only job, and it never fails (a list that cannot be read counts
  // nothing): Submit queues it.
  (void)worker_->Submit([this, list_path, recursive] {
    (void)CountListedFiles(list_path, recursive, &count_, &stop_);
    return Status::OK();
  });
}

ListedCount CountAhead::Take(const std::string& list_path, bool recursive) {
  if (worker_ == nullptr) {
    ListedCount count;
    (void)CountListedFiles(list_path, recursive, &count);
    return count;
  }
  (void)worker_->Drain();
  worker_.reset();
  return count_;
}

}  // namespace morv
