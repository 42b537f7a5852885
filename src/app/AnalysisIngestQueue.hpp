#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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

    // Returns as soon as the job is accepted or refused; false when it was dropped.
    bool enqueue(Job job);

    // Jobs accepted and not yet finished (waiting or running).
    std::size_t depth() const;
    // Jobs refused because the queue was full.
    std::size_t dropped() const;

  private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    std::size_t depth_ = 0;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace velmora
