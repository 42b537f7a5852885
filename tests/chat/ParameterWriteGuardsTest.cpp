/*
 * Checks the decisions made before a plug-in parameter is written: which EQ band a label belongs
 * to, whether a write would switch that band off, whether a label says too little to act on, and
 * when repeated writes to one control must stop. The guards with memory work on a
 * ChatToolExecutorState that each test fills by hand. A control key made of track, plug-in and
 * label ties the recorded writes, refusals and placed bands together.
 */
#include <gtest/gtest.h>

#include "chat/ParameterWriteGuards.hpp"

namespace velmora {
namespace {

using G = ParameterWriteGuards;

TEST(ParameterWriteGuards, BandsSwitchOffsAndOpaqueLabels) {
    EXPECT_EQ(G::eqBand(" Band 3 Gain "), std::optional<std::string>("Band 3"));
    EXPECT_EQ(G::eqBand("Low Shelf Frequency"), std::optional<std::string>("Low Shelf"));
    EXPECT_EQ(G::eqBand("High Cut Slope"), std::optional<std::string>("High Cut"));
    EXPECT_EQ(G::eqBand("Peak 2"), std::optional<std::string>("Peak 2"));
    EXPECT_FALSE(G::eqBand("Threshold"));
    // The label begins with the letters of "Band" but no number follows, so a plain prefix test
    // would wrongly find a band here.
    EXPECT_FALSE(G::eqBand("Bandwidth Gain"));

    struct Switch {
        const char* label;
        const char* value;
        bool off;
    };
    // Whether "0" means off depends on the label: it does for "Band 3 On" but not for "Band 3
    // Gain". "Mix" belongs to no band, so even "off" is let through.
    for (const auto& c : std::vector<Switch>{{"Band 3", " OFF ", true},
                                             {"Band 3 On", "0", true},
                                             {"Band 3 Used", "unused", true},
                                             {"Band 3 Gain", "0", false},  // a gain of 0 leaves the band on
                                             {"Band 3", "on", false},
                                             {"Mix", "off", false}})
        EXPECT_EQ(G::isBandOffWrite(c.label, c.value), c.off) << c.label << " = " << c.value;

    struct Label {
        const char* label;
        const char* plugin;
        bool opaque;
    };
    // The plug-in name takes part in the decision: a bare "3" is opaque on a Compressor but not on
    // either equalizer. A blank label does not count as opaque.
    for (const auto& c : std::vector<Label>{{"Knob 3", "Channel EQ", true},
                                            {"param12", "Compressor", true},
                                            {"P7", "Compressor", true},
                                            {"3", "Compressor", true},
                                            {"3", "Channel EQ", false},
                                            {"3", "Linear Phase Equalizer", false},
                                            {"Threshold", "Compressor", false},
                                            {"  ", "Compressor", false}})
        EXPECT_EQ(G::isOpaqueParameterLabel(c.label, c.plugin), c.opaque) << c.label << " on " << c.plugin;
}

TEST(ParameterWriteGuards, TheSeventhWriteToOneControlIsARunaway) {
    ChatToolExecutorState state;
    const auto key = G::controlKey("Bass", G::pluginKey("Compressor", -1), "Threshold");
    EXPECT_EQ(key, "bass|compressor:-1|threshold");
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(G::runaway(state, "t1", key)) << i;
        // The guard does not record the write itself, so the test appends it after each check.
        // Calls that find 0 to 5 entries pass, and the one that finds 6 returns that count.
        state.paramAdjustmentsThisTurn["t1"][key].push_back("-20 dB");
    }
    EXPECT_EQ(G::runaway(state, "t1", key), std::optional<std::size_t>(6));
    EXPECT_FALSE(G::runaway(state, "t2", key));  // per thread
    EXPECT_FALSE(G::runaway(state, "t1", G::controlKey("Bass", G::pluginKey("Compressor", 1), "Threshold")));
    EXPECT_EQ(
        G::runawayText(6, "Threshold", "Compressor", "Bass"),
        "Skipped Threshold on 'Compressor' on 'Bass' \u2014 6 writes to this one control this turn is a "
        "runaway. Stop, report what each value did, and ask the user.");
}

TEST(ParameterWriteGuards, AUserBandIsSwitchedOffOnlyWhenAskedTwiceInOneTurn) {
    ChatToolExecutorState state;
    state.turnCounter = 4;
    const auto band = G::controlKey("Bass", "Channel EQ:-1", "Band 3");
    // This call both refuses and remembers that it refused in turn 4, so the order of the calls
    // below matters.
    EXPECT_TRUE(G::refuseBandOff(state, band, "Bass", "Channel EQ"));
    EXPECT_FALSE(G::refuseBandOff(state, band, "Bass", "Channel EQ"));  // the same write again this turn
    state.turnCounter = 5;
    EXPECT_TRUE(G::refuseBandOff(state, band, "Bass", "Channel EQ"));  // refused again in a later turn

    state.bandsPlacedByUs.insert(band);
    EXPECT_FALSE(G::refuseBandOff(state, band, "Bass", "Channel EQ"));
    // This key holds just track and plug-in, so it covers a band that was never recorded as
    // placed.
    state.pluginsAddedByUs.insert("vox|channel eq");
    EXPECT_FALSE(
        G::refuseBandOff(state, G::controlKey("Vox", "Channel EQ:-1", "Band 1"), "Vox", "Channel EQ"));
    EXPECT_EQ(
        G::bandNotOursText("Band 3", "Channel EQ").rfind("Band 3 on Channel EQ was NOT placed by Velmora", 0),
        0u);
}

}  // namespace
}  // namespace velmora
