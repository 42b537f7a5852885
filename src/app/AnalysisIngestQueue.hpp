#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

#include "app/WorkerLane.hpp"

namespace velmora {

// Background FIFO for the expensive part of handling plug-in posts: one worker thread, jobs in
// acceptance order, so the HTTP reply never waits on analysis. Capacity is 512 jobs (queued plus
// running); anything beyond that is discarded and tallied.
class AnalysisIngestQueue {
  public:
    using Job = std::function<void()>;
    static constexpr std::size_t kCapacity = 512;

    AnalysisIngestQueue();
    // Jobs still waiting are discarded; a running job is finished first.
    ~AnalysisIngestQueue();
    AnalysisIngestQueue(const AnalysisIngestQueue&) = delete;
    AnalysisIngestQueue& operator=(const AnalysisIngestQueue&) = delete;

    // Non-blocking enqueue; false if the queue was full and the job was discarded.
    bool enqueue(Job job);

    // Jobs accepted and not yet finished (waiting or running).
    std::size_t depth() const;
    // Jobs refused because the queue was full.
    std::size_t dropped() const;

  private:
    mutable std::mutex mutex_;
    std::size_t depth_ = 0;
    std::size_t dropped_ = 0;
    // Last, so that it stops (and its running job ends) before the counters go.
    WorkerLane lane_{1};
};

}  // namespace velmora
