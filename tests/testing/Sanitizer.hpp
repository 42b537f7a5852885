#pragma once

#include <chrono>

namespace velmora::testing {

// Whether this program runs under a sanitizer (address or thread). The sanitizer's shadow memory and
// its own allocator count in the process's resident memory and grow with whatever the run touches,
// so a measure of that memory says nothing about our code in such a build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// How many times longer a bounded wait lets something take in this build. A sanitizer checks every
// memory access and lock, so everything runs several times slower; a bound that is generous in a plain
// build would end a sound run there. A bound only decides how long a failing test takes (or how long a
// test watches for something that must not happen): a longer one never fails a sound run.
inline constexpr int kWaitStretch = kUnderSanitizer ? 10 : 1;

// `bound` (a real-time limit on a wait) stretched for this build.
template <class Rep, class Period>
constexpr std::chrono::duration<Rep, Period> stretched(std::chrono::duration<Rep, Period> bound) {
    return bound * kWaitStretch;
}

// What a memory-measuring test prints when it skips its measure under a sanitizer.
inline constexpr const char* kSanitizerMemoryNote =
    "resident memory is not measured under a sanitizer: its shadow memory and allocator count in it";

}  // namespace velmora::testing
