#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "testing/Sanitizer.hpp"

namespace velmora::testing {

// Runs `action`, which must not wait for something the test holds (a quit that must not wait for a
// held request). Should it wait all the same, `release` lets the held thing go after `bound` of real
// time (stretched under a sanitizer), so that the test fails instead of hanging. True when the action ended
// without the release.
inline bool endsWithoutRelease(const std::function<void()>& action, const std::function<void()>& release,
                               std::chrono::seconds bound = std::chrono::seconds(20)) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool released = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, stretched(bound), [&] { return ended; })) return;
        released = true;
        release();
    });
    action();
    {
        std::lock_guard lock(mutex);
        ended = true;
    }
    changed.notify_all();
    watchdog.join();
    return !released;
}

}  // namespace velmora::testing
