/*
 * Holds one hand-ordered list of effect names and a lower-cased set derived from it. The list
 * serves display, where order and capitals count; the set serves lookups, where neither does. Both
 * are built on first use and then shared by reference, and the set takes its content from the
 * list, so a name is added or changed in one place only.
 */
#include "support/LogicBuiltInPlugins.hpp"

#include "base/Text.hpp"

namespace velmora::LogicBuiltInPlugins {

// The order is not alphabetical as a whole: "Tape Delay" is followed by "Bitcrusher". Code that
// searches this list must therefore scan it, not bisect it.
const std::vector<std::string>& effectNames() {
    // A local static is initialised once even when several threads make the first call together,
    // and it is const, so later readers need no lock.
    static const std::vector<std::string> names{"Amp Designer",
                                                "Bass Amp Designer",
                                                "Pedalboard",
                                                "Delay Designer",
                                                "Echo",
                                                "Sample Delay",
                                                "Stereo Delay",
                                                "Tape Delay",
                                                "Bitcrusher",
                                                "ChromaGlow",
                                                "Clip Distortion",
                                                "Distortion",
                                                "Distortion II",
                                                "Overdrive",
                                                "Phase Distortion",
                                                "Adaptive Limiter",
                                                "Compressor",
                                                "DeEsser 2",
                                                "Enveloper",
                                                "Expander",
                                                "Limiter",
                                                "Multipressor",
                                                "Noise Gate",
                                                "Surround Compressor",
                                                "Channel EQ",
                                                "Linear Phase EQ",
                                                "Match EQ",
                                                "Single Band EQ",
                                                "Vintage Console EQ",
                                                "Vintage Graphic EQ",
                                                "Vintage Tube EQ",
                                                "AutoFilter",
                                                "EVOC 20 Filterbank",
                                                "EVOC 20 TrackOscillator",
                                                "Fuzz-Wah",
                                                "Spectral Gate",
                                                "Binaural Post-Processing",
                                                "Direction Mixer",
                                                "Stereo Spread",
                                                "Mastering Assistant",
                                                "BPM Counter",
                                                "Correlation Meter",
                                                "Level Meter",
                                                "Loudness Meter",
                                                "MultiMeter",
                                                "Tuner",
                                                "Chorus",
                                                "Ensemble",
                                                "Flanger",
                                                "Microphaser",
                                                "Modulation Delay",
                                                "Phaser",
                                                "Ringshifter",
                                                "Rotor Cabinet",
                                                "Scanner Vibrato",
                                                "Spreader",
                                                "Tremolo",
                                                "Beat Breaker",
                                                "Phat FX",
                                                "Remix FX",
                                                "Step FX",
                                                "Pitch Correction",
                                                "Pitch Shifter",
                                                "Vocal Transformer",
                                                "ChromaVerb",
                                                "EnVerb",
                                                "Quantec Room Simulator",
                                                "SilverVerb",
                                                "Space Designer",
                                                "Denoiser",
                                                "Exciter",
                                                "SubBass",
                                                "Down Mixer",
                                                "Gain",
                                                "I/O",
                                                "Test Oscillator"};
    // The reference stays valid until the program's static objects are destroyed, so callers need
    // not copy the list.
    return names;
}

// Lookups match whole names and need a key lower-cased in the same way: "channel eq" is found,
// "Channel EQ" is not. Only case is folded, so spaces, digits and signs still count: "DeEsser 2"
// is stored as "deesser 2", and "deesser" alone finds nothing.
const std::set<std::string>& effectNamesLowercased() {
    // Building the set calls effectNames(), which completes its own static first. The dependency
    // must stay one-way: if effectNames() ever called back here, this static would be entered
    // again during its own initialisation, which the language leaves undefined.
    static const std::set<std::string> lowered = [] {
        std::set<std::string> out;
        // A set drops repeats silently, so two names that differed only in case would become one
        // entry. The present names all stay distinct, which gives the set as many entries as the
        // list.
        for (const auto& name : effectNames()) out.insert(text::lowercase(name));
        return out;
    }();
    // Iterating over the set gives sorted order, starting with "adaptive limiter", whereas the
    // list starts with "Amp Designer"; anything shown to the user in Logic's order has to come
    // from effectNames().
    return lowered;
}

}  // namespace velmora::LogicBuiltInPlugins
