/*
 * Renders the sound of a simulated mix on demand, for any position and length. Setters change the
 * state under a lock; the signal methods take a copy of it and render from that without the lock,
 * so a change during a render shows only in the next one. render() computes one track in mono
 * through its inserts and fader, and calls itself for the tracks that feed an aux. renderOutput()
 * pans the tracks routed to bus 0 and sums them in stereo.
 */
#include "sim/mix/SimMix.hpp"

#include "sim/mix/SimMixEq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sim {

namespace {

// At -96 dB and below the result is exactly 0, so such a send or fader is fully silent; -6 dB
// gives about 0.5.
double fromDb(double db) {
    return db <= -96 ? 0.0 : std::pow(10.0, db / 20.0);
}

// Tells render() whether a track needs a pre-roll. A kind not singled out here counts as stateful.
bool hasState(const SimMixInsert& insert) {
    if (insert.kind == SimMixInsert::Kind::Sections)
        return !insert.bypassed && std::any_of(insert.sections.begin(), insert.sections.end(), hasState);
    return !insert.bypassed && insert.kind != SimMixInsert::Kind::Gain;
}

// Works in place, and its filters and detector start from zero on each call, so nothing carries
// over between renders.
void applyInsert(const SimMixInsert& insert, std::vector<double>& x, int rate) {
    if (insert.bypassed) return;
    switch (insert.kind) {
        case SimMixInsert::Kind::Gain: {
            const double g = fromDb(insert.gainDb);
            for (auto& v : x) v *= g;
            return;
        }
        case SimMixInsert::Kind::LowPass:
        case SimMixInsert::Kind::HighPass: {
            // The smoothing factor of a one-pole filter: 1000 Hz at a rate of 48000 gives about
            // 0.12. The high-pass is the input minus the low-passed signal, so both kinds share
            // one loop.
            const double a = 1 - std::exp(-2 * std::numbers::pi * insert.cutoffHz / rate);
            double low = 0;
            for (auto& v : x) {
                low += a * (v - low);
                v = insert.kind == SimMixInsert::Kind::LowPass ? low : v - low;
            }
            return;
        }
        case SimMixInsert::Kind::HighShelf:
        case SimMixInsert::Kind::Bell:
            applyEq(insert, x, rate);
            return;
        case SimMixInsert::Kind::Sections:
            for (const auto& section : insert.sections) applyInsert(section, x, rate);
            return;
        case SimMixInsert::Kind::Compressor: {
            // An RMS detector (30 ms average of the power) and a gain that falls in 10 ms and
            // recovers in 100 ms.
            const double average = 1 - std::exp(-1.0 / (0.030 * rate));
            const double attack = 1 - std::exp(-1.0 / (0.010 * rate));
            const double release = 1 - std::exp(-1.0 / (0.100 * rate));
            const double makeUp = fromDb(insert.gainDb);
            double power = 0;
            double reductionDb = 0;
            for (auto& v : x) {
                power += average * (v * v - power);
                // The floor of 1e-12 keeps silence from reaching log10(0). For a threshold of -20
                // dB and a ratio of 4, a level of -8 dB is 12 over, and the target is 12 * (1 -
                // 1/4) = 9 dB of reduction. Ratios below 1 count as 1 and reduce nothing.
                const double over = 10 * std::log10(std::max(power, 1e-12)) - insert.thresholdDb;
                const double target = over > 0 ? over * (1 - 1 / std::max(insert.ratio, 1.0)) : 0;
                reductionDb += (target > reductionDb ? attack : release) * (target - reductionDb);
                v *= fromDb(-reductionDb) * makeUp;
            }
            return;
        }
    }
}

}  // namespace

SimMixInsert SimMixInsert::gain(double db) {
    SimMixInsert i;
    i.gainDb = db;
    return i;
}

SimMixInsert SimMixInsert::lowPass(double hz) {
    SimMixInsert i;
    i.kind = Kind::LowPass;
    i.cutoffHz = hz;
    return i;
}

SimMixInsert SimMixInsert::highPass(double hz) {
    SimMixInsert i;
    i.kind = Kind::HighPass;
    i.cutoffHz = hz;
    return i;
}

SimMixInsert SimMixInsert::compressor(double thresholdDb, double ratio, double makeUpDb) {
    SimMixInsert i;
    i.kind = Kind::Compressor;
    i.thresholdDb = thresholdDb;
    i.ratio = ratio;
    // The compressor uses gainDb as its make-up gain.
    i.gainDb = makeUpDb;
    return i;
}

SimMix::SimMix() : SimMix(Options{}) {}

SimMix::SimMix(Options options) : options_(options) {}

// Returns the index by which the other methods find the track.
int SimMix::add(SimMixTrack track) {
    std::lock_guard lock(mutex_);
    state_.tracks.push_back(std::move(track));
    return static_cast<int>(state_.tracks.size()) - 1;
}

std::size_t SimMix::size() const {
    std::lock_guard lock(mutex_);
    return state_.tracks.size();
}

// Returns a copy, so later changes do not reach the caller. at() throws for an index out of range;
// a negative one becomes a huge size_t and throws too.
SimMixTrack SimMix::track(int index) const {
    std::lock_guard lock(mutex_);
    return state_.tracks.at(static_cast<std::size_t>(index));
}

SimMix::State SimMix::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SimMix::setVolume(int index, double db) {
    std::lock_guard lock(mutex_);
    state_.tracks.at(static_cast<std::size_t>(index)).volumeDb = db;
}

void SimMix::setPan(int index, int pan) {
    std::lock_guard lock(mutex_);
    state_.tracks.at(static_cast<std::size_t>(index)).pan = std::clamp(pan, -64, 63);
}

void SimMix::setMute(int index, bool muted) {
    std::lock_guard lock(mutex_);
    state_.tracks.at(static_cast<std::size_t>(index)).muted = muted;
}

void SimMix::setSolo(int index, bool soloed) {
    std::lock_guard lock(mutex_);
    state_.tracks.at(static_cast<std::size_t>(index)).soloed = soloed;
}

void SimMix::setSendLevel(int index, std::size_t send, double db) {
    std::lock_guard lock(mutex_);
    state_.tracks.at(static_cast<std::size_t>(index)).sends.at(send).levelDb = db;
}

// Replaces a slot that is already there and throws for one past the end; setInserts() changes the
// length of the chain.
void SimMix::setInsert(int index, std::size_t slot, SimMixInsert insert) {
    std::lock_guard lock(mutex_);
    state_.tracks.at(static_cast<std::size_t>(index)).inserts.at(slot) = insert;
}

void SimMix::setInserts(int index, std::vector<SimMixInsert> inserts) {
    std::lock_guard lock(mutex_);
    state_.tracks.at(static_cast<std::size_t>(index)).inserts = std::move(inserts);
}

void SimMix::setOutputVolume(double db) {
    std::lock_guard lock(mutex_);
    state_.outputVolumeDb = db;
}

double SimMix::panLeft(int pan) {
    const double p = std::clamp(pan, -64, 63) / 64.0;
    return std::cos((p + 1) * std::numbers::pi / 4);
}

double SimMix::panRight(int pan) {
    const double p = std::clamp(pan, -64, 63) / 64.0;
    return std::sin((p + 1) * std::numbers::pi / 4);
}

std::int64_t SimMix::sampleAt(double positionSeconds) const {
    return static_cast<std::int64_t>(std::llround(positionSeconds * options_.sampleRate));
}

// A track without regions sounds everywhere. Regions are pairs of bars with both ends included. At
// 48000 Hz, 120 bpm and 4 beats per bar, position 96000 is beat 4 and so the start of bar 2.
bool SimMix::sounds(const SimMixTrack& t, std::int64_t position) const {
    if (t.regions.empty()) return true;
    const double beats = static_cast<double>(position) / options_.sampleRate * options_.bpm / 60.0;
    const int bar = static_cast<int>(std::floor(beats / options_.beatsPerBar)) + 1;
    return std::any_of(t.regions.begin(), t.regions.end(),
                       [&](const auto& r) { return r.first <= bar && bar <= r.second; });
}

std::vector<double> SimMix::render(const State& s, int index, std::int64_t start, std::size_t frames,
                                   int depth) const {
    std::vector<double> out(frames, 0.0);
    if (depth > kMaxRoutingDepth) return out;  // a routing loop feeds nothing further
    const SimMixTrack& t = s.tracks.at(static_cast<std::size_t>(index));
    // Only soloed tracks that are not auxes count, and auxes stay open during a solo. Feeders pass
    // through this same test, so an aux then carries only the soloed tracks and other auxes.
    const bool anySolo =
        std::any_of(s.tracks.begin(), s.tracks.end(), [](const auto& x) { return x.soloed && !x.isAux; });
    if (t.muted || (anySolo && !t.isAux && !t.soloed)) return out;

    // Filters and compressors carry state: render a little earlier so it has settled at `start`.
    const bool stateful = std::any_of(t.inserts.begin(), t.inserts.end(), hasState);
    // A tenth of a second, 4800 samples at 48000 Hz.
    const auto preRoll = stateful ? static_cast<std::size_t>(options_.sampleRate / 10) : std::size_t{0};
    const std::int64_t from = start - static_cast<std::int64_t>(preRoll);
    std::vector<double> x(frames + preRoll, 0.0);
    if (t.isAux) {
        for (std::size_t j = 0; j < s.tracks.size(); ++j) {
            if (static_cast<int>(j) == index) continue;
            const SimMixTrack& feeder = s.tracks[j];
            // The output routing and each matching send add up as linear gains: routed at 1.0 plus
            // a send at -6 dB makes about 1.5. The feeder's signal comes after its own fader, so
            // its volume scales its sends too.
            double gain = feeder.outputBus == t.inputBus && t.inputBus > 0 ? 1.0 : 0.0;
            for (const auto& send : feeder.sends)
                if (!send.bypassed && send.bus == t.inputBus) gain += fromDb(send.levelDb);
            if (gain == 0) continue;
            // Asks for the aux's pre-roll as well, so that its inserts settle on real signal; a
            // feeder with stateful inserts adds a pre-roll of its own.
            auto fed = render(s, static_cast<int>(j), from, x.size(), depth + 1);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += gain * fed[i];
        }
    } else {
        // Whether the track sounds changes only at bar lines: decide it once per bar.
        const double samplesPerBar = options_.sampleRate * 60.0 / options_.bpm * options_.beatsPerBar;
        std::int64_t nextBarLine = 0;
        bool sounding = false;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const std::int64_t position = from + static_cast<std::int64_t>(i);
            // A pre-roll can reach back before the song's start; those samples stay silent.
            if (position < 0) continue;
            if (position >= nextBarLine || i == 0) {
                sounding = sounds(t, position);
                const double bar = std::floor(static_cast<double>(position) / samplesPerBar) + 1;
                // A bar line may fall between two samples, and rounding up picks the first sample
                // inside the new bar: 88615.4 samples per bar put the second bar at 88616.
                nextBarLine = static_cast<std::int64_t>(std::ceil(bar * samplesPerBar));
            }
            if (sounding) x[i] = t.source.at(position, options_.sampleRate);
        }
    }
    for (const auto& insert : t.inserts) applyInsert(insert, x, options_.sampleRate);
    const double fader = fromDb(t.volumeDb);
    // Drops the pre-roll, so out[0] is the sample at start.
    for (std::size_t i = 0; i < frames; ++i) out[i] = x[i + preRoll] * fader;
    return out;
}

SimMix::Stereo SimMix::renderOutput(const State& s, std::int64_t start, std::size_t frames) const {
    Stereo out{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    const double master = fromDb(s.outputVolumeDb);
    for (std::size_t j = 0; j < s.tracks.size(); ++j) {
        const SimMixTrack& t = s.tracks[j];
        // Tracks on other buses are heard only through the auxes they feed.
        if (t.outputBus != 0) continue;
        auto mono = render(s, static_cast<int>(j), start, frames, 0);
        const double l = panLeft(t.pan) * master;
        const double r = panRight(t.pan) * master;
        for (std::size_t i = 0; i < frames; ++i) {
            out.left[i] += l * mono[i];
            out.right[i] += r * mono[i];
        }
    }
    return out;
}

// The track after its inserts and fader, but before pan and output volume.
std::vector<float> SimMix::trackSignal(int index, double positionSeconds, std::size_t frames) const {
    const State s = state();
    auto x = render(s, index, sampleAt(positionSeconds), frames, 0);
    return std::vector<float>(x.begin(), x.end());
}

SimMix::Stereo SimMix::outputStereo(double positionSeconds, std::size_t frames) const {
    return renderOutput(state(), sampleAt(positionSeconds), frames);
}

std::vector<float> SimMix::outputSignal(double positionSeconds, std::size_t frames) const {
    auto stereo = outputStereo(positionSeconds, frames);
    std::vector<float> mid(frames);
    // The average of both sides: a centred track comes out at about 0.707 of its mono level, one
    // panned hard left at 0.5.
    for (std::size_t i = 0; i < frames; ++i)
        mid[i] = static_cast<float>((stereo.left[i] + stereo.right[i]) / 2);
    return mid;
}

}  // namespace velmora::sim
