/*
 * Checks how the selected regions of the arrangement are gathered by track number and labelled
 * with their bars. Regions are put into the simulated timeline, a refresh brings them into the
 * accessibility tree, and the inspector builds its labels from the lane descriptions and the
 * regions' help texts. Some tests then overwrite those texts by hand to try numbers that are
 * missing, padded or too large.
 */
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using Labels = std::map<std::int64_t, std::vector<std::string>>;

struct World {
    explicit World(int tracks)
        : world(sim::ScenarioBuilder().project("Song").tracks(tracks).build()),
          inspector(testing::logicServices(world)) {}
    // Declared before inspector, which is built from services made out of this world.
    sim::SimWorld world;
    LogicInspector inspector;
    void add(int trackId, const std::string& name, double start, double end, bool selected) {
        sim::SimRegion r;
        r.name = name;
        r.startBar = start;
        r.endBar = end;
        r.selected = selected;
        world.logic.timeline().regions[trackId].push_back(r);
    }
    // Regions added to the timeline need the refresh to be seen. Tests that edit node attributes
    // by hand call the inspector directly, so no refresh comes between the edit and the reading.
    Labels read() {
        world.logic.refresh();
        return inspector.selectedRegionsByTrack(*inspector.findMainWindow());
    }
};

TEST(SelectedRegions, LabelsSelectedRegionsByTrackInLaneOrder) {
    World w(3);
    w.add(1, "Intro", 1, 5, false);
    w.add(3, "Verse", 5, 8, true);
    w.add(3, "Gap", 8, 9, false);
    w.add(3, "Chorus", 9, 17, true);
    // Track 1 has a region but none selected, so it gets no entry at all, not an empty one.
    EXPECT_EQ(w.read(), (Labels{{3, {"bars 5-8", "bars 9-17"}}}));

    // A help text with fewer than two bar numbers gives "a region".
    auto& verse = *w.world.ax.nodeByKey(sim::SimLogic::kPid, "arrange/lane/3/region/0");
    verse.attributes["AXHelp"] = std::string("\u201CVerse\u201D at 5 bars");
    EXPECT_EQ(w.inspector.selectedRegionsByTrack(*w.inspector.findMainWindow()),
              (Labels{{3, {"a region", "bars 9-17"}}}));
}

TEST(SelectedRegions, AtMost799RegionsAreExaminedAndOddLanesAreSkipped) {
    World w(2);
    for (int i = 0; i < 700; ++i) w.add(1, "A", 1, 2, false);
    for (int i = 0; i < 300; ++i) w.add(2, "B", i + 1, i + 2, true);
    auto labels = w.read();
    ASSERT_EQ(labels.count(2), 1u);
    // Lane 1 uses up 700 units on regions that aren't even selected, which leaves 799 - 700 = 99
    // for the 300 selected ones of lane 2.
    EXPECT_EQ(labels.at(2).size(), 99u) << "units 701 to 799 of the allowance of 800";

    auto& lane = *w.world.ax.nodeByKey(sim::SimLogic::kPid, "arrange/lane/2");
    // Twenty digits exceed a 64-bit integer, so the whole lane is skipped, selected regions
    // included.
    lane.attributes["AXDescription"] = std::string("Track 99999999999999999999 \u201CB\u201D");
    EXPECT_TRUE(w.inspector.selectedRegionsByTrack(*w.inspector.findMainWindow()).empty())
        << "a track number out of range is no track";
}

// Track and bar numbers are decimal integers of any length Logic writes them with; only a number
// beyond the integer range does not read.
TEST(SelectedRegions, NumbersWithLeadingZerosReadAsTheirValue) {
    World w(3);
    w.add(3, "Verse", 5, 8, true);
    // Called for its refresh, so that the lane and region nodes looked up next exist.
    w.read();
    auto& lane = *w.world.ax.nodeByKey(sim::SimLogic::kPid, "arrange/lane/3");
    auto& verse = *w.world.ax.nodeByKey(sim::SimLogic::kPid, "arrange/lane/3/region/0");
    // A number too large to read is passed over. In the third case 5 and 8 remain and give bars
    // 5-8; in the fourth just 8 remains, too few for a range.
    const struct {
        const char* lane;
        const char* help;
        Labels labels;
    } cases[] = {
        {"Track 0000000003 \u201CC\u201D", "from 5 bars to 8 bars", {{3, {"bars 5-8"}}}},
        {"Track 3 \u201CC\u201D", "from 0000000005 bars to 0000000008 bars", {{3, {"bars 5-8"}}}},
        {"Track 3 \u201CC\u201D", "from 99999999999999999999 bars to 5 bars, 8 bars", {{3, {"bars 5-8"}}}},
        {"Track 3 \u201CC\u201D", "from 99999999999999999999 bars to 8 bars", {{3, {"a region"}}}},
    };
    for (const auto& c : cases) {
        lane.attributes["AXDescription"] = std::string(c.lane);
        verse.attributes["AXHelp"] = std::string(c.help);
        EXPECT_EQ(w.inspector.selectedRegionsByTrack(*w.inspector.findMainWindow()), c.labels)
            << c.lane << " / " << c.help;
    }
}

}  // namespace
}  // namespace velmora
