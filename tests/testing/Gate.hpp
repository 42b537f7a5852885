#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "testing/Sanitizer.hpp"

namespace velmora::testing {

// A one-way door for threads: they wait at it until the test opens it, and the test can wait until
// a number of them have arrived.
class Gate {
  public:
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    void waitForArrivals(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= count; });
    }
    // The same, giving up after `limit` of real time (stretched under a sanitizer); whether they came.
    template <class Rep, class Period>
    bool waitForArrivals(int count, std::chrono::duration<Rep, Period> limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, stretched(limit), [&] { return arrived_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    int arrived() const {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

}  // namespace velmora::testing
