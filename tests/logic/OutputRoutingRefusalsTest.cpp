/*
 * Checks the ways setTrackOutput can fail, and that a failure leaves the project as it was. A
 * table pairs a small disturbance of the simulated world with a request and the exact error text
 * expected; the loop builds a new RoutingWorld, applies the disturbance, makes the request and
 * compares all outputs before and after. The last test covers the output channel's own strip,
 * whose name has to be obtained first.
 */
#include <functional>

#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/inspector/SimInspector.hpp"

namespace velmora {
namespace {

using testing::MixerWorld;

// Kick, Bass, an aux "Verb" on Bus 2 that plays into Bus 3, and an aux "Return" on Bus 3.
struct RoutingWorld : MixerWorld {
    // The routing set here holds half of a loop: Verb listens to Bus 2 and plays into Bus 3, and
    // Return listens to Bus 3. Sending Return to Bus 2 would close it, Return to Verb and back to
    // Return.
    RoutingWorld()
        : MixerWorld(sim::ScenarioBuilder()
                         .project("Song")
                         .track("Kick")
                         .selected()
                         .track("Bass")
                         .track("Verb", sim::TrackKind::Aux)
                         .track("Return", sim::TrackKind::Aux)
                         .build()) {
        track(3).input = "Bus 2";
        track(3).output = "Bus 3";
        track(4).input = "Bus 3";
        world.logic.refresh();
    }
    sim::SimInspector& strip() { return *world.logic.component<sim::SimInspector>(); }
};

TEST(OutputRoutingRefusals, EachFailureNamesTheTrackLeavesItsOutputAndClosesTheMenu) {
    struct Case {
        const char* what;
        // Runs on the new world before the request is made, to bring about the one condition the
        // case is about.
        std::function<void(RoutingWorld&)> setup;
        std::string track;
        std::string request;
        std::string error;
    };
    // The errors use the project's spelling where a track was found, so "bass" is reported as
    // Bass, while the unknown "Nope" is repeated as given. Likewise " Stereo Out " is reported as
    // Stereo Output.
    const std::vector<Case> cases{
        {"no such track", [](RoutingWorld&) {}, "Nope", "Bus 2", "Track not found: Nope"},
        {"the Inspector still showing the track before",
         [](RoutingWorld& w) {
             const std::string strip = sim::SimInspector::stripKey("selected");
             w.world.ax.addValueForm([strip](const sim::SimNode& node, const std::string& attribute,
                                             const AXValue& value) -> std::optional<AXValue> {
                 // Only the description that reads "Bass" is replaced. The selection itself still
                 // works, so the Inspector seems to lag behind it.
                 if (node.key == strip && attribute == "AXDescription" && value.text() &&
                     *value.text() == "Bass")
                     return AXValue("Kick");
                 return std::nullopt;
             });
         },
         "bass", "Bus 5",
         "Selected Bass but Logic's Inspector did not show its channel strip, so its output was not touched. "
         "Try once more."},
        {"a strip without an Output slot",
         [](RoutingWorld& w) {
             const std::string slot = sim::SimInspector::stripKey("selected") + "/output";
             w.world.ax.addValueForm([slot](const sim::SimNode& node, const std::string& attribute,
                                            const AXValue&) -> std::optional<AXValue> {
                 // The slot still exists, but its help text no longer calls it an Output slot, and
                 // that is enough for it not to be found.
                 if (node.key == slot && attribute == "AXHelp") return AXValue(std::string("Input slot"));
                 return std::nullopt;
             });
         },
         "Bass", "Bus 5",
         "Bass's channel strip has no Output slot to change (the output channel itself and some instrument "
         "layers have none)."},
        {"a surround project's menu",
         [](RoutingWorld& w) { w.world.logic.project().outputRouting = "Surround 1-6"; }, "Bass",
         " Stereo Out ", "Logic's output menu for Bass has no Stereo Output item."},
        {"a route back into the aux through another aux", [](RoutingWorld&) {}, "Return", "Bus 2",
         "Return cannot output to Bus 2 ('Verb'): that would feed it back into itself. Nothing was changed."},
        {"a pick Logic does not take", [](RoutingWorld& w) { w.strip().outputPicksIgnored = true; }, "Bass",
         "Bus 5",
         "Chose the new output for Bass but its Output slot still reads 'Stereo Output'. Nothing else was "
         "changed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A world per case keeps the hooks and routing changes of one case out of the next.
        RoutingWorld w;
        c.setup(w);
        std::vector<std::string> before;
        // The outputs of all tracks are recorded, not just that of the one asked for, so a change
        // to the wrong track is noticed too.
        for (const auto& t : w.world.logic.project().tracks) before.push_back(t.output);
        auto result = w.inspector.setTrackOutput(c.track, c.request);
        EXPECT_FALSE(result.change);
        EXPECT_EQ(result.error, c.error);
        std::vector<std::string> after;
        for (const auto& t : w.world.logic.project().tracks) after.push_back(t.output);
        EXPECT_EQ(after, before);
        EXPECT_FALSE(w.strip().outputMenuOpen());
        // A refused request changed no value, so the cached Mixer snapshot must not be marked as
        // outdated.
        EXPECT_FALSE(w.inspector.mixerSnapshotValuesDirty);
        EXPECT_FALSE(w.world.logic.project().auxOfBus(5)) << "no aux was made for a bus";
    }
}

TEST(OutputRoutingRefusals, TheOutputChannelsOwnSlotOpensNoRoutingMenu) {
    RoutingWorld w;
    auto shown = w.inspector.ensureMasterArrangeTrack();
    ASSERT_FALSE(shown.contains("error")) << shown.dump();
    // The name is taken from the answer, so the test does not depend on what the output channel is
    // called.
    const std::string output = shown["arrange_track_name"].get<std::string>();
    auto result = w.inspector.setTrackOutput(output, "Bus 3");
    EXPECT_FALSE(result.change);
    EXPECT_EQ(result.error, "Logic's output menu did not open for " + output + ".");
    EXPECT_FALSE(w.strip().outputMenuOpen());
}

}  // namespace
}  // namespace velmora
