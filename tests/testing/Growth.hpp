#pragma once

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "testing/Sanitizer.hpp"

namespace velmora::testing {

// Whether work grows in step with its input, measured without a time limit: the cost of a large
// input is compared with the cost of a small one on the same machine at the same moment. Each cost
// is the best of several runs of the calling thread's own processor time, so other work on a busy
// machine and timer noise do not count against the code under test.
struct Growth {
    // Under a sanitizer every fresh page of memory costs shadow memory and the sanitizer's allocator
    // ignores the settings below, so costs grow with the memory touched: ratios are not checked there.
    static constexpr bool kComparable = !kUnderSanitizer;

    static std::int64_t threadCpuNanoseconds() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    // The allocator keeps the memory it got for later allocations, large ones included, instead of
    // mapping fresh pages for each and giving them back: the first touch of a fresh page costs far
    // more on some machines (virtual ones most) than the work being measured, and only large inputs
    // would pay it, which would read as growth that the code does not have.
    static void keepAllocatedMemory() {
        static const bool kept = [] {
            mallopt(M_MMAP_THRESHOLD, 256 << 20);
            mallopt(M_TRIM_THRESHOLD, 1 << 30);
            return true;
        }();
        (void)kept;
    }

    // The smallest processor time of `runs` calls of `work`, at least one nanosecond.
    template <class Work>
    static std::int64_t bestCost(Work&& work, int runs = 5) {
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        for (int run = 0; run < runs; ++run) {
            const auto start = threadCpuNanoseconds();
            work();
            best = std::min(best, std::max<std::int64_t>(threadCpuNanoseconds() - start, 1));
        }
        return best;
    }

    // How many times the large input costs the small one.
    template <class Small, class Large>
    static double ratio(Small&& small, Large&& large, int runs = 5) {
        keepAllocatedMemory();
        // The small one is measured again after the large, so a machine that got busier in between
        // does not flatter the ratio; the cheaper of the two measurements counts.
        const auto before = bestCost(small, runs);
        const auto big = bestCost(large, runs);
        const auto after = bestCost(small, runs);
        return static_cast<double>(big) / static_cast<double>(std::min(before, after));
    }
};

}  // namespace velmora::testing
