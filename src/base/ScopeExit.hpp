#pragma once

#include <exception>
#include <type_traits>
#include <utility>

namespace velmora {

// Runs its action when it goes out of scope, on every way out: a return, a throw or the end of the
// block. For a step that begins something (a flag, the input shield, an in-flight entry, a temporary
// file) and must end it whatever happens after. The action must not throw: wrap one that can in
// runContained. `release()` keeps the action from running (the work was handed on).
template <class Action>
class ScopeExit {
  public:
    explicit ScopeExit(Action action) noexcept(std::is_nothrow_move_constructible_v<Action>)
        : action_(std::move(action)) {}
    ~ScopeExit() {
        if (armed_) action_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

    void release() noexcept { armed_ = false; }

  private:
    Action action_;
    bool armed_ = true;
};

}  // namespace velmora
