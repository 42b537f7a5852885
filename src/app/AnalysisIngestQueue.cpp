#include "app/AnalysisIngestQueue.hpp"

#include "platform/Log.hpp"

namespace velmora {

AnalysisIngestQueue::AnalysisIngestQueue() : lane_(std::make_unique<WorkerLane>(1)) {}

AnalysisIngestQueue::~AnalysisIngestQueue() {
    stop();
}

void AnalysisIngestQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    // Outside the lock: the running job takes it to count itself done.
    lane_->stop();
    std::lock_guard lock(mutex_);
    depth_ = 0;  // the discarded jobs never ran to count themselves
}

void AnalysisIngestQueue::start() {
    std::lock_guard lock(mutex_);
    if (!stopped_) return;
    lane_ = std::make_unique<WorkerLane>(1);
    stopped_ = false;
}

bool AnalysisIngestQueue::enqueue(Job job) {
    std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (depth_ >= kCapacity) {
        ++dropped_;
        return false;
    }
    ++depth_;
    // Posted under the lock, so that stop() cannot swap or stop the lane in between.
    lane_->post([this, job = std::move(job)] {
        {
            // Stopping: the lane may still reach a job that waited, before stop() discards it.
            std::lock_guard lock(mutex_);
            if (stopped_) return;
        }
        // One bad post (memory ran out, say) must not stop the ingest of every later one, nor keep
        // counting against the capacity.
        runContained("API", "Ingest job failed", job);
        std::lock_guard lock(mutex_);
        --depth_;
    });
    return true;
}

bool AnalysisIngestQueue::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::size_t AnalysisIngestQueue::depth() const {
    std::lock_guard lock(mutex_);
    return depth_;
}

std::size_t AnalysisIngestQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace velmora
