#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/VirtualClock.hpp"
#include "sim/mix/SimMix.hpp"
#include "sim/plugin/SimCompanionPlugin.hpp"

namespace velmora::sim {

// Plays the simulated mix on virtual time with a companion plug-in instance on chosen tracks and on
// the Stereo Out. Each step advances the clock by one chunk, then every instance posts what it heard
// during that chunk (its place in the mix decides what that is); while the transport stands still
// the instances post a heartbeat every second. Posting goes to the local server over real loopback
// HTTP unless a test hands another poster in. Steps run on the calling thread.
class SimMixSession {
  public:
    // Sends one post; returns the HTTP status (0 when nothing answered).
    using Poster = std::function<int(SimCompanionPlugin& plugin, const SimTransportState& transport)>;
    // Runs after every step, e.g. to let the server's ingest catch up.
    using StepHook = std::function<void()>;

    SimMixSession(VirtualClock& clock, SimMix& mix, Poster poster, double chunkSeconds = 0.1);
    // Posts over HTTP to 127.0.0.1:port.
    static Poster httpPoster(std::uint16_t port);

    SimCompanionPlugin& addTrackInstance(int trackIndex, std::string instanceID);
    SimCompanionPlugin& addOutputInstance(std::string instanceID, std::string name = "Stereo Out");
    SimCompanionPlugin& instance(std::size_t i) { return *instances_[i]; }
    std::size_t instanceCount() const { return instances_.size(); }
    void setStepHook(StepHook hook) { stepHook_ = std::move(hook); }

    void play(double fromSeconds = 0);
    void stop();
    bool isPlaying() const { return playing_; }
    double positionSeconds() const { return position_; }
    // Song position of the start of a bar (bars from 1).
    double barStartSeconds(int bar) const;

    // Runs the session for the given virtual time.
    void run(double seconds);

    std::size_t posts() const { return posts_; }
    std::size_t failures() const { return failures_; }

  private:
    void postAll(const SimTransportState& transport);

    VirtualClock& clock_;
    SimMix& mix_;
    Poster poster_;
    double chunkSeconds_;
    StepHook stepHook_;
    std::vector<std::unique_ptr<SimCompanionPlugin>> instances_;
    bool playing_ = false;
    double position_ = 0;
    double sinceHeartbeat_ = 0;
    std::size_t posts_ = 0;
    std::size_t failures_ = 0;
};

}  // namespace velmora::sim
