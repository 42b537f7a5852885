/*
 * Builds small mixes from sines and noise and compares the level heard at a track, a bus or the
 * stereo output with a value worked out by hand. Tracks are added first and then addressed by the
 * index that add returns; later changes to faders, inserts, mute or solo show in the next signal
 * asked for. Most comparisons are in RMS decibels, with -200 standing for silence. The last test
 * leaves the mixer out and reads a looped WAV source directly.
 */
#include "sim/mix/SimMix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "testing/TempDir.hpp"

namespace velmora::sim {
namespace {

// Averages the squares and takes 10 log10, so a full-scale sine with mean square 0.5 gives about
// -3.01. Empty or all-zero input returns -200, which avoids a division by zero and the logarithm
// of zero.
double rmsDb(const std::vector<float>& x) {
    double sum = 0;
    for (float v : x) sum += static_cast<double>(v) * v;
    return x.empty() || sum == 0 ? -200 : 10 * std::log10(sum / static_cast<double>(x.size()));
}

SimMixTrack sineTrack(std::string name, double hz, double peakDb) {
    SimMixTrack t;
    t.name = std::move(name);
    t.source = SimMixSource::sine(hz, peakDb);
    return t;
}

constexpr double kSineRmsDb = -3.0103;  // a sine's RMS below its peak

TEST(SimMix, ControlsOfTheChannelStripShapeWhatItsInstanceHears) {
    struct Case {
        const char* name;
        std::function<void(SimMix&, int)> change;
        double expectedDb;  // RMS at the track's instance; a 0 dBFS, 1 kHz sine before the change
    };
    const std::vector<Case> cases{
        {"unchanged", [](SimMix&, int) {}, kSineRmsDb},
        {"fader -6 dB", [](SimMix& m, int t) { m.setVolume(t, -6); }, kSineRmsDb - 6},
        {"gain plug-in -10 dB", [](SimMix& m, int t) { m.setInsert(t, 0, SimMixInsert::gain(-10)); },
         kSineRmsDb - 10},
        {"bypassed gain plug-in",
         [](SimMix& m, int t) {
             auto g = SimMixInsert::gain(-10);
             g.bypassed = true;
             m.setInsert(t, 0, g);
         },
         kSineRmsDb},
        // One pole at 100 Hz: |H(1 kHz)| ≈ 0.1 (-20 dB).
        {"low-pass at 100 Hz", [](SimMix& m, int t) { m.setInsert(t, 0, SimMixInsert::lowPass(100)); },
         kSineRmsDb - 20},
        // RMS 17 dB over a -20 dB threshold at 4:1 loses three quarters of it.
        {"compressor 4:1 at -20 dB",
         [](SimMix& m, int t) { m.setInsert(t, 0, SimMixInsert::compressor(-20, 4)); },
         kSineRmsDb - 0.75 * (kSineRmsDb + 20)},
        {"muted", [](SimMix& m, int t) { m.setMute(t, true); }, -200},
        {"another track soloed", [](SimMix& m, int) { m.setSolo(1, true); }, -200},
        {"itself soloed", [](SimMix& m, int t) { m.setSolo(t, true); }, kSineRmsDb},
    };
    for (const auto& c : cases) {
        SimMix mix;
        auto t = sineTrack("Lead", 1000, 0);
        // A neutral 0 dB insert fills slot 0, so the cases that call setInsert replace an existing
        // plug-in.
        t.inserts = {SimMixInsert::gain(0)};
        // Added first and therefore index 0; the case that solos another track relies on "Other"
        // being index 1.
        const int lead = mix.add(t);
        mix.add(sineTrack("Other", 250, -6));
        c.change(mix, lead);
        // For the compressor the level is 16.99 dB over the threshold and loses 12.74 of that, so
        // about -15.75 dB is expected.
        EXPECT_NEAR(rmsDb(mix.trackSignal(lead, 1.0, 16000)), c.expectedDb, 0.6) << c.name;
    }
}

TEST(SimMix, BusesAndTheStereoOutSumWhatIsRoutedToThem) {
    SimMix mix;
    auto kick = sineTrack("Kick", 60, -6);
    kick.outputBus = 1;  // into the drum bus
    auto snare = sineTrack("Snare", 200, -6);
    snare.sends = {{2, -6, false}};  // to the reverb aux, and still to the Stereo Out
    snare.pan = -64;
    const int kickIndex = mix.add(kick);
    mix.add(snare);
    SimMixTrack drums;
    drums.name = "Drums";
    drums.isAux = true;
    drums.inputBus = 1;
    const int drumBus = mix.add(drums);
    SimMixTrack reverb;
    reverb.name = "Verb";
    reverb.isAux = true;
    reverb.inputBus = 2;
    const int verb = mix.add(reverb);

    EXPECT_NEAR(rmsDb(mix.trackSignal(drumBus, 0, 16000)), -6 + kSineRmsDb, 0.1);
    // The track's -6 dB and the send's -6 dB add up to a peak of -12 dB. The snare's hard-left pan
    // does not lower what the aux hears.
    EXPECT_NEAR(rmsDb(mix.trackSignal(verb, 0, 16000)), -12 + kSineRmsDb, 0.1);
    // Also prepares the stereo sums below: with the drum bus now at -12 dB like the reverb, one
    // aux value serves for both.
    mix.setVolume(kickIndex, -6);
    EXPECT_NEAR(rmsDb(mix.trackSignal(drumBus, 0, 16000)), -12 + kSineRmsDb, 0.1);

    // A hard-left snare reaches only the left side, where it adds in phase to its own reverb; the
    // centred auxes reach both sides 3 dB down.
    auto sideDb = [](const std::vector<double>& x) { return rmsDb(std::vector<float>(x.begin(), x.end())); };
    const double centre = std::sqrt(0.5);
    const double aux = std::pow(10, -12 / 20.0) * centre;  // the drum bus at 60 Hz, the reverb at 200 Hz
    // Same frequency and phase, so amplitudes add: 0.501 + 0.178 = 0.679.
    const double snareLeft = std::pow(10, -6 / 20.0) + aux;
    auto out = mix.outputStereo(0, 16000);
    // 60 Hz and 200 Hz both fit whole cycles into the second that is read, so their powers add,
    // and halving turns squared peaks into mean squares. This gives about -15.0 dB on the right
    // and, below, about -6.1 dB on the left.
    EXPECT_NEAR(sideDb(out.right), 10 * std::log10((aux * aux + aux * aux) / 2), 0.05);
    EXPECT_NEAR(sideDb(out.left), 10 * std::log10((snareLeft * snareLeft + aux * aux) / 2), 0.05);
    mix.setOutputVolume(-10);
    EXPECT_NEAR(sideDb(mix.outputStereo(0, 16000).right), 10 * std::log10((aux * aux + aux * aux) / 2) - 10,
                0.05);
}

TEST(SimMix, TracksSoundOnlyInsideTheirRegionsAndSourcesAreTheSameAtEveryAsk) {
    SimMix mix;  // 120 bpm in 4/4: two seconds a bar
    auto pad = SimMixTrack{};
    pad.name = "Pad";
    pad.source = SimMixSource::noise(-20, 7);
    // At two seconds a bar, bar 3 begins at 4 s and bar 4 ends at 8 s, which is where the reads
    // below expect sound and then silence.
    pad.regions = {{3, 4}};
    const int index = mix.add(pad);
    // Exact equality works because -200 is returned only when the sum of squares is zero, so a
    // single non-zero sample would fail it.
    EXPECT_EQ(rmsDb(mix.trackSignal(index, 0, 32000)), -200);
    EXPECT_NEAR(rmsDb(mix.trackSignal(index, 4, 32000)), -20, 0.2);
    EXPECT_EQ(rmsDb(mix.trackSignal(index, 8, 16000)), -200);
    EXPECT_EQ(mix.trackSignal(index, 5, 100), mix.trackSignal(index, 5, 100));
    auto shifted = mix.trackSignal(index, 4.5, 1600);
    auto whole = mix.trackSignal(index, 4, 16000);
    // Half a second at 16 kHz is 8000 samples, so the noise depends on the position in the song
    // and not on where a read starts.
    EXPECT_EQ(std::vector<float>(whole.begin() + 8000, whole.begin() + 9600), shifted);
}

TEST(SimMix, EqualiserInsertsShapeTheToneAroundTheirFrequency) {
    struct Case {
        SimMixInsert eq;
        double hz;
        double expectedDb;  // the change of a sine's level at the instance
    };
    // A shelf has half its decibels at its corner frequency, hence 3 of 6 at 5 kHz, while a bell
    // has its full gain at the centre.
    const std::vector<Case> cases{
        {SimMixInsert::highShelf(5000, 6), 12000, 6}, {SimMixInsert::highShelf(5000, 6), 5000, 3},
        {SimMixInsert::highShelf(5000, 6), 200, 0},   {SimMixInsert::bell(250, -12, 0.7), 250, -12},
        {SimMixInsert::bell(250, -12, 0.7), 5000, 0}, {SimMixInsert::bell(1000, 4, 2), 1000, 4},
    };
    for (const auto& c : cases) {
        // Runs at 48 kHz because the 12 kHz sine lies above half of the 16 kHz used in the other
        // tests.
        SimMix mix(SimMix::Options{48000, 120, 4});
        auto track = sineTrack("Keys", c.hz, -6);
        track.inserts = {c.eq};
        const int t = mix.add(track);
        EXPECT_NEAR(rmsDb(mix.trackSignal(t, 1, 48000)) - (kSineRmsDb - 6), c.expectedDb, 0.3) << c.hz;
    }
}

TEST(SimMixSource, WavFilesLoopAtTheMixRate) {
    testing::TempDir dir;
    const auto path = (dir.path() / "tri.wav").string();
    {
        // 16-bit mono at 8 kHz: 0, 0.5, 0, -0.5.
        auto le = [](std::ofstream& o, std::uint32_t v, int bytes) {
            // Lowest byte first, as WAV requires: 8000 is 0x1F40 and is written as 40 1F.
            for (int i = 0; i < bytes; ++i) o.put(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        // The stream is closed at the end of this block, so the file is complete before fromWav
        // opens it.
        std::ofstream o(path, std::ios::binary);
        o << "RIFF";
        le(o, 36 + 8, 4);
        o << "WAVEfmt ";
        le(o, 16, 4), le(o, 1, 2), le(o, 1, 2), le(o, 8000, 4), le(o, 8000 * 2, 4), le(o, 2, 2), le(o, 16, 2);
        o << "data";
        le(o, 8, 4);
        // Full scale is 32768, so 16384 reads back as 0.5.
        for (int v : {0, 16384, 0, -16384})
            le(o, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)), 2);
    }
    auto source = SimMixSource::fromWav(path);
    ASSERT_TRUE(source);
    std::vector<double> heard;
    for (std::int64_t i = 0; i < 10; ++i) heard.push_back(source->at(i, 16000));
    // At twice the file's rate each step is half a file sample, and the odd steps fall midway
    // between two neighbours. Step 7 lies between the last sample, -0.5, and the first, 0, which
    // shows that the loop is interpolated across its seam; step 8 starts over.
    const std::vector<double> expected{0, 0.25, 0.5, 0.25, 0, -0.25, -0.5, -0.25, 0, 0.25};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(heard[i], expected[i], 1e-6) << i;
    EXPECT_FALSE(SimMixSource::fromWav((dir.path() / "missing.wav").string()));
}

}  // namespace
}  // namespace velmora::sim
