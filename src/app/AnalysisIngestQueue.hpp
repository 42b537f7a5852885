#pragma once

#include <cstddef>
#include <functional>
#include <memory>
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

    // Returns as soon as the job is accepted or refused; false when it was dropped or the queue is
    // stopped.
    bool enqueue(Job job);
    // Discards the waiting jobs and waits for the running one, so that nothing a job uses is reached
    // after it returns; later jobs are refused until start(). A job that was waiting when stop()
    // began never runs. Idempotent.
    void stop();
    // Takes jobs again after stop().
    void start();

    // Whether jobs are refused: stop() has begun, and start() has not been called since.
    bool stopped() const;
    // Jobs accepted and not yet finished (waiting or running).
    std::size_t depth() const;
    // Jobs refused because the queue was full.
    std::size_t dropped() const;

  private:
    mutable std::mutex mutex_;
    std::size_t depth_ = 0;
    std::size_t dropped_ = 0;
    bool stopped_ = false;
    // Last, so that it stops (and its running job ends) before the counters go. Replaced on a
    // restart, since a stopped lane stays stopped; only start() and stop() touch the pointer.
    std::unique_ptr<WorkerLane> lane_;
};

}  // namespace velmora
