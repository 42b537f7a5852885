#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.hpp"
#include "sim/plugin/SimCompanionPlugin.hpp"

namespace velmora::sim {

// Many simulated companion plug-in instances posting to the local server at a steady rate, each on
// its own thread, while a simulated transport plays; while it stands still they send heartbeats.
// Waits go through the Clock (real time for load runs).
class SimPluginFleet {
  public:
    struct Timing {
        double postsPerSecond = 10;   // while playing
        double heartbeatSeconds = 1;  // while stopped
    };

    SimPluginFleet(Clock& clock, std::uint16_t port);
    SimPluginFleet(Clock& clock, std::uint16_t port, Timing timing);
    ~SimPluginFleet();

    // Add instances before start().
    SimCompanionPlugin& add(SimPluginConfig config, SimPluginSignal signal);
    SimCompanionPlugin& instance(std::size_t index) { return *instances_[index]; }
    std::size_t size() const { return instances_.size(); }

    // Plays from the given song position, or stops (the position holds).
    void play(double fromSeconds = 0);
    void stopTransport();
    SimTransportState transport() const;

    // Builds each instance's next `postsPerInstance` post bodies now, for a transport playing from
    // its current position at the posting rate; the running fleet then sends these, in turn and over
    // again, instead of building each body as it posts. A load run calls it before start() so that
    // measuring and encoding the audio stays out of the timed section.
    void prepareBodies(std::size_t postsPerInstance);

    void start();
    void stop();

    struct Stats {
        std::size_t posts = 0;
        std::size_t failures = 0;         // no answer, or a status other than 200
        std::vector<double> latenciesMs;  // one per answered post
    };
    Stats stats() const;

  private:
    void run(std::size_t index);

    Clock& clock_;
    std::uint16_t port_;
    Timing timing_;
    std::vector<std::unique_ptr<SimCompanionPlugin>> instances_;
    std::vector<std::vector<std::string>> prepared_;  // by instance; empty: bodies built per post
    std::vector<std::thread> threads_;
    std::atomic<bool> running_{false};

    mutable std::mutex mutex_;
    bool playing_ = false;
    double startSeconds_ = 0;
    Clock::TimePoint playStarted_{};
    Stats stats_;
};

}  // namespace velmora::sim
