/*
 * Checks that setTrackOutput changes a track's output and reads it back, and which requests it
 * refuses. The tests call it on small simulated projects and compare its result, which holds
 * either a change or an error, with the output stored in the project. The first test looks at
 * outputSlot alone, with hand-made strips. The routing test is a chain: each request starts from
 * the output the one before it left.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"

namespace velmora {
namespace {

using testing::MixerWorld;

TEST(OutputRouting, TheOutputSlotIsLookedForFiveLevelsDeep) {
    MixerWorld w;
    using testing::axNode;
    // A strip whose Output slot sits `levels` below it, inside nested groups.
    auto stripWithSlotAt = [&](int levels, const std::string& name) {
        sim::NodeSpec node = axNode(name + "/slot", "AXButton", "Bus 1").set("AXHelp", "Output slot: Bus 1");
        // Wraps the slot from the inside out. For 5 levels the loop adds four groups, numbered 4
        // down to 1, and the strip itself makes the fifth step down to the slot.
        for (int level = levels - 1; level >= 1; --level) {
            sim::NodeSpec group = axNode(name + "/" + std::to_string(level), "AXGroup");
            // The node has to be moved into the group before the group takes its place, or the
            // nesting built so far would be lost.
            group.add(std::move(node));
            node = std::move(group);
        }
        return axNode(name, "AXGroup", name).add(std::move(node));
    };
    testing::fixtureWindow(w.world, {stripWithSlotAt(5, "five"), stripWithSlotAt(6, "six")});
    EXPECT_EQ(w.inspector.outputSlot(w.element("five")), w.element("five/slot"));
    EXPECT_EQ(w.inspector.outputSlot(w.element("six")), std::nullopt);
}

TEST(OutputRouting, RoutesATrackToANewBusAndReadsItBack) {
    MixerWorld w(
        sim::ScenarioBuilder().project("Song").track("Kick").selected().track("Bass").track("Vox").build());
    auto result = w.inspector.setTrackOutput("Bass", "Bus 5");
    ASSERT_TRUE(result.change) << result.error.value_or("");
    EXPECT_EQ(result.change->before, "Stereo Output");
    EXPECT_EQ(result.change->after, "Bus 5");
    EXPECT_EQ(result.change->busNumber, 5);
    EXPECT_TRUE(result.change->changed);
    // Nothing listened to Bus 5 before, so choosing it also creates an aux, and the result has to
    // report that along with its name.
    EXPECT_TRUE(result.change->createdAux);
    EXPECT_EQ(result.change->auxName, "Aux 1");
    EXPECT_EQ(w.track(2).output, "Bus 5");
    EXPECT_TRUE(w.inspector.mixerSnapshotValuesDirty);

    // Asked again, nothing is pressed; then back to the Stereo Out by one of its words.
    auto again = w.inspector.setTrackOutput("Bass", "aux 1");
    ASSERT_TRUE(again.change) << again.error.value_or("");
    EXPECT_FALSE(again.change->changed);
    EXPECT_EQ(again.change->busNumber, 5);
    auto back = w.inspector.setTrackOutput("Bass", "  MASTER ");
    ASSERT_TRUE(back.change) << back.error.value_or("");
    EXPECT_TRUE(back.change->changed);
    EXPECT_EQ(back.change->after, "Stereo Output");
    // The main output is no bus, so the change carries no bus number.
    EXPECT_FALSE(back.change->busNumber);
    auto already = w.inspector.setTrackOutput("Bass", "stereo out");
    ASSERT_TRUE(already.change);
    EXPECT_FALSE(already.change->changed);
}

TEST(OutputRouting, RefusesFeedbackAndUnknownBusesAndClosesTheMenu) {
    MixerWorld w(sim::ScenarioBuilder()
                     .project("Song")
                     .track("Kick")
                     .selected()
                     .track("Verb", sim::TrackKind::Aux)
                     .build());
    // Verb now listens to Bus 2, so sending it there would feed it directly into itself, with no
    // other aux in between.
    w.track(2).input = "Bus 2";
    auto feedback = w.inspector.setTrackOutput("Verb", "Bus 2");
    ASSERT_TRUE(feedback.error);
    EXPECT_EQ(*feedback.error,
              "Verb cannot output to Bus 2 ('Verb'): that would feed it back into itself. Nothing was "
              "changed.");
    EXPECT_EQ(w.track(2).output, "Stereo Output");

    // The error lists the buses in use with their auxes, here just Bus 2 with Verb, so a caller
    // can pick a valid name from it.
    auto unknown = w.inspector.setTrackOutput("Kick", "Hall");
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(*unknown.error,
              "No bus matches 'Hall'. Buses in use: Bus 2 \u2192 Verb. Pass 'Bus N', an aux name from "
              "that list, 'new' for the first unused bus, or 'Stereo Out'.");
    auto stereoWord = w.inspector.setTrackOutput("Kick", "stereo");
    ASSERT_TRUE(stereoWord.error);  // not a Stereo Out word: tried as an aux name
    EXPECT_EQ(w.track(1).output, "Stereo Output");
    // The node of the output menu must be gone after the refusals, so no open menu is left behind
    // in the Inspector.
    EXPECT_EQ(w.world.ax.nodeByKey(sim::SimLogic::kPid, "inspector/outmenu/1"), nullptr);
}

}  // namespace
}  // namespace velmora
