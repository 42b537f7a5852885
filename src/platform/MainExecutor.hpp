#pragma once

#include <functional>
#include <memory>

#include "platform/Clock.hpp"

namespace velmora {

// A task scheduled on the main thread; cancelling stops it from running (and a repeating task from
// running again).
class ScheduledTask {
  public:
    virtual ~ScheduledTask() = default;
    virtual void cancel() = 0;
};

// Port onto the main thread (the "main actor"); the core has no other way onto it.
class MainExecutor {
  public:
    using Task = std::function<void()>;

    virtual ~MainExecutor() = default;

    virtual bool isMainThread() const = 0;
    // Queues the task; the caller does not wait.
    virtual void post(Task task) = 0;
    // Runs the task on the main thread and waits for it; runs it at once when called there.
    virtual void runSync(Task task) = 0;
    // A one-shot timer after `delay`, or a repeating one every `delay` when `repeating`.
    virtual std::shared_ptr<ScheduledTask> schedule(Clock::Duration delay, bool repeating, Task task) = 0;
};

}  // namespace velmora
