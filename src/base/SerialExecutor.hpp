#pragma once

#include <mutex>
#include <utility>

namespace velmora {

// The serial executor of one actor: the actor's operations run one at a time, each to completion,
// whatever thread asks for them. Like a synchronous dispatch onto a serial queue, an operation runs
// on the asking thread while it holds the executor, so a caller waits for the result and no
// operation ever interleaves with another. An operation must not ask its own executor again.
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
