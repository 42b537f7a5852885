/*
 * Turns wall-clock times into stamp text through timefmt::iso8601Fractional.
 */
#include "conversation/Timestamp.hpp"

#include "support/Time.hpp"

namespace velmora::Timestamp {

std::string format(Clock::WallTime t) {
    return timefmt::iso8601Fractional(t);
}

}  // namespace velmora::Timestamp
