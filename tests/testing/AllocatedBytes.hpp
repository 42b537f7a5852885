#pragma once

#include <cstddef>

namespace velmora::testing {

// The bytes this thread has asked of operator new since the count was made: a measure of the work
// that does not depend on how busy the machine is.
class AllocatedBytes {
  public:
    AllocatedBytes();
    std::size_t count() const;

  private:
    std::size_t start_;
};

// Whether allocations can be counted here (not under a sanitizer, which owns operator new).
bool canCountAllocations();

}  // namespace velmora::testing
