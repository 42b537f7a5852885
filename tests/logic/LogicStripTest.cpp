/*
 * Tests what the inspector reads from Logic's channel strips: the strip data, input and output
 * routing, the name of the output track, and which tracks are muted. Some tests use the Inspector
 * that the simulated Logic draws for its project, others build a window of hand-made nodes to
 * reach layouts the simulation does not draw. In both cases a change to the state shows in the
 * accessibility tree only after refresh, and a window element is looked up by its key.
 */
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;
using sim::ScenarioBuilder;
using sim::SimLogic;
using sim::SimWindow;
using sim::SimWorld;

// Looked up straight by key, so these tests do not depend on the inspector's own window search.
AXElement mainWindow(SimWorld& w) {
    return w.ax.elementFor(w.ax.nodeByKey(SimLogic::kPid, SimLogic::mainWindowKey()));
}

// A window holding `content`, added to Logic, and its element.
AXElement fixtureWindow(SimWorld& w, std::vector<NodeSpec> content, const std::string& title = "Fixture") {
    SimWindow window;
    // Counting the windows already there gives each fixture its own id, as long as none is removed
    // in between.
    window.id = 900 + static_cast<int>(w.logic.state().windows.size());
    window.title = title;
    window.content = std::move(content);
    w.logic.state().windows.push_back(window);
    // The new window gets its node only here, so the lookup on the next line must come after it.
    w.logic.refresh();
    return w.ax.elementFor(w.ax.nodeByKey(SimLogic::kPid, SimLogic::windowKey(window.id)));
}

NodeSpec node(const std::string& key, const std::string& role, const std::string& description) {
    NodeSpec n(key, role);
    n.set("AXDescription", description);
    return n;
}

// The width is a parameter because the inspector tells the Inspector's narrow area from the wide
// Mixer by it.
NodeSpec mixerArea(const std::string& key, double width, std::vector<NodeSpec> strips) {
    NodeSpec area = node(key, "AXLayoutArea", "Mixer");
    area.frame(makeRect(0, 0, width, 500));
    area.children = std::move(strips);
    return area;
}

TEST(InspectorStrip, ReadsTheSelectedTracksStripAsLogicShowsIt) {
    SimWorld world(ScenarioBuilder().track("Kick").track("Vox").selected().build());
    // Tracks are numbered from 1, so this is Vox, the second and selected one.
    auto* vox = world.logic.project().track(2);
    vox->volumeDb = -6;
    vox->pan = -20;
    vox->muted = true;
    vox->input = "Bus 4";
    vox->output = "Bus 2";
    // Bus 3 is entered twice. The strip lists it once, and the order of first appearance is kept:
    // Bus 3, Bus 1.
    vox->sendBuses = {3, 1, 3};
    vox->plugins = {"Channel EQ", "Compressor"};
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));

    auto strip = inspector.readChannelStrip(mainWindow(world));
    EXPECT_EQ(strip, (StripData{{"name", "Vox"},
                                {"channelMode", "Stereo"},
                                {"volume", "128"},
                                {"volumeDisplay", "-6.0 dB"},
                                {"pan", "-20"},
                                {"panDisplay", "-20"},
                                {"mute", "1"},
                                {"solo", "0"},
                                {"input", "Bus 4"},
                                {"inputBus", "Bus 4"},
                                {"output", "Bus 2"},
                                {"sends", {"Bus 3", "Bus 1"}}}))
        << strip.dump();
    EXPECT_EQ(inspector.readTrackInputBus(mainWindow(world)), "Bus 4");
    EXPECT_EQ(inspector.readTrackOutput(mainWindow(world)), "Bus 4") << "a bus above the inserts wins";
    // "Input 1" is not a bus, so the input bus becomes empty and the output is no longer hidden by
    // a bus above the inserts.
    vox->input = "Input 1";
    vox->output = "Stereo Output";
    world.logic.refresh();
    EXPECT_EQ(inspector.readTrackInputBus(mainWindow(world)), std::nullopt);
    EXPECT_EQ(inspector.readTrackOutput(mainWindow(world)), "Stereo Output");

    // Without the Inspector there is no area to read, and the result holds an error entry in place
    // of strip fields.
    world.logic.state().inspectorShown = false;
    world.logic.refresh();
    EXPECT_EQ(inspector.readChannelStrip(mainWindow(world)), (StripData{{"error", "Mixer area not found"}}));
}

TEST(InspectorStrip, ReadsTheChannelModeAndEveryKindOfOutputSlot) {
    struct Case {
        const char* output;
        const char* mode;
        std::vector<std::string> plugins;
    };
    const Case cases[] = {
        {"Output 3-4", "Mono", {"Channel EQ"}},
        {"Surround 5.1", "Surround", {"Channel EQ", "Compressor"}},
        {"Output 5-6", "Stereo", {}},  // no plug-in: the lowest routing button
    };
    for (const auto& c : cases) {
        SimWorld world(ScenarioBuilder()
                           .track("Kick")
                           .track("Vox")
                           .selected()
                           .output(c.output)
                           .channelMode(c.mode)
                           .build());
        // Plug-ins matter to the routing reads because their controls separate the buttons above
        // them from those below.
        world.logic.project().track(2)->plugins = c.plugins;
        world.logic.refresh();
        LogicInspector inspector(testing::logicServices(world));
        auto strip = inspector.readChannelStrip(mainWindow(world));
        EXPECT_EQ(strip["output"], c.output) << strip.dump();
        EXPECT_EQ(strip["channelMode"], c.mode) << strip.dump();
        EXPECT_EQ(inspector.readTrackOutput(mainWindow(world)), c.output);
        EXPECT_EQ(inspector.readTrackInputBus(mainWindow(world)), std::nullopt) << c.output;
    }

    // The output channel's own strip sends the mix to the hardware outputs.
    SimWorld world(
        ScenarioBuilder().track("Kick").track("Stereo Out", sim::TrackKind::Output).selected().build());
    LogicInspector inspector(testing::logicServices(world));
    // An output channel is routed to hardware outputs, so its strip reads "Output 1-2" and not the
    // name of another channel.
    EXPECT_TRUE(inspector.selectedStripIsOutput(mainWindow(world)));
    EXPECT_EQ(inspector.readChannelStrip(mainWindow(world))["output"], "Output 1-2");
    EXPECT_EQ(inspector.readTrackOutput(mainWindow(world)), "Output 1-2");
}

TEST(InspectorStrip, StripDataRulesForDisplaysNamesAndEmptyAreas) {
    SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    NodeSpec strip = node("fx/strip", "AXGroup", "Vox");
    NodeSpec level = node("fx/level", "AXTextField", "volume fader level");
    // The display is what follows the comma, with the blanks and the tab trimmed away: "-3.5 dB".
    level.set("AXTitle", "Volume,  -3.5 dB\t");
    NodeSpec fader = node("fx/fader", "AXSlider", "volume fader");
    // The empty description leaves the slider without a display of its own, so the one from the
    // text field must survive.
    fader.set("AXValue", 90).set("AXValueDescription", "");
    NodeSpec first = node("fx/name1", "AXTextField", "name");
    first.set("AXValue", "First");
    // A second name field, later in the strip, must not overwrite the first.
    NodeSpec second = node("fx/name2", "AXTextField", " name ");
    second.set("AXValue", "Second");
    NodeSpec pan = node("fx/pan", "AXSlider", "pan");
    pan.set("AXValue", 0).set("AXValueDescription", "+0");
    strip.add(std::move(level))
        .add(std::move(fader))
        .add(std::move(first))
        .add(std::move(second))
        .add(std::move(pan));
    auto window = fixtureWindow(world, {mixerArea("fx/area", 300, {std::move(strip)})});
    auto data = inspector.readChannelStrip(window);
    EXPECT_EQ(data["volumeDisplay"], "-3.5 dB") << "from the text field when the slider shows none";
    EXPECT_EQ(data["volume"], "90");
    EXPECT_EQ(data["name"], "First");
    EXPECT_EQ(data["panDisplay"], "+0");

    // A slider display read after the text field replaces it.
    StripData filled{{"volumeDisplay", "from field"}};
    NodeSpec shown = node("fx2/fader", "AXSlider", "volume fader");
    shown.set("AXValue", 1).set("AXValueDescription", "0.0 dB");
    auto other = fixtureWindow(world, {std::move(shown)}, "Other");
    inspector.readStripData(other, filled, 0, 10);
    EXPECT_EQ(filled["volumeDisplay"], "0.0 dB");

    // An area without strips gives a different error from a missing area, so the two cases can be
    // told apart.
    auto empty = fixtureWindow(world, {mixerArea("fx3/area", 300, {})}, "Empty");
    EXPECT_EQ(inspector.readChannelStrip(empty), (StripData{{"error", "No channel strip found"}}));
}

TEST(InspectorStrip, TheMixerAreaMustBeNarrowAndOutsideTheMixerWindowsPane) {
    struct Case {
        const char* name;
        NodeSpec content;
        bool found;
    };
    // The area is 300 points wide and would pass on width alone; the enclosing group described
    // "Mixer" is what rules it out.
    NodeSpec pane = node("c3/pane", "AXGroup", "Mixer");
    pane.add(mixerArea("c3/area", 300, {}));
    std::vector<Case> cases;
    // The limit is inclusive: 400 is accepted, 401 is not.
    cases.push_back({"400 points wide", mixerArea("c1/area", 400, {}), true});
    cases.push_back({"401 points wide", mixerArea("c2/area", 401, {}), false});
    cases.push_back({"inside a pane described Mixer", std::move(pane), false});
    for (auto& c : cases) {
        SimWorld world;
        LogicInspector inspector(testing::logicServices(world));
        auto window = fixtureWindow(world, {std::move(c.content)});
        EXPECT_EQ(inspector.inspectorMixerArea(window).has_value(), c.found) << c.name;
    }
}

TEST(InspectorStrip, TheAreaIsLookedForInTheInspectorFirst) {
    // Sixty tracks make a search of the whole window costly, so the small count of reads below
    // shows that the Inspector was searched first.
    SimWorld world(ScenarioBuilder().project("Song").tracks(60).build());
    world.logic.project().selectedTrackId = 2;
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    auto window = mainWindow(world);
    const auto stripNode = world.ax.nodeByKey(SimLogic::kPid, sim::SimInspector::stripKey("selected"));
    ASSERT_TRUE(stripNode);

    // The lookup reads the Inspector, not the 60 headers and lanes beside it.
    world.ax.resetCounters();
    auto strip = inspector.firstMixerStrip(window);
    ASSERT_TRUE(strip);
    EXPECT_EQ(*strip, world.ax.elementFor(stripNode));
    // The bound lies well below the 60 track headers, so a walk over them would exceed it.
    EXPECT_LT(world.ax.counters().total(), 30u);

    // A hidden Inspector takes its area with it; shown again, the new area is found.
    world.logic.state().inspectorShown = false;
    world.logic.refresh();
    EXPECT_FALSE(inspector.inspectorMixerArea(window));
    world.logic.state().inspectorShown = true;
    world.logic.refresh();
    auto again = inspector.firstMixerStrip(window);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, world.ax.elementFor(
                          world.ax.nodeByKey(SimLogic::kPid, sim::SimInspector::stripKey("selected"))));

    // An area wider than the Inspector is not taken there either.
    auto area = world.ax.nodeByKey(SimLogic::kPid, sim::SimInspector::areaKey());
    ASSERT_TRUE(area);
    // Written on the node itself and without a refresh. At 600 points it is beyond the 400
    // allowed.
    area->attributes["AXSize"] = AXValue(Size{600, 500});
    EXPECT_FALSE(inspector.inspectorMixerArea(window));
}

TEST(InspectorStrip, RoutingReadsNeedAPluginControlForTheInputBus) {
    SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    NodeSpec strip = node("r/strip", "AXGroup", "Aux");
    // The frames decide here: the bus button sits at y = 10 and the output at y = 300, with no
    // plug-in control between them. Nothing marks the bus as lying above the inserts, so it is not
    // reported as the input, and the lower button is taken as the output.
    strip.add(node("r/bus", "AXButton", "Bus 5").frame(makeRect(0, 10, 50, 20)))
        .add(node("r/out", "AXButton", "Output 1-2").frame(makeRect(0, 300, 50, 20)));
    auto window = fixtureWindow(world, {mixerArea("r/area", 300, {std::move(strip)})});
    EXPECT_EQ(inspector.readTrackInputBus(window), std::nullopt);
    EXPECT_EQ(inspector.readTrackOutput(window), "Output 1-2") << "the lowest routing button";
}

TEST(OutputTrack, NamedByTheBounceButtonAndRememberedPerWindow) {
    SimWorld world(ScenarioBuilder().project("Song").track("Kick").selected().build());
    // Not the usual "Stereo Out", so a correct answer cannot come from the default name.
    world.logic.project().outputName = "Stereo Out 2";
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    auto window = mainWindow(world);
    EXPECT_EQ(inspector.outputTrackName(window), "Stereo Out 2");
    // The memory holds the window's title with the name, which is how a later answer is tied to
    // that window.
    EXPECT_EQ(inspector.lastOutputName,
              std::make_pair(std::string("Song - Tracks"), std::string("Stereo Out 2")));
    EXPECT_FALSE(inspector.selectedStripIsOutput(window));

    // Takes the strip away, so that the following answers can come only from memory.
    world.logic.state().inspectorShown = false;
    world.logic.refresh();
    EXPECT_EQ(inspector.outputTrackName(window), "Stereo Out 2") << "remembered for this window";
    EXPECT_EQ(inspector.outputTrackName(), "Stereo Out 2");
    world.logic.state().mainWindowTitle = "Other - Tracks";
    world.logic.refresh();
    // The window's title changed, the remembered name no longer applies, and the default is
    // returned.
    EXPECT_EQ(inspector.outputTrackName(window), "Stereo Out");

    // A master-like strip name without the button is taken but not remembered.
    NodeSpec master = node("m/strip", "AXGroup", "MASTER bus");
    // The Kick strip comes first and is passed over; "MASTER bus" is recognised in spite of its
    // capitals.
    auto fixture =
        fixtureWindow(world, {mixerArea("m/area", 300, {node("m/track", "AXGroup", "Kick"), master})});
    EXPECT_EQ(inspector.outputTrackName(fixture), "MASTER bus");
    // The remembered name is still the one read by way of the bounce button.
    EXPECT_EQ(inspector.lastOutputName->second, "Stereo Out 2");
}

TEST(OutputTrack, TheSelectedStripIsTheOutputWhenItCarriesTheBounceButton) {
    SimWorld world(
        ScenarioBuilder().track("Kick").track("Stereo Out", sim::TrackKind::Output).selected().build());
    LogicInspector inspector(testing::logicServices(world));
    // The positive answer must not move the simulated clock, so this time also serves as the start
    // for the negative one.
    auto before = world.clock.now();
    EXPECT_TRUE(inspector.selectedStripIsOutput(mainWindow(world)));
    EXPECT_EQ(world.clock.now(), before) << "answered at once";
    world.logic.project().selectedTrackId = 1;
    world.logic.refresh();
    EXPECT_FALSE(inspector.selectedStripIsOutput(mainWindow(world)));
    // A no is given only after waiting about 1.5 s for the button to appear; the tolerance leaves
    // room for the last poll.
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 1.5, 0.151);
}

TEST(Audibility, FolderMutesReachEveryTrackInside) {
    SimWorld world(ScenarioBuilder()
                       .folder("A",
                               [](ScenarioBuilder& a) {
                                   // C lies two folders deep, and only the outermost folder, A, is
                                   // muted.
                                   a.folder("B", [](ScenarioBuilder& b) { b.track("C"); });
                                   a.track("vox");
                               })
                       .muted()
                       .track("D")
                       .track("Vox")
                       .track("pad")
                       .muted()
                       .track("PAD")
                       .muted()
                       .build());
    LogicInspector inspector(testing::logicServices(world));
    auto snapshot = inspector.trackAudibilitySnapshot();
    // Folders take numbers too: A is 1, B 2, C 3, vox 4, D 5, Vox 6, pad 7 and PAD 8. The mute on
    // A reaches 2, 3 and 4, while 5 and 6 stay audible.
    EXPECT_EQ(snapshot.mutedByTrackNumber,
              (std::map<std::int64_t, bool>{
                  {1, true}, {2, true}, {3, true}, {4, true}, {5, false}, {6, false}, {7, true}, {8, true}}));
    EXPECT_EQ(snapshot.nameByTrackNumber.at(3), "C");
    // Names are compared in lower case, and a name is listed only if every track bearing it is
    // muted: both pads are, so "pad" appears once.
    EXPECT_EQ(snapshot.allMutedNames, (std::set<std::string>{"a", "b", "c", "pad"}))
        << "vox is muted once and audible once";
}

}  // namespace
}  // namespace velmora
