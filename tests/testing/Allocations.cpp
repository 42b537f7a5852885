// The test programs' own operator new, for the programs that link it: malloc, counting the bytes each
// thread asks for, unless a large allocation is made to fail.
#include <atomic>
#include <cstdlib>
#include <new>

#include "testing/AllocatedBytes.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora::testing {

namespace {
thread_local std::size_t tAllocated = 0;
std::atomic<std::size_t> gFailFrom{0};  // 0: nothing fails
std::atomic<bool> gOnlyThreadsThatAsk{false};
// Each failure period has its own number, so that a thread that asked in an earlier one does not
// fail in a later one.
std::atomic<unsigned> gPeriod{0};
thread_local unsigned tAskedInPeriod = 0;
thread_local bool tOnce = false;

// The Nth-allocation mode: the calling thread's countdown (0: off) and the smallest allocation it
// counts.
thread_local std::size_t tCountdown = 0;
thread_local std::size_t tCountFrom = 0;
std::atomic<std::size_t> gNthFailures{0};

[[maybe_unused]] bool nthFailsHere(std::size_t size) {
    if (tCountdown == 0 || size < tCountFrom || --tCountdown != 0) return false;
    gNthFailures.fetch_add(1);
    return true;
}

[[maybe_unused]] bool failsHere(std::size_t size) {
    const std::size_t from = gFailFrom.load(std::memory_order_relaxed);
    if (from == 0 || size < from) return false;
    if (!gOnlyThreadsThatAsk.load(std::memory_order_relaxed)) return true;
    if (tAskedInPeriod != gPeriod.load()) return false;
    if (tOnce) tAskedInPeriod = 0;
    return true;
}

// A sanitizer owns operator new: the replacement below is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnOperatorNew = false;
#else
constexpr bool kOwnOperatorNew = true;
#endif
}  // namespace

AllocatedBytes::AllocatedBytes() : start_(tAllocated) {}

std::size_t AllocatedBytes::count() const {
    return tAllocated - start_;
}

bool canCountAllocations() {
    return kOwnOperatorNew;
}

FailLargeAllocations::FailLargeAllocations(std::size_t bytes, Threads threads) {
    gPeriod.fetch_add(1);
    gOnlyThreadsThatAsk.store(threads == Threads::thoseThatAsk);
    gFailFrom.store(bytes);
}

FailLargeAllocations::~FailLargeAllocations() {
    gFailFrom.store(0);
    gOnlyThreadsThatAsk.store(false);
}

void failAllocationsOnThisThread(Failing failing) {
    tOnce = failing == Failing::once;
    tAskedInPeriod = gPeriod.load();
}

void failNthAllocationOnThisThread(std::size_t n, std::size_t bytes) {
    tCountdown = n;
    tCountFrom = bytes;
}

std::size_t nthAllocationsFailed() {
    return gNthFailures.load();
}

bool canFailAllocations() {
    return kOwnOperatorNew;
}

std::size_t failEachAllocationInTurn(const std::function<void()>& job) {
    std::size_t failures = 0;
    for (std::size_t n = 1;; ++n) {
        const auto failedBefore = nthAllocationsFailed();
        failNthAllocationOnThisThread(n);
        try {
            job();
        } catch (const std::bad_alloc&) {
        }
        failNthAllocationOnThisThread(0);
        if (nthAllocationsFailed() == failedBefore) return failures;
        ++failures;
    }
}

}  // namespace velmora::testing

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Both sides of the pair are malloc and free here, which the compiler cannot see from a caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    velmora::testing::tAllocated += size;
    if (velmora::testing::failsHere(size) || velmora::testing::nthFailsHere(size)) throw std::bad_alloc();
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
