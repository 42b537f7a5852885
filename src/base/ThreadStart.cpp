/*
 * Counts the live refusal objects in one atomic shared by all threads; while the count is above
 * zero, the check throws.
 */
#include "base/ThreadStart.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace velmora {

namespace {
std::atomic<int> refusals{0};
}

void checkThreadStart() {
    if (refusals.load() > 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

ThreadStartRefusal::ThreadStartRefusal() {
    ++refusals;
}

ThreadStartRefusal::~ThreadStartRefusal() {
    --refusals;
}

}  // namespace velmora
