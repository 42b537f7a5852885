#pragma once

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

// What a memory-measuring test prints when it skips its measure under a sanitizer.
inline constexpr const char* kSanitizerMemoryNote =
    "resident memory is not measured under a sanitizer: its shadow memory and allocator count in it";

}  // namespace velmora::testing
