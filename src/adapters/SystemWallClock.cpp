/*
 * Reads calendar time straight from the system, without consulting the wrapped clock.
 */
#include "adapters/SystemWallClock.hpp"

namespace velmora {

Clock::WallTime SystemWallClock::wallNow() const {
    return std::chrono::system_clock::now();
}

}  // namespace velmora
