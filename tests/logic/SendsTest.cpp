/*
 * Checks creating sends and reading, setting and touching their levels in the simulated Mixer and
 * Inspector. The creation tests go from a request such as a bus number or an aux name, through the
 * menu, to a new send whose knob can then be driven. The level tests work on a send that already
 * exists, reached either from the Mixer strip or by its label on the Inspector strip. Results are
 * compared with the simulator's own levels, with small tolerances because a knob may stop slightly
 * off its target.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "logic/BusMenuEntry.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/controls/SendKnobLaw.hpp"

namespace velmora {
namespace {

using testing::MixerWorld;

// Bass's Mixer strip, found afresh on every call as the operations expect.
LogicInspector::StripProvider bassStrip(MixerWorld& w) {
    // The lambda refers to w, so it must not outlive the world. An empty result means that the
    // strip wasn't found.
    return [&w]() -> std::optional<AXElement> {
        AXElement e = w.strip("2");
        if (e == AXElement()) return std::nullopt;
        return e;
    };
}

TEST(SendCreation, CreatesSendToBusThreeAndDrivesItsLevel) {
    MixerWorld w;
    w.openMixer();
    auto result = w.inspector.ensureSend(bassStrip(w), "Bass", "Bus 3");
    ASSERT_TRUE(result.creation) << result.error.value_or("");
    EXPECT_TRUE(result.creation->created);
    EXPECT_EQ(result.creation->bus, "Bus 3");
    EXPECT_EQ(result.creation->message,
              "Created a send from Bass to Bus 3 at -\u221E dB; Logic added a new aux for it.");
    // The outcome is checked in the project as well as in the message: Bass now sends to Bus 3,
    // and an aux takes that bus.
    EXPECT_EQ(w.track(2).sendBuses, std::vector<int>{3});
    ASSERT_NE(w.world.logic.project().auxOfBus(3), nullptr);
    EXPECT_TRUE(w.inspector.mixerSnapshotValuesDirty);
    EXPECT_FALSE(w.mixer->sendMenuOpen());

    // Asked again, the send is found without opening the menu.
    auto again = w.inspector.ensureSend(bassStrip(w), "Bass", "bus 3");
    ASSERT_TRUE(again.creation);
    EXPECT_FALSE(again.creation->created);
    EXPECT_EQ(again.creation->message, "Bass already sends to Bus 3.");

    auto strip = *bassStrip(w)();
    // The knob is reached in two steps, first the send's group by bus number and then the knob
    // inside it, because a strip can hold several sends.
    auto group = w.inspector.sendGroup(strip, 3);
    ASSERT_TRUE(group);
    auto knob = w.inspector.sendKnob(*group, strip);
    ASSERT_TRUE(knob);
    // The new send stands at -∞ dB, so this drive starts from off and before is infinite.
    auto drive = w.inspector.driveSendKnob(*knob, "Bass", "Bus 3", -12);
    EXPECT_TRUE(drive.success) << drive.message;
    ASSERT_TRUE(drive.before && drive.after);
    EXPECT_TRUE(std::isinf(*drive.before));
    EXPECT_NEAR(*drive.after, -12, 1.0);
    EXPECT_NEAR(w.mixer->sendLevelDb(2, 3), -12, 1.0);
    // The drive never passed through the top of the knob on its way down to the target.
    EXPECT_LT(w.mixer->peakSendDb(2, 3), 0.0);
}

TEST(SendCreation, ResolvesRequestsAgainstTheMenu) {
    // The entries carry an empty element: a request is resolved from the bus number and target
    // name, with nothing to press.
    auto entry = [](int n, std::optional<std::string> target) {
        return BusMenuEntry{"Bus " + std::to_string(n), n, std::move(target), AXElement()};
    };
    // Buses 1 and 2 lead to an aux, while 3 and 4 have no target and so count as unused.
    std::vector<BusMenuEntry> menu{entry(1, "Drum Verb"), entry(2, "verb"), entry(3, std::nullopt),
                                   entry(4, std::nullopt)};
    struct Case {
        std::string request;
        std::set<int> sentTo;
        std::optional<int> expected;
    };
    // A word for a free bus takes the first bus without a target that isn't in sentTo: 3 at first,
    // 4 once 3 is sent to, and none when both are. Case and outer blanks don't matter. A number
    // matches even if the bus has a target, as b2 shows, but Bus 9 isn't in the menu. New Bus is
    // neither a free-bus word nor part of a target name, so it finds nothing.
    for (const auto& c : std::vector<Case>{{"new", {}, 3},
                                           {" NEXT ", {3}, 4},
                                           {"Free", {3, 4}, std::nullopt},
                                           {"b2", {}, 2},
                                           {"Bus 9", {}, std::nullopt},
                                           {"VERB", {}, 2},  // an exact name wins over a containing one
                                           {"drum", {}, 1},
                                           {"New Bus", {}, std::nullopt}}) {
        auto found = LogicInspector::resolveBusRequest(c.request, menu, c.sentTo);
        EXPECT_EQ(found ? std::optional<int>(found->number) : std::nullopt, c.expected) << c.request;
    }
}

TEST(SendCreation, RefusesAnUnknownAuxAndClosesTheMenu) {
    MixerWorld w;
    w.openMixer();
    // No bus has an aux in this world, so the name has nothing to match and the error has no list
    // of buses to offer.
    auto result = w.inspector.ensureSend(bassStrip(w), "Bass", "Reverb");
    ASSERT_TRUE(result.error);
    EXPECT_EQ(*result.error,
              "No bus matches 'Reverb'. No buses are in use yet. Pass 'Bus N', an aux name from that list, "
              "or 'new' "
              "for the first unused bus.");
    EXPECT_FALSE(w.mixer->sendMenuOpen());
    EXPECT_TRUE(w.track(2).sendBuses.empty());
}

TEST(SendLevels, OffTargetsSwitchTheSendOffAndLevelsComeBackFromOff) {
    MixerWorld w;
    w.track(2).sendBuses = {2};
    w.track(2).sendDb[2] = -6;
    w.openMixer();
    auto strip = *bassStrip(w)();
    auto knob = w.inspector.sendKnob(*w.inspector.sendGroup(strip, 2), strip);
    ASSERT_TRUE(knob);
    // A target of -60 is treated as off: the send ends at -∞ dB, not at -60, and the message says
    // muted.
    auto off = w.inspector.driveSendKnob(*knob, "Bass", "Bus 2", -60);
    EXPECT_TRUE(off.success);
    EXPECT_EQ(off.message, "Send Bass \u2192 Bus 2: muted.");
    EXPECT_TRUE(std::isinf(w.mixer->sendLevelDb(2, 2)));

    auto up = w.inspector.driveSendKnob(*knob, "Bass", "Bus 2", -3.5);
    EXPECT_TRUE(up.success) << up.message;
    EXPECT_NEAR(w.mixer->sendLevelDb(2, 2), -3.5, 0.15);
    // rfind with position 0 tests for a prefix. The level after the arrow isn't pinned, as the
    // knob may stop up to 0.15 dB from the target.
    EXPECT_EQ(up.message.rfind("Send Bass \u2192 Bus 2: -\u221E dB \u2192 ", 0), 0u) << up.message;
}

// A track with a send to Bus 2 at -6 dB, selected so the Inspector shows its strip.
struct InspectorWorld : MixerWorld {
    InspectorWorld()
        : MixerWorld(sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build()) {
        // Track 2 is Vox in this project. The send is added after the base class has built the
        // world, hence the refresh that follows.
        track(2).sendBuses = {2};
        track(2).sendDb[2] = -6;
        world.logic.refresh();
    }
};

TEST(SendLevels, FoundByLabelOnTheInspectorStripTheyAreReadSetAndTouched) {
    InspectorWorld w;
    // Case doesn't matter in the label, and the bus field returns it as it was asked for, in lower
    // case here.
    auto readings = w.inspector.readSendKnobValue("Vox", "bus 2");
    ASSERT_FALSE(readings.contains("error")) << readings.dump();
    EXPECT_EQ(readings["bus"], "bus 2");
    // A row is found by its own label only: a bare number is no label of it.
    for (const char* label : {"2", "b2", "B 2", "Bus 3"})
        EXPECT_EQ(w.inspector.readSendKnobValue("Vox", label),
                  (json::Json{{"error", std::string("No send with label ") + label}}))
            << label;
    // Setting a level follows the same rule as reading one: the bare number 2 finds no row,
    // although the send to Bus 2 exists, and the error lists the labels that would work.
    auto byNumber = w.inspector.setSendKnobToDb("Vox", "2", -12);
    EXPECT_FALSE(byNumber.success);
    EXPECT_EQ(byNumber.message, "Vox has no send to 2. Existing sends on Vox: Bus 2.");
    EXPECT_EQ(w.track(2).sendDb[2], -6) << "nothing was written";
    // The expected raw value and text are computed with the simulator's knob law, so a change to
    // that law doesn't need new figures here.
    EXPECT_EQ(readings["value"].get<double>(), static_cast<double>(sim::SendKnobLaw::rawForDb(-6)));
    EXPECT_EQ(readings["valueDescription"], sim::SendKnobLaw::displayText(-6));
    EXPECT_EQ(readings["minValue"].get<double>(), 0.0);
    EXPECT_EQ(readings["maxValue"].get<double>(), static_cast<double>(sim::SendKnobLaw::kMax));
    EXPECT_EQ(readings["supportedActions"], (std::vector<std::string>{"AXIncrement", "AXDecrement"}));

    auto set = w.inspector.setSendKnobToDb("Vox", "Bus 2", -10);
    EXPECT_TRUE(set.success) << set.message;
    EXPECT_NEAR(w.track(2).sendDb[2], -10, 0.15);

    auto touched = w.inspector.clickSendByBusLabel("Vox", "Bus 2");
    EXPECT_EQ(touched, (json::Json{{"ok", true}, {"bus", "Bus 2"}, {"track", "Vox"}}));
    // The step up and the step down of a touch may not cancel out exactly, which the 0.2 dB
    // tolerance allows for.
    EXPECT_NEAR(w.track(2).sendDb[2], -10, 0.2) << "touching leaves the level where it was";
}

// A knob 0.1 dB from the target is not written at all; one clearly farther is.
TEST(SendLevels, AKnobATenthOfADecibelFromTheTargetIsLeftAlone) {
    struct Case {
        double level, target;
        bool written;
    };
    // The first three levels are 0.1 dB from the target, above or below it, and count as reached.
    // The last is 0.3 dB away, so the knob must be written.
    const Case cases[] = {
        {-3.1, -3.0, false}, {-2.9, -3.0, false}, {-12.1, -12.0, false}, {-3.3, -3.0, true}};
    for (const auto& c : cases) {
        InspectorWorld w;
        w.track(2).sendDb[2] = c.level;
        w.world.logic.refresh();
        // Cleared after the setup, so the writes counted below belong to the set call alone.
        w.world.ax.resetCounters();
        auto set = w.inspector.setSendKnobToDb("Vox", "Bus 2", c.target);
        EXPECT_TRUE(set.success) << set.message;
        EXPECT_EQ(w.world.ax.counters().attributeWrites > 0, c.written) << c.level << " for " << c.target;
    }
}

// Touching a send: a knob the touch leaves 0.2 dB away is not driven back; one farther away is.
TEST(SendLevels, ATouchThatMovesTheKnobByTwoTenthsIsNotDrivenBack) {
    struct Case {
        const char* after;
        bool drivenBack;
    };
    // The send starts at -6.0 dB. Readings of -6.2 and -5.8 are 0.2 dB off and accepted, while
    // -6.3 is 0.3 dB off and has to be corrected.
    for (const auto& c : {Case{"-6.2 dB", false}, Case{"-5.8 dB", false}, Case{"-6.3 dB", true}}) {
        InspectorWorld w;  // the send stands at -6.0 dB
        // The knob's level is read once before the touch; from the next reading on it shows the case's.
        int reads = 0;
        w.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                    const AXValue&) -> std::optional<AXValue> {
            // The order of these conditions matters: short-circuiting lets ++reads run just for
            // this knob's description, so other readings don't count. The first match returns
            // nothing, which leaves the real -6.0 dB in place.
            if (attribute != "AXValueDescription" || !text::endsWith(node.key, "/sendknob/2") || ++reads == 1)
                return std::nullopt;
            return AXValue(std::string(c.after));
        });
        w.world.ax.resetCounters();
        EXPECT_EQ(w.inspector.clickSendByBusLabel("Vox", "Bus 2"),
                  (json::Json{{"ok", true}, {"bus", "Bus 2"}, {"track", "Vox"}}));
        EXPECT_EQ(w.world.ax.counters().actions, 2u) << "one increment, one decrement";
        // The touch itself is made of actions, so an attribute write here means that the knob was
        // driven back.
        EXPECT_EQ(w.world.ax.counters().attributeWrites > 0, c.drivenBack) << c.after;
    }
}

TEST(SendLevels, MissingTrackOrSendSaysWhichAndListsTheSendsThere) {
    InspectorWorld w;
    // This project has Kick and Vox but no Bass, so the track is reported as missing before any
    // label is looked up.
    EXPECT_EQ(w.inspector.readSendKnobValue("Bass", "Bus 2"),
              (json::Json{{"error", "Track not found: Bass"}}));
    EXPECT_EQ(w.inspector.readSendKnobValue("Vox", "Bus 7"),
              (json::Json{{"error", "No send with label Bus 7"}}));
    auto set = w.inspector.setSendKnobToDb("Vox", "Bus 7", -10);
    EXPECT_FALSE(set.success);
    EXPECT_EQ(set.message, "Vox has no send to Bus 7. Existing sends on Vox: Bus 2.");
    // Setting and touching list the sends that Vox does have, whereas the reading above reports
    // the missing label alone.
    EXPECT_EQ(w.inspector.clickSendByBusLabel("Vox", "Bus 7"),
              (json::Json{{"error", "No send with label 'Bus 7' on Vox. Existing sends on Vox: Bus 2."}}));
}

}  // namespace
}  // namespace velmora
