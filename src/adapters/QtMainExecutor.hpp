#pragma once

#include <memory>
#include <thread>

#include "platform/MainExecutor.hpp"

class QObject;

namespace velmora {

// The main thread on Qt: tasks are queued invocations on the GUI thread's event loop, timers are
// QTimers there. Create it on the GUI thread after the application object; tasks still queued
// when it is destroyed never run.
class QtMainExecutor final : public MainExecutor {
  public:
    QtMainExecutor();
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    bool isMainThread() const override;
    void post(Task task) override;
    void runSync(Task task) override;
    std::shared_ptr<ScheduledTask> schedule(Clock::Duration delay, bool repeating, Task task) override;

  private:
    std::unique_ptr<QObject> context_;  // lives on the GUI thread; its queued calls die with it
    // Asked from any thread; Qt's own answer makes a record for a thread Qt did not start, which
    // can fail for memory where nothing can report it.
    const std::thread::id mainThread_ = std::this_thread::get_id();
};

}  // namespace velmora
