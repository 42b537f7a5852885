#include "app/WorkerLane.hpp"

#include <algorithm>

#include "platform/Log.hpp"

namespace velmora {

WorkerLane::WorkerLane(std::size_t threads) {
    threads = std::max<std::size_t>(1, threads);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerLane::~WorkerLane() {
    stop();
}

void WorkerLane::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        waiting_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void WorkerLane::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.clear();
    }
    wake_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void WorkerLane::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        // A job that throws (memory ran out, say) ends itself only: the lane takes the next one.
        runContained("worker", "a queued job failed", job);
        job = nullptr;  // what the job holds goes now, not when the next one comes
        lock.lock();
    }
}

}  // namespace velmora
