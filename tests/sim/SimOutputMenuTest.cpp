#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/inspector/SimInspector.hpp"

namespace velmora::sim {
namespace {

// Kick; "Verb" and "Echo" both take Bus 2, Verb plays into Bus 3; "Return" takes Bus 3.
Scenario auxes() {
    auto scenario = ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .track("Verb", TrackKind::Aux)
                        .track("Return", TrackKind::Aux)
                        .track("Echo", TrackKind::Aux)
                        .build();
    for (auto& t : scenario.project.tracks) {
        if (t.name == "Verb") t.input = "Bus 2", t.output = "Bus 3";
        if (t.name == "Return") t.input = "Bus 3";
        if (t.name == "Echo") t.input = "Bus 2";
    }
    return scenario;
}

// The bus numbers 1 to 4 whose item the track's output menu, opened once in a fresh world, greys out.
std::vector<int> greyedBuses(SimWorld& w, int trackId) {
    w.logic.project().selectedTrackId = trackId;
    w.logic.refresh();
    auto slot = w.ax.nodeByKey(SimLogic::kPid, SimInspector::stripKey("selected") + "/output");
    EXPECT_TRUE(slot);
    if (!slot) return {};
    w.ax.performAction(w.ax.elementFor(slot), "AXPress");
    std::vector<int> greyed;
    for (int n = 1; n <= 4; ++n) {
        // The world's first menu: generation 1.
        auto item = w.ax.nodeByKey(SimLogic::kPid, "inspector/outmenu/1/bus/" + std::to_string(n));
        EXPECT_TRUE(item) << n;
        if (item && !ax::boolean(w.ax, w.ax.elementFor(item), "AXEnabled")) greyed.push_back(n);
    }
    return greyed;
}

// Logic greys every bus that would bring a strip's output back into it: the bus it takes its input
// from, even when another aux takes that bus too, and a bus whose aux leads back to it.
TEST(SimOutputMenu, BusesThatWouldFeedAStripBackIntoItselfAreGreyed) {
    struct Case {
        const char* name;
        std::vector<int> greyed;
    };
    const std::vector<Case> cases{
        {"Kick", {}},
        {"Verb", {2}},
        {"Return", {2, 3}},
        {"Echo", {2}},
    };
    for (const auto& c : cases) {
        SimWorld w(auxes());
        int id = 0;
        for (const auto& t : w.logic.project().tracks)
            if (t.name == c.name) id = t.id;
        ASSERT_NE(id, 0) << c.name;
        EXPECT_EQ(greyedBuses(w, id), c.greyed) << c.name;
    }
}

}  // namespace
}  // namespace velmora::sim
