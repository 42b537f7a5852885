#include "sim/QueuedMainExecutor.hpp"

#include <future>

#include "base/ScopeExit.hpp"
#include "platform/Log.hpp"

namespace velmora::sim {

class QueuedMainExecutor::Timer final : public ScheduledTask {
  public:
    Timer(Clock::Duration delay, bool repeating, Task task)
        : delay(delay), repeating(repeating), task(std::move(task)) {}
    void cancel() override {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    Clock::Duration delay;
    bool repeating;
    Task task;
    std::mutex mutex;
    bool cancelled = false;
};

QueuedMainExecutor::QueuedMainExecutor(VirtualClock& clock)
    : clock_(clock), mainThread_(std::this_thread::get_id()) {}

QueuedMainExecutor::~QueuedMainExecutor() {
    *alive_ = false;
}

bool QueuedMainExecutor::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

void QueuedMainExecutor::post(Task task) {
    // Woken under the lock: once the main thread can take the job, a poster on another thread no
    // longer touches the executor, which may then be destroyed at once.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    wake_.notify_all();
}

bool QueuedMainExecutor::waitForWork(std::chrono::steady_clock::duration bound) const {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, bound, [this] { return !queue_.empty(); });
}

void QueuedMainExecutor::runSync(Task task) {
    if (isMainThread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    future.wait();
}

std::shared_ptr<ScheduledTask> QueuedMainExecutor::schedule(Clock::Duration delay, bool repeating,
                                                            Task task) {
    auto timer = std::make_shared<Timer>(delay, repeating, std::move(task));
    arm(timer);
    return timer;
}

void QueuedMainExecutor::arm(const std::shared_ptr<Timer>& timer) {
    std::weak_ptr<bool> alive = alive_;
    // The clock keeps the timer until it fires, as a run loop keeps its timers until invalidated.
    clock_.scheduleAfter(timer->delay, [this, alive, t = timer] {
        if (t->isCancelled() || !alive.lock()) return;
        auto fire = [this, alive, t] {
            if (t->isCancelled() || !alive.lock()) return;
            // A repeating timer goes on as the application's does, whose timer once set up repeats
            // without allocating: a re-arm that fails (memory ran out) never leaves here, and is
            // tried again once the task has run.
            const auto rearm = [this, &t] {
                return runContained("main", "re-arming a repeating timer failed", [&] { arm(t); });
            };
            const bool armed = !t->repeating || rearm();
            ScopeExit armAgain([&] {
                if (!armed) rearm();
            });
            // As there, what the task throws ends that run of it only.
            runContained("main", "a main-thread timer task failed", t->task);
        };
        if (isMainThread()) {
            fire();
        } else {
            post(fire);
        }
    });
}

std::size_t QueuedMainExecutor::drain() {
    std::size_t ran = 0;
    while (true) {
        Task task;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
        ++ran;
    }
    return ran;
}

std::size_t QueuedMainExecutor::queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

}  // namespace velmora::sim
