/*
 * Works out the playhead from an anchor, a beat position and the time it held, instead of moving
 * it step by step. While playing, beatsAt adds the time since the anchor at the current tempo; the
 * other position queries build on it, and starting, stopping or moving sets a new anchor.
 */
#include "sim/logic/timeline/SimTimeline.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::sim {

double SimTimeline::beatsAt(Clock::TimePoint now) const {
    double beats = anchorBeats;
    if (playing && !parked) beats += Clock::toSeconds(now - anchorAt) * tempo / 60.0;
    return std::clamp(beats, 0.0, maxBeats());
}

void SimTimeline::setBeats(double beats, Clock::TimePoint now) {
    anchorBeats = std::clamp(beats, 0.0, maxBeats());
    anchorAt = now;
}

void SimTimeline::startPlaying(Clock::TimePoint now) {
    // Must come before the flags change, since beatsAt needs the old ones: a parked playhead then
    // goes on from where it stood, without the time it was parked.
    setBeats(beatsAt(now), now);
    if (cycle && cyclePlaysFromLeftLocator && !playing) {
        const double bar = barsOfBeats(anchorBeats);
        if (bar < cycleStartBar || bar >= cycleEndBar) setBeats(beatsOfBar(cycleStartBar), now);
    }
    playing = true;
    parked = false;
    for (const auto& listener : transportListeners) listener(true, secondsAt(now));
}

void SimTimeline::stopPlaying(Clock::TimePoint now) {
    setBeats(beatsAt(now), now);
    playing = false;
    recording = false;
    for (const auto& listener : transportListeners) listener(false, secondsAt(now));
}

SimBarPosition SimTimeline::positionAt(Clock::TimePoint now) const {
    // A tiny epsilon keeps exact bar starts from reading as the last tick of the bar before.
    const double beats = beatsAt(now) + 1e-9;
    SimBarPosition p;
    // With 4 beats per bar, 9.5 beats give bar 3 with 1.5 beats left, so beat 2, division 3, tick
    // 1.
    p.bar = static_cast<int>(std::floor(beats / beatsPerBar)) + 1;
    const double inBar = beats - (p.bar - 1) * beatsPerBar;
    p.beat = static_cast<int>(std::floor(inBar)) + 1;
    const double divisions = (inBar - std::floor(inBar)) * kDivisionsPerBeat;
    p.division = static_cast<int>(std::floor(divisions)) + 1;
    p.tick = static_cast<int>(std::floor((divisions - std::floor(divisions)) * kTicksPerDivision)) + 1;
    return p;
}

double SimTimeline::secondsAt(Clock::TimePoint now) const {
    return beatsAt(now) * 60.0 / tempo;
}

double SimTimeline::pixelsPerBar() const {
    // From 8 px per bar fully zoomed out to 256 fully zoomed in, doubling every fifth of the slider.
    return 8.0 * std::pow(2.0, std::clamp(zoom, 0.0, 1.0) * 5.0);
}

}  // namespace velmora::sim
