#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "app/WorkerLane.hpp"

namespace velmora {

// Runs the heavier work of the plug-in's posts one job at a time, in the order the jobs were
// accepted, on a thread of its own, so the plug-in's answer never waits for it. At most 512 jobs
// wait or run at once; the jobs of further posts are dropped and counted.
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
    // after it returns; later jobs are refused until start(). Idempotent.
    void stop();
    // Takes jobs again after stop().
    void start();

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
