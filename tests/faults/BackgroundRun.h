// Runs one upgrade run on a worker thread, so that the test's own thread can watch the server
// and break it while the run is inside a statement.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "RunOutcome.h"
#include "engine/UpgradeRun.h"

namespace faulttest {

/// One run on a thread of its own. The run is single-threaded: while it runs, the worker is the
/// only user of the run, of its database objects and of its window; the test touches them again
/// only after Join() has returned. Non-copyable.
class BackgroundRun {
  public:
    /// Starts run.Run() on a new thread. run must outlive this object. Throws std::system_error
    /// when the thread cannot be started.
    explicit BackgroundRun(engine::UpgradeRun& run);
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;
    /// Joins the worker, waiting for the run to end.
    ~BackgroundRun();

    /// Whether the run has ended. Never throws.
    bool Finished() const { return finished_.load(); }

    /// Waits until the run ends or timeout passes; returns Finished(). Never throws.
    bool WaitFor(std::chrono::milliseconds timeout);

    /// Waits for the run to end and returns how it ended. After it returns, the run's objects
    /// belong to the caller's thread again. Never throws beyond std::system_error.
    const RunOutcome& Join();

  private:
    engine::UpgradeRun& run_;
    RunOutcome outcome_;
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    std::condition_variable ended_;
    std::thread worker_;
};

}  // namespace faulttest
