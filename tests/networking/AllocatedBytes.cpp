#include "networking/AllocatedBytes.hpp"

#include <cstdlib>
#include <new>

namespace velmora::testing {

namespace {
thread_local std::size_t tAllocated = 0;
}  // namespace

AllocatedBytes::AllocatedBytes() : start_(tAllocated) {}

std::size_t AllocatedBytes::count() const {
    return tAllocated - start_;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
bool canCountAllocations() {
    return false;
}
#else
bool canCountAllocations() {
    return true;
}
#endif

}  // namespace velmora::testing

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Both sides of the pair are malloc and free here, which the compiler cannot see from a caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// The test program's own operator new: malloc, counting the bytes asked for.
void* operator new(std::size_t size) {
    velmora::testing::tAllocated += size;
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
