/*
 * Checks how parseMixerStrip turns the accessibility tree of one channel strip into a
 * MixerStripSnapshot. The first test sets up tracks in the simulated project, opens the Mixer and
 * compares the parsed strip with the values it set. The second builds strips by hand from nodes,
 * using the small helpers between the tests, to reach labels, values and orders of children that
 * the first does not show. In both, the nodes must be in the world before an element is asked for
 * by key.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;
using sim::ScenarioBuilder;
using testing::axNode;
using testing::MixerWorld;

TEST(MixerStripParsing, ReadsEverythingASimulatedStripShows) {
    MixerWorld w(ScenarioBuilder()
                     .track("Vox")
                     .muted()
                     .folder(
                         "Stack", [](auto&) {}, false)
                     .build());
    auto& vox = w.track(1);
    vox.input = "Bus 4";
    vox.output = "Bus 2";
    vox.pan = 20;
    vox.volumeDb = -6;
    vox.plugins = {"Channel EQ", "Compressor"};
    // The order matters: the strip lists its sends as Bus 3, Bus 1, in slot order and not sorted
    // by bus number.
    vox.sendBuses = {3, 1};
    w.mixer->setSendLevelDb(1, 3, -12);
    // The plug-in index counts from 0, so this bypasses "Compressor" and leaves "Channel EQ"
    // active.
    w.mixer->setPluginBypassed(1, 1, true);
    w.openMixer(w.world.logic.state().mainWindowFrame);

    auto strip = w.inspector.parseMixerStrip(w.strip("1"));
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->name, "Vox");
    // No value means the strip has no disclosure triangle, which differs from the closed folder
    // below, whose value is false.
    EXPECT_EQ(strip->stackExpanded, std::nullopt);
    EXPECT_TRUE(strip->isMuted);
    EXPECT_FALSE(strip->isSoloed);
    EXPECT_EQ(strip->volumeRaw, std::to_string(w.mixer->fader(1).value));
    EXPECT_EQ(strip->volumeDisplay, "-6.0 dB");
    EXPECT_EQ(strip->panRaw, "20");
    EXPECT_EQ(strip->panDisplay, "+20");
    EXPECT_EQ(strip->channelMode, "Stereo");
    EXPECT_EQ(strip->output, "Bus 2");
    EXPECT_EQ(strip->inputBus, "Bus 4");
    ASSERT_EQ(strip->sends.size(), 2u);
    EXPECT_EQ(strip->sends[0], (MixerStripSnapshot::Send{"Bus 3", "-12.0 dB", false}));
    EXPECT_EQ(strip->sends[1], (MixerStripSnapshot::Send{"Bus 1", "0.0 dB", false}));
    ASSERT_EQ(strip->plugins.size(), 2u) << "the automation group and the empty slot are no inserts";
    EXPECT_EQ(strip->plugins[1].name, "Compressor");
    EXPECT_TRUE(strip->plugins[1].isBypassed);
    EXPECT_EQ(strip->plugins[0].y, 50);

    auto stack = w.inspector.parseMixerStrip(w.strip("2"));
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->stackExpanded, false);
    EXPECT_EQ(stack->output, "Stereo Output");
    EXPECT_EQ(stack->inputBus, std::nullopt) << "an input that is no bus";
}

NodeSpec field(const std::string& key, const std::string& value) {
    NodeSpec n = axNode(key, "AXTextField", "name");
    n.set("AXValue", value);
    return n;
}

NodeSpec button(const std::string& key, const std::string& description, const std::string& help) {
    NodeSpec n = axNode(key, "AXButton", description);
    if (!help.empty()) n.set("AXHelp", help);
    return n;
}

// Builds a plug-in slot: a group with an "open" button and a ticked Bypass box. Without the button
// the group must not count as an insert.
NodeSpec slot(const std::string& key, const std::string& description, double y, bool withOpen = true) {
    NodeSpec g = axNode(key, "AXGroup", description, makeRect(0, y, 50, 20));
    if (withOpen) g.add(axNode(key + "/open", "AXButton", "open"));
    NodeSpec bypass = axNode(key + "/bypass", "AXCheckBox", "Bypass");
    bypass.set("AXValue", 1);
    g.add(bypass);
    return g;
}

// Children are added out of their order on screen, so the expected order of sends and plug-ins can
// only come from their positions.
TEST(MixerStripParsing, FollowsTheRulesForEachKindOfChild) {
    MixerWorld w;
    NodeSpec strip = axNode("strip", "AXGroup", "Strip", makeRect(0, 100, 80, 600));
    NodeSpec mute = button("mute", "Mute", "");
    mute.set("AXValue", "ON");
    NodeSpec solo = button("solo", "solo", "");
    // Given as a number on purpose: Mute above has the text "ON" and counts as set, whereas the
    // number 1 does not.
    solo.set("AXValue", 1);
    // Each knob shares its height with one send group: the knob at y 300 belongs to "B 5" and the
    // one at y 270 to "Bus 2". Both spellings of the label, with and without the space, have to be
    // recognised.
    NodeSpec knobLow = axNode("k2", "AXSlider", "Send Knob", makeRect(55, 300, 20, 20));
    knobLow.set("AXValueDescription", "-3.0 dB");
    NodeSpec knobHigh = axNode("k1", "AXSlider", "sendknob", makeRect(55, 270, 20, 20));
    knobHigh.set("AXValueDescription", "-9.0 dB");
    NodeSpec triangle("tri", "AXDisclosureTriangle");
    triangle.set("AXValue", "open");
    strip.add(field("name", "Keys"))
        .add(triangle)
        .add(mute)
        .add(solo)
        .add(axNode("low", "AXGroup", "B 5", makeRect(0, 300, 50, 20)))
        .add(axNode("high", "AXGroup", "Bus 2", makeRect(0, 270, 50, 20)))
        .add(knobLow)
        .add(knobHigh)
        .add(slot("second", "Compressor", 180))
        .add(slot("first", "Channel EQ", 150))
        .add(slot("auto", "Latch", 400))
        .add(slot("onlyopen", "Chorus", 420, false))
        .add(button("out", "Surround", "Output slot: choose"))
        .add(button("in", "Bus 9", "Input slot: choose"));
    NodeSpec named = axNode("named", "AXGroup", "Strip", makeRect(0, 0, 80, 600));
    named.add(button("stereo", "Stereo Output", "")).add(button("busout", "Bus 3", "Routes the output"));
    named.add(field("n2", "Pad"));
    // The name field is there but holds no value, and a strip without a name is refused as a whole
    // instead of returned with an empty one.
    NodeSpec nameless = axNode("nameless", "AXGroup", "Strip");
    nameless.add(axNode("nm", "AXTextField", "name")).add(mute);
    testing::fixtureWindow(w.world, {strip, named, nameless});

    auto keys = w.inspector.parseMixerStrip(w.element("strip"));
    ASSERT_TRUE(keys);
    EXPECT_EQ(keys->stackExpanded, false) << "a triangle whose value is no number";
    EXPECT_TRUE(keys->isMuted);
    EXPECT_FALSE(keys->isSoloed) << "a numeric value renders as digits, not \"on\"";
    ASSERT_EQ(keys->sends.size(), 2u);
    EXPECT_EQ(keys->sends[0], (MixerStripSnapshot::Send{"Bus 2", "-9.0 dB", false}));
    // The short label "B 5" is reported as "Bus 5", the same form a full label has.
    EXPECT_EQ(keys->sends[1], (MixerStripSnapshot::Send{"Bus 5", "-3.0 dB", false}));
    ASSERT_EQ(keys->plugins.size(), 2u);
    // The y of a plug-in is measured from the top of its strip: the slot at 150 in a strip at 100
    // gives 50, and the one at 180 gives 80. The index follows the height too, so "Channel EQ" is
    // 0 although it was added second.
    EXPECT_EQ(keys->plugins[0], (MixerStripSnapshot::Plugin{0, "Channel EQ", true, 50}));
    EXPECT_EQ(keys->plugins[1], (MixerStripSnapshot::Plugin{1, "Compressor", true, 80}));
    EXPECT_EQ(keys->output, "Surround");
    EXPECT_EQ(keys->inputBus, "Bus 9");

    auto pad = w.inspector.parseMixerStrip(w.element("named"));
    ASSERT_TRUE(pad);
    EXPECT_EQ(pad->output, "Bus 3") << "a bus whose help mentions the output; the later rule wins";
    EXPECT_EQ(w.inspector.parseMixerStrip(w.element("nameless")), std::nullopt);
    EXPECT_TRUE(w.inspector.isInsertSlotGroup(w.element("first"), "Channel EQ"));
    // This group has the same button and Bypass box as a real insert, so only its description,
    // "Latch", can rule it out.
    EXPECT_FALSE(w.inspector.isInsertSlotGroup(w.element("auto"), "Latch"));
    EXPECT_FALSE(w.inspector.isInsertSlotGroup(w.element("onlyopen"), "Chorus"));
}

}  // namespace
}  // namespace velmora
