#include "app/AnalysisIngestQueue.hpp"

#include <fmt/format.h>
#include <exception>

#include "platform/Log.hpp"

namespace velmora {

AnalysisIngestQueue::AnalysisIngestQueue() = default;

AnalysisIngestQueue::~AnalysisIngestQueue() {
    lane_.stop();
}

bool AnalysisIngestQueue::enqueue(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (depth_ >= kCapacity) {
            ++dropped_;
            return false;
        }
        ++depth_;
    }
    lane_.post([this, job = std::move(job)] {
        try {
            job();
        } catch (const std::exception& e) {
            // One bad post must not stop the ingest of every later one.
            logTagged("API", fmt::format("Ingest job failed: {}", e.what()), LogLevel::Error);
        }
        std::lock_guard lock(mutex_);
        --depth_;
    });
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

}  // namespace velmora
