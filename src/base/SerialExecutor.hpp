#pragma once

#include <mutex>
#include <utility>

namespace velmora {

// Mutual exclusion for an actor. sync() runs the operation on the calling thread while holding
// the executor, so the caller gets the result directly and operations never overlap (think
// dispatch_sync on a serial queue). Re-entering the same executor from inside an operation
// deadlocks, so don't.
class SerialExecutor {
  public:
    template <class F>
    decltype(auto) sync(F&& operation) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(operation)();
    }

  private:
    std::mutex mutex_;
};

}  // namespace velmora
