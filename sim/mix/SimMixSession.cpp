/*
 * Drives the plug-in instances chunk by chunk against the mix and counts how their posts fare. The
 * add methods give each instance a callback into the mix, so audio is pulled when a body is built.
 * play and stop just set state; run advances the clock, hands tempo, position and the playing flag
 * to postAll, then calls the step hook. Position and heartbeat time carry over from one run to the
 * next.
 */
#include "sim/mix/SimMixSession.hpp"

#include <cmath>

namespace velmora::sim {

SimMixSession::SimMixSession(VirtualClock& clock, SimMix& mix, Poster poster, double chunkSeconds)
    : clock_(clock), mix_(mix), poster_(std::move(poster)), chunkSeconds_(chunkSeconds) {}

SimMixSession::Poster SimMixSession::httpPoster(std::uint16_t port) {
    return [port](SimCompanionPlugin& plugin, const SimTransportState& transport) {
        return plugin.post(port, transport).status;
    };
}

SimCompanionPlugin& SimMixSession::addTrackInstance(int trackIndex, std::string instanceID) {
    SimPluginConfig config;
    config.instanceID = std::move(instanceID);
    config.trackName = mix_.track(trackIndex).name;
    config.chunkSeconds = chunkSeconds_;
    SimMix* mix = &mix_;
    // Held by unique_ptr so that returned references stay valid when the vector grows. The
    // callback keeps a plain pointer, so the mix must outlive the instance.
    instances_.push_back(std::make_unique<SimCompanionPlugin>(
        std::move(config),
        [mix, trackIndex](double position, std::size_t frames) {
            return mix->trackSignal(trackIndex, position, frames);
        },
        mix_.options().sampleRate));
    return *instances_.back();
}

SimCompanionPlugin& SimMixSession::addOutputInstance(std::string instanceID, std::string name) {
    SimPluginConfig config;
    config.instanceID = std::move(instanceID);
    config.trackName = std::move(name);
    config.chunkSeconds = chunkSeconds_;
    SimMix* mix = &mix_;
    instances_.push_back(std::make_unique<SimCompanionPlugin>(
        std::move(config),
        [mix](double position, std::size_t frames) { return mix->outputSignal(position, frames); },
        mix_.options().sampleRate));
    return *instances_.back();
}

void SimMixSession::play(double fromSeconds) {
    playing_ = true;
    position_ = fromSeconds;
}

// Position stays where it was; clearing the counter puts the first heartbeat a full second after
// the stop.
void SimMixSession::stop() {
    playing_ = false;
    sinceHeartbeat_ = 0;
}

double SimMixSession::barStartSeconds(int bar) const {
    const auto& o = mix_.options();
    // Bar 3 at 120 bpm with 4 beats per bar starts at 2 * 4 * 60 / 120 = 4 seconds.
    return (bar - 1) * o.beatsPerBar * 60.0 / o.bpm;
}

void SimMixSession::postAll(const SimTransportState& transport) {
    for (auto& plugin : instances_) {
        if (!plugin->isPosting()) continue;
        const int status = poster_(*plugin, transport);
        ++posts_;
        if (status != 200) ++failures_;
    }
}

void SimMixSession::run(double seconds) {
    const auto& o = mix_.options();
    // Rounds because 0.3 / 0.1 comes out just below 3 in floating point, and truncating would lose
    // a step.
    const auto steps = static_cast<long long>(std::llround(seconds / chunkSeconds_));
    for (long long step = 0; step < steps; ++step) {
        clock_.advanceSeconds(chunkSeconds_);
        SimTransportState transport;
        transport.bpm = o.bpm;
        transport.timeSigNumerator = o.beatsPerBar;
        transport.playing = playing_;
        transport.positionSeconds = position_;
        if (playing_) {
            postAll(transport);  // each instance reports the chunk that just played
            position_ += chunkSeconds_;
        } else {
            sinceHeartbeat_ += chunkSeconds_;
            // The tolerance is needed because ten additions of 0.1 end slightly below 1.
            if (sinceHeartbeat_ + 1e-9 >= 1.0) {
                sinceHeartbeat_ = 0;
                postAll(transport);
            }
        }
        if (stepHook_) stepHook_();
    }
}

}  // namespace velmora::sim
