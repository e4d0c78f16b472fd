#include "dos/base/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

namespace morv {
namespace {

// A job that waits until the test opens the gate.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  SerialWorker::Job Waiter() {
    return [f = opened] {
      f.wait();
      return Status::OK();
    };
  }
};

TEST(SerialWorker, RunsJobsInTheOrderHandedIn) {
  SerialWorker worker(4);
  std::vector<int> order;  // touched by the worker only until Drain
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(worker
                    .Submit([&order, i] {
                      order.push_back(i);
                      return Status::OK();
                    })
                    .ok());
  }
  ASSERT_TRUE(worker.Drain().ok());
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialWorker, TheFirstFailureDropsTheRestAndIsReportedFromThenOn) {
  SerialWorker worker(8);
  Gate gate;
  int ran = 0;
  ASSERT_TRUE(worker.Submit(gate.Waiter()).ok());
  ASSERT_TRUE(worker.Submit([] { return Status::IoError(112, "MORV.DB", "full"); }).ok());
  ASSERT_TRUE(worker
                  .Submit([&ran] {
                    ++ran;
                    return Status::OK();
                  })
                  .ok());
  gate.open.set_value();
  const Status drained = worker.Drain();
  EXPECT_TRUE(drained.Is(Status::Code::kIoError));
  EXPECT_EQ(drained.detail(), 112);
  EXPECT_EQ(ran, 0);
  const Status later = worker.Submit([&ran] {
    ++ran;
    return Status::OK();
  });
  EXPECT_TRUE(later.Is(Status::Code::kIoError));
  EXPECT_TRUE(worker.Drain().Is(Status::Code::kIoError));
  EXPECT_EQ(ran, 0);
}

TEST(SerialWorker, SubmitWaitsWhileTheQueueIsFull) {
  SerialWorker worker(2);
  Gate gate;
  ASSERT_TRUE(worker.Submit(gate.Waiter()).ok());  // running
  auto noop = [] { return Status::OK(); };
  ASSERT_TRUE(worker.Submit(noop).ok());
  ASSERT_TRUE(worker.Submit(noop).ok());  // the queue holds two now
  std::atomic<bool> submitted{false};
  auto third = std::async(std::launch::async, [&] {
    Status s = worker.Submit(noop);
    submitted = true;
    return s;
  });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(submitted);
  gate.open.set_value();
  EXPECT_TRUE(third.get().ok());
  EXPECT_TRUE(worker.Drain().ok());
}

// WaitFor(n) returns once job n has run, though later jobs still wait, and
// at once for a job dropped after a failure.
TEST(SerialWorker, WaitForReturnsOnceItsJobHasRun) {
  SerialWorker worker(8);
  std::atomic<int> ran{0};
  auto count = [&ran] {
    ++ran;
    return Status::OK();
  };
  ASSERT_TRUE(worker.Submit(count).ok());
  ASSERT_TRUE(worker.Submit(count).ok());
  const std::uint64_t second = worker.Submitted();
  EXPECT_EQ(second, 2u);
  Gate gate;
  ASSERT_TRUE(worker.Submit(gate.Waiter()).ok());
  ASSERT_TRUE(worker.Submit(count).ok());
  EXPECT_TRUE(worker.WaitFor(second).ok());
  EXPECT_GE(ran.load(), 2);
  auto fourth = std::async(std::launch::async, [&] { return worker.WaitFor(4); });
  EXPECT_EQ(fourth.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(ran.load(), 2);  // the gate holds the third job
  gate.open.set_value();
  EXPECT_TRUE(fourth.get().ok());
  EXPECT_EQ(ran.load(), 3);

  ASSERT_TRUE(worker.Submit([] { return Status::IoError(5, "X"); }).ok());
  // Refused once the failure is known, dropped when it comes first.
  const Status later = worker.Submit(count);
  EXPECT_TRUE(later.ok() || later.Is(Status::Code::kIoError));
  EXPECT_TRUE(worker.WaitFor(worker.Submitted()).Is(Status::Code::kIoError));
  EXPECT_EQ(ran.load(), 3);
}

TEST(SerialWorker, DiscardReturnsOnceNothingRunsAndLeavesTheWorkerUsable) {
  std::atomic<int> ran{0};
  auto count = [&ran] {
    ++ran;
    return Status::OK();
  };
  SerialWorker worker(8);
  Gate gate;
  ASSERT_TRUE(worker.Submit(gate.Waiter()).ok());
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(worker.Submit(count).ok());
  auto opener = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open.set_value();
  });
  worker.Discard();  // returns only after the waiting job ran
  const int after_discard = ran;
  opener.get();
  EXPECT_TRUE(worker.Drain().ok());
  EXPECT_EQ(ran, after_discard);  // nothing dropped ran later
  EXPECT_LT(after_discard, 5);    // the queue was cleared at once
  ASSERT_TRUE(worker.Submit(count).ok());
  ASSERT_TRUE(worker.Drain().ok());
  EXPECT_EQ(ran, after_discard + 1);
}

TEST(SerialWorker, TheDestructorWaitsForTheRunningJobOnly) {
  std::atomic<int> ran{0};
  Gate gate;
  auto worker = std::make_unique<SerialWorker>(8);
  ASSERT_TRUE(worker->Submit(gate.Waiter()).ok());
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(worker
                    ->Submit([&ran] {
                      ++ran;
                      return Status::OK();
                    })
                    .ok());
  }
  auto opener = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.open.set_value();
  });
  worker.reset();
  opener.get();
  EXPECT_LT(ran, 5);
}

}  // namespace
}  // namespace morv
