#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/mix/SimMixSource.hpp"

namespace velmora::sim {

// A plug-in in a simulated track's insert chain that shapes its sound.
struct SimMixInsert {
    enum class Kind { Gain, LowPass, HighPass, Compressor, HighShelf, Bell, Sections };
    Kind kind = Kind::Gain;
    double gainDb = 0;         // Gain; also the compressor's make-up gain
    double cutoffHz = 1000;    // LowPass, HighPass (one pole); HighShelf, Bell (their gain is gainDb)
    double q = 0.7071;         // Bell
    double thresholdDb = -20;  // Compressor (30 ms RMS detector, 10 ms attack, 100 ms release)
    double ratio = 4;
    bool bypassed = false;
    std::vector<SimMixInsert> sections;  // Sections: run one after another (an equaliser's bands)

    static SimMixInsert gain(double db);
    static SimMixInsert lowPass(double hz);
    static SimMixInsert highPass(double hz);
    static SimMixInsert compressor(double thresholdDb, double ratio, double makeUpDb = 0);
    // Second-order equaliser sections (sim/mix/SimMixEq.cpp).
    static SimMixInsert highShelf(double hz, double gainDb);
    static SimMixInsert bell(double hz, double gainDb, double q);
};

// A post-fader send to a bus.
struct SimMixSend {
    int bus = 1;
    double levelDb = 0;
    bool bypassed = false;
};

// One channel of the simulated mix: an audio track playing its source inside its regions, or an aux
// whose input is a bus. Its output is the Stereo Out (bus 0) or a bus.
struct SimMixTrack {
    std::string name;
    SimMixSource source = SimMixSource::silence();
    bool isAux = false;
    int inputBus = 0;  // aux only
    double volumeDb = 0;
    int pan = 0;  // -64 … 63
    bool muted = false;
    bool soloed = false;
    int outputBus = 0;  // 0: the Stereo Out
    std::vector<SimMixSend> sends;
    std::vector<SimMixInsert> inserts;
    std::vector<std::pair<int, int>> regions;  // start and end bar, both included; none: the whole song
};

// The simulated mix: tracks shaped by their inserts, faders, pans, mutes, solos and sends, buses
// summed into their auxes, and everything routed there summed into the Stereo Out. Listeners (the
// companion plug-in instances) ask what they hear at a song position; the mix computes it from the
// sources, so a change of any control is heard from the next question on. Safe to change while
// other threads listen.
class SimMix {
  public:
    struct Options {
        int sampleRate = 16000;
        double bpm = 120;
        int beatsPerBar = 4;
    };
    static constexpr int kMaxRoutingDepth = 8;

    SimMix();
    explicit SimMix(Options options);

    int add(SimMixTrack track);  // the track's index
    std::size_t size() const;
    SimMixTrack track(int index) const;
    const Options& options() const { return options_; }

    void setVolume(int index, double db);
    void setPan(int index, int pan);
    void setMute(int index, bool muted);
    void setSolo(int index, bool soloed);
    void setSendLevel(int index, std::size_t send, double db);
    void setInsert(int index, std::size_t slot, SimMixInsert insert);
    void setInserts(int index, std::vector<SimMixInsert> inserts);
    void setOutputVolume(double db);

    // What an instance at the end of the track's chain hears: mono, after inserts, fader, mute and solo.
    std::vector<float> trackSignal(int index, double positionSeconds, std::size_t frames) const;
    struct Stereo {
        std::vector<double> left;
        std::vector<double> right;
    };
    Stereo outputStereo(double positionSeconds, std::size_t frames) const;
    // What the output's instance hears: the middle, (L + R) / 2, of the Stereo Out after its fader.
    std::vector<float> outputSignal(double positionSeconds, std::size_t frames) const;

    // Constant-power pan gains.
    static double panLeft(int pan);
    static double panRight(int pan);

  private:
    struct State {
        std::vector<SimMixTrack> tracks;
        double outputVolumeDb = 0;
    };
    State state() const;
    std::int64_t sampleAt(double positionSeconds) const;
    std::vector<double> render(const State& s, int index, std::int64_t start, std::size_t frames,
                               int depth) const;
    Stereo renderOutput(const State& s, std::int64_t start, std::size_t frames) const;
    bool sounds(const SimMixTrack& t, std::int64_t position) const;

    Options options_;
    mutable std::mutex mutex_;
    State state_;
};

}  // namespace velmora::sim
