#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "app/AnalysisIngestQueue.hpp"
#include "platform/Timers.hpp"

namespace velmora {

// Logs the process's memory and the plug-in ingest backlog every 600 s, first 600 s after start:
// "[memory] footprint <MB> MB, ingest backlog <depth>, dropped <count>".
class MemoryWatch {
  public:
    static constexpr double kIntervalSeconds = 600;

    MemoryWatch(Timers& timers, AnalysisIngestQueue& ingestQueue);
    ~MemoryWatch();
    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    // Starts (or restarts) the watch; never two timers.
    void start();
    void stop();
    // One report now.
    void tick();

    // The process's resident memory in bytes; nothing when it cannot be read.
    static std::optional<std::uint64_t> footprintBytes();

  private:
    // Shared with the timer's callback, which holds the lock while it reports: destruction waits.
    struct Shared {
        std::mutex mutex;
        bool alive = true;
        std::optional<Timers::TimerId> timer;
    };
    void arm();  // with the lock held

    Timers& timers_;
    AnalysisIngestQueue& ingestQueue_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace velmora
