#pragma once

#include <cstddef>
#include <functional>

namespace velmora::testing {

// While one lives, every single allocation through operator new of at least `bytes` fails with
// std::bad_alloc, as it does on a machine short of memory: on every thread, or only on the threads
// that ask for it with `failAllocationsOnThisThread()` while it lives (the threads of one job, while
// the rest of the program runs on). Allocations made by malloc directly (a file's text) are not
// affected.
class FailLargeAllocations {
  public:
    enum class Threads { all, thoseThatAsk };
    explicit FailLargeAllocations(std::size_t bytes, Threads threads = Threads::all);
    ~FailLargeAllocations();
    FailLargeAllocations(const FailLargeAllocations&) = delete;
    FailLargeAllocations& operator=(const FailLargeAllocations&) = delete;
};

// The calling thread's large allocations fail too while the living `FailLargeAllocations` lives: every
// one, or only the next one (memory that runs out once, at one step of a job).
enum class Failing { fromNowOn, once };
void failAllocationsOnThisThread(Failing failing = Failing::fromNowOn);

// The Nth allocation through operator new (counting from 1) of at least `bytes` that the calling
// thread makes from now on fails with std::bad_alloc, once; 0 fails none. Sweeping N over a job fails
// it at each of its allocations in turn; a size leaves out the small ones (those a library makes
// where it cannot report a failure, as in a destructor).
void failNthAllocationOnThisThread(std::size_t n, std::size_t bytes = 0);

// How many allocations the Nth mode above has failed so far, on every thread: a sweep is through
// once an N fails nothing.
std::size_t nthAllocationsFailed();

// Whether allocations can be made to fail here (not under a sanitizer, which owns operator new).
bool canFailAllocations();

// Runs `job` once for each N = 1, 2, … with its Nth allocation on this thread failing, until a run
// fails none; a std::bad_alloc it throws ends that run only. How many runs had an allocation fail.
std::size_t failEachAllocationInTurn(const std::function<void()>& job);

}  // namespace velmora::testing
