#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

// A fixed set of threads that take jobs in the order they were queued. The local server keeps one
// lane per kind of request, so that requests of a kind that can block for long (a hung workstation
// behind the health document) never hold up the others. Whatever a job throws ends that job only.
class WorkerLane {
  public:
    using Job = std::function<void()>;

    explicit WorkerLane(std::size_t threads);
    // Same as stop().
    ~WorkerLane();
    WorkerLane(const WorkerLane&) = delete;
    WorkerLane& operator=(const WorkerLane&) = delete;

    // Queues a job; ignored once the lane is stopping.
    void post(Job job);
    // Discards the jobs still waiting and waits for the running ones. Idempotent.
    void stop();

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> waiting_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace velmora
