/*
 * Checks how the inspector sets a track header's mute or solo to a wanted state and reports the
 * outcome. A call first compares the present state, then tries the Inspector's strip button if
 * that strip shows the track, then a key command with one retry, and reads the header back. The
 * tests compare the reported outcome with the simulated track and with the number of key presses,
 * which tells the two routes apart.
 */
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimHeaderButtons.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using sim::SimWorld;
using Outcome = LogicInspector::HeaderButtonOutcome;

// The inspector is built from world, so world has to be declared first.
struct World {
    explicit World(sim::Scenario s) : world(std::move(s)), inspector(testing::logicServices(world)) {}
    SimWorld world;
    LogicInspector inspector;
    AXElement main() { return *inspector.findMainWindow(); }
    // Scans the headers afresh on every call. An unknown name records a test failure and returns
    // an empty header, so the test carries on instead of stopping here.
    TrackHeader header(const std::string& name) {
        for (const auto& h : inspector.findTrackHeaders(main()))
            if (h.name == name) return h;
        ADD_FAILURE() << "no header " << name;
        return {};
    }
    sim::SimHeaderButtons& buttons() { return *world.logic.component<sim::SimHeaderButtons>(); }
    // Counts key-down events since the world was built, so a later check in the same test includes
    // earlier presses of that key.
    int keys(std::uint16_t code) {
        int n = 0;
        for (const auto& r : world.desktop.events())
            if (r.event.type == EventType::KeyDown && r.event.keyCode == code) ++n;
        return n;
    }
};

// Vox is the second track, hence id 2 in the checks, and is the selected one.
sim::Scenario song() {
    return ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build();
}

TEST(HeaderButtons, MuteAndSoloLandThroughTheInspectorOrTheKeyAndAreReadBack) {
    World w(song());
    auto muted = w.inspector.clickTrackHeaderButton(w.header("Vox"), "mute", true, w.main());
    EXPECT_EQ(muted.outcome, Outcome::reached);
    EXPECT_TRUE(muted.success());
    EXPECT_TRUE(w.world.logic.project().track(2)->muted);
    EXPECT_EQ(w.keys(46), 0) << "the Inspector shows Vox: its strip button did it";

    // The Inspector shows Vox, the header is Kick's: the key goes to the selected track (Vox here),
    // so Kick's header never changes and the result says so.
    auto other = w.inspector.clickTrackHeaderButton(w.header("Kick"), "solo", true, w.main());
    EXPECT_EQ(other.outcome, Outcome::notReached);
    // The state reported is that of the header asked for, Kick's, not of the track that received
    // the key.
    EXPECT_EQ(other.stateNow, std::optional<bool>(false));
    EXPECT_EQ(w.keys(1), 2) << "one key and exactly one retry";

    auto again = w.inspector.clickTrackHeaderButton(w.header("Vox"), "mute", true, w.main());
    // Mute is a toggle, so pressing it again would switch it off; a state that already matches
    // must end the call early.
    EXPECT_EQ(again.outcome, Outcome::alreadySet);
    auto unknownHint = w.inspector.clickTrackHeaderButton(w.header("Vox"), "record", true, w.main());
    EXPECT_EQ(unknownHint.outcome, Outcome::noKeyCommand);
    EXPECT_FALSE(w.buttons().recordArmed(2)) << "nothing pressed";
}

TEST(HeaderButtons, KeyCommandIsUsedWhenTheStripButtonDoesNothing) {
    World w(song());
    w.buttons().config().stripIgnoresPresses = true;
    // The hint is accepted with a capital as well. One key is enough here: the retry comes only
    // when the first press has not landed.
    auto solo = w.inspector.clickTrackHeaderButton(w.header("Vox"), "Solo", true, w.main());
    EXPECT_EQ(solo.outcome, Outcome::reached);
    EXPECT_TRUE(w.world.logic.project().track(2)->soloed);
    EXPECT_EQ(w.keys(1), 1);
}

TEST(HeaderButtons, AnUnreadableButtonReadsAsOff) {
    World w(song());
    // The set holds track ids, so 2 is Vox.
    w.buttons().config().unreadableTracks = {2};
    // Asked for off: already there, nothing is pressed.
    auto off = w.inspector.clickTrackHeaderButton(w.header("Vox"), "mute", false, w.main());
    EXPECT_EQ(off.outcome, Outcome::alreadySet);
    EXPECT_TRUE(off.success());
    EXPECT_FALSE(w.world.logic.project().track(2)->muted);
    EXPECT_EQ(w.keys(46), 0);

    // Asked for on: it never reads on, so the strip button, the key and its one retry are used and
    // the result is not reached.
    auto on = w.inspector.clickTrackHeaderButton(w.header("Vox"), "mute", true, w.main());
    EXPECT_EQ(on.outcome, Outcome::notReached);
    EXPECT_FALSE(on.success());
    // The state is reported as false rather than left empty, so a caller can't tell an unreadable
    // button from one that is off.
    EXPECT_EQ(on.stateNow, std::optional<bool>(false));
    EXPECT_EQ(w.keys(46), 2);
}

TEST(HeaderButtons, ToggleStateRule) {
    World w(song());
    auto& node = *w.world.ax.nodeByKey(sim::SimLogic::kPid, "track/2/mute");
    auto element = w.world.ax.elementFor(w.world.ax.nodeByKey(sim::SimLogic::kPid, "track/2/mute"));
    const std::vector<std::pair<AXValue, bool>> cases{{AXValue(1), true},
                                                      {AXValue(0), false},
                                                      {AXValue("On"), true},
                                                      {AXValue("1"), true},
                                                      {AXValue("off"), false}};
    for (const auto& [value, on] : cases) {
        // Written straight into the node, so the element obtained above reads the new value with
        // no refresh. Numbers and text are both understood: 1, "1" and "On" are on, 0 and "off"
        // are off.
        node.attributes["AXValue"] = value;
        EXPECT_EQ(w.inspector.toggleState(element), std::optional<bool>(on));
    }
}

}  // namespace
}  // namespace velmora
