#include "testing/AllocationFailure.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace velmora::testing {

namespace {
std::atomic<std::size_t> gFailFrom{0};  // 0: nothing fails
}  // namespace

FailLargeAllocations::FailLargeAllocations(std::size_t bytes) {
    gFailFrom.store(bytes);
}

FailLargeAllocations::~FailLargeAllocations() {
    gFailFrom.store(0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool canFailAllocations() {
    return false;
}
#else
bool canFailAllocations() {
    return true;
}
#endif

}  // namespace velmora::testing

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Both sides of the pair are malloc and free here, which the compiler cannot see from a caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The test program's own operator new: malloc, unless a large allocation is made to fail.
void* operator new(std::size_t size) {
    const std::size_t from = velmora::testing::gFailFrom.load(std::memory_order_relaxed);
    if (from != 0 && size >= from) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop
#endif
