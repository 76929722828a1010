// One upgrade run on a worker thread.
#include "BackgroundRun.h"

#include <utility>

namespace faulttest {

BackgroundRun::BackgroundRun(engine::UpgradeRun& run) : run_(run) {
    // Started last, once every member the worker touches exists.
    worker_ = std::thread([this] {
        RunOutcome outcome = RunOutcome::Of(run_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            outcome_ = std::move(outcome);
            finished_.store(true);
        }
        ended_.notify_all();
    });
}

BackgroundRun::~BackgroundRun() {
    if (worker_.joinable())
        worker_.join();
}

bool BackgroundRun::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, timeout, [this] { return finished_.load(); });
}

const RunOutcome& BackgroundRun::Join() {
    if (worker_.joinable())
        worker_.join();
    return outcome_;
}

}  // namespace faulttest
