#include "app/AnalysisIngestQueue.hpp"

#include <fmt/format.h>
#include <exception>

#include "platform/Log.hpp"

namespace velmora {

AnalysisIngestQueue::AnalysisIngestQueue() : worker_([this] { run(); }) {}

AnalysisIngestQueue::~AnalysisIngestQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

bool AnalysisIngestQueue::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (depth_ >= kCapacity) {
            ++dropped_;
            return false;
        }
        ++depth_;
        waiting_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

std::size_t AnalysisIngestQueue::depth() const {
    std::lock_guard lock(mutex_);
    return depth_;
}

std::size_t AnalysisIngestQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void AnalysisIngestQueue::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        Job job = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            // One bad post must not stop the ingest of every later one.
            logTagged("API", fmt::format("Ingest job failed: {}", e.what()), LogLevel::Error);
        }
        lock.lock();
        --depth_;
    }
}

}  // namespace velmora
