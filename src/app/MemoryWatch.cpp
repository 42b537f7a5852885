/*
 * Writes memory and queue figures to the log from a timer callback that re-arms itself after each
 * report. start, stop, the destructor and the callback all take the same mutex, so a callback
 * still waiting for it when the watch stops or dies sees the cleared timer or alive flag and
 * returns.
 */
#include "app/MemoryWatch.hpp"

#include <fmt/format.h>

#include <fstream>
#include <string>

#include "platform/Log.hpp"

namespace velmora {

MemoryWatch::MemoryWatch(Timers& timers, AnalysisIngestQueue& ingestQueue)
    : timers_(timers), ingestQueue_(ingestQueue) {}

MemoryWatch::~MemoryWatch() {
    std::lock_guard lock(shared_->mutex);
    shared_->alive = false;
    if (shared_->timer) timers_.cancel(*shared_->timer);
}

std::optional<std::uint64_t> MemoryWatch::footprintBytes() {
    // The resident set is this platform's nearest match to the physical footprint.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) != 0) continue;
        try {
            // From "VmRSS:   20480 kB" stoull skips the blanks and stops at the unit, so the
            // result is 20971520 bytes.
            return std::stoull(line.substr(6)) * 1024;  // reported in kB
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void MemoryWatch::tick() {
    auto bytes = footprintBytes();
    // An unreadable figure is logged as -1 MB, which can't be mistaken for a real size.
    double megabytes = bytes ? static_cast<double>(*bytes) / 1048576.0 : -1.0;
    logLine(fmt::format("[memory] footprint {:.0f} MB, ingest backlog {}, dropped {}", megabytes,
                        ingestQueue_.depth(), ingestQueue_.dropped()));
}

void MemoryWatch::start() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->timer) timers_.cancel(*shared_->timer);
    arm();
}

void MemoryWatch::stop() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->timer) timers_.cancel(*shared_->timer);
    shared_->timer.reset();
}

void MemoryWatch::arm() {
    // The captured shared_ptr keeps the mutex and flags valid after the watch is gone; members are
    // touched only once alive is seen true.
    shared_->timer = timers_.scheduleAfter(Clock::seconds(kIntervalSeconds), [this, shared = shared_] {
        std::lock_guard lock(shared->mutex);
        if (!shared->alive || !shared->timer) return;
        tick();
        arm();
    });
}

}  // namespace velmora
