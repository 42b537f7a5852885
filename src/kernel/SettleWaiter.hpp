#pragma once

#include <functional>

#include "platform/Clock.hpp"

namespace velmora {

// Polls a condition until it holds or a time budget is spent.
namespace SettleWaiter {

// Returns true immediately if the condition is already met. Otherwise polls every `interval` until
// `deadline` seconds elapse; the final poll can land up to one interval late and its result still
// counts.
bool wait(Clock& clock, double deadline, double interval, const std::function<bool()>& condition);

}  // namespace SettleWaiter

}  // namespace velmora
