#pragma once

#include <cstddef>

namespace velmora::testing {

// While one lives, every single allocation through operator new of at least `bytes` fails with
// std::bad_alloc, as it does on a machine short of memory. Allocations made by malloc directly (a
// file's text) are not affected.
class FailLargeAllocations {
  public:
    explicit FailLargeAllocations(std::size_t bytes);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

// Whether allocations can be made to fail here (not under a sanitizer, which owns operator new).
bool canFailAllocations();

}  // namespace velmora::testing
