#pragma once

#include <functional>

#include "platform/Clock.hpp"

namespace velmora {

// Polls a condition until it holds or a time budget is spent.
namespace SettleWaiter {

// True at once when the condition already holds (no sleep); otherwise sleeps `interval` between
// tests until `deadline` seconds have passed. The last test may fall up to one interval after the
// end and still counts.
bool wait(Clock& clock, double deadline, double interval, const std::function<bool()>& condition);

}  // namespace SettleWaiter

}  // namespace velmora
