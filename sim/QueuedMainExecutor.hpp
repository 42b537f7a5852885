#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/MainExecutor.hpp"
#include "sim/VirtualClock.hpp"

namespace velmora::sim {

// The main thread of tests and of the simulation: a queue that the owning thread drains. The thread
// that creates it is the main thread. Timers run on the virtual clock: when one falls due during a
// sleep on the main thread it runs there and then; otherwise it is queued for the next drain.
class QueuedMainExecutor final : public MainExecutor {
  public:
    explicit QueuedMainExecutor(VirtualClock& clock);
    ~QueuedMainExecutor() override;

    bool isMainThread() const override;
    void post(Task task) override;
    void runSync(Task task) override;
    std::shared_ptr<ScheduledTask> schedule(Clock::Duration delay, bool repeating, Task task) override;

    // Runs queued tasks until none is left (tasks queued while draining run too). Main thread only.
    std::size_t drain();
    std::size_t queued() const;
    // Blocks until a task is queued or `bound` of real time has passed; true when one is queued.
    // For tests that wait on work other threads post, without sleeping a fixed time.
    bool waitForWork(std::chrono::steady_clock::duration bound) const;

  private:
    class Timer;
    void arm(const std::shared_ptr<Timer>& timer);

    VirtualClock& clock_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;
    std::deque<Task> queue_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmora::sim
