#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/mixer/SimMixer.hpp"

namespace velmora {
namespace {

using Spans = std::vector<std::vector<int>>;
using testing::ChatFixture;

// Two summing stacks both called Drums, each fed by its members' outputs, with Bass between them:
//   1 Kick, 2 Drums (Bus 9: 3 Snare, 4 Hats muted), 5 Bass, 6 Drums (Bus 10: 7 Toms, 8 Perc, 9 Shaker),
//   10 Keys.
sim::Scenario stacks() {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .selected()
                        .region("Kick", 1, 9)
                        .folder("Drums",
                                [](sim::ScenarioBuilder& f) {
                                    f.track("Snare")
                                        .region("Snare", 5, 9)
                                        .region("Fill", 9, 11, true)
                                        .track("Hats")
                                        .muted()
                                        .region("Hats", 1, 5);
                                })
                        .track("Bass")
                        .region("Bass", 9, 17)
                        .folder("Drums",
                                [](sim::ScenarioBuilder& f) {
                                    f.track("Toms")
                                        .region("Toms", 21, 25)
                                        .track("Perc")
                                        .region("Perc", 13, 15)
                                        .track("Shaker")
                                        .region("Shaker", 30, 31);
                                })
                        .track("Keys")
                        .region("Keys", 1, 5)
                        .build();
    for (auto& t : scenario.project.tracks) {
        if (t.id == 2) t.input = "Bus 9";
        if (t.name == "Snare" || t.name == "Hats") t.output = "Bus 9";
        if (t.id == 6) t.input = "Bus 10";
        if (t.name == "Toms" || t.name == "Perc" || t.name == "Shaker") t.output = "Bus 10";
    }
    return scenario;
}

struct Stacks : ChatFixture {
    Stacks() : ChatFixture(stacks()) {}
    ChatToolExecutor executor{executorServices()};
    AXElement window() { return *inspector.findMainWindow(); }
};

TEST(FolderStackSpans, AStackWithoutRegionsOfItsOwnPlaysWhereItsUnmutedMembersPlay) {
    Stacks t;
    // Muted regions and muted members are left out; each stack of the shared name finds its own
    // members by its place among the folders of that name.
    EXPECT_EQ(t.executor.regionSpansWithMembers(2, t.window()), (Spans{{5, 9}}));
    EXPECT_EQ(t.executor.regionSpansWithMembers(6, t.window()), (Spans{{21, 25}, {13, 15}, {30, 31}}));
    // A plain track gives its own spans and never its neighbours'.
    EXPECT_EQ(t.executor.regionSpansWithMembers(5, t.window()), (Spans{{9, 17}}));
    // Without a Mixer to read, the members cannot be told: nothing.
    Stacks fresh;
    fresh.world.logic.mixer().config().windowOpens = false;
    EXPECT_TRUE(fresh.executor.regionSpansWithMembers(2, fresh.window()).empty());
}

TEST(FolderStackSpans, MembersEndAtTheFirstStripThatPlaysElsewhere) {
    Stacks t;
    for (auto& track : t.world.logic.project().tracks) {
        if (track.name == "Perc") track.output = "Stereo Output";  // taken out of the second stack
        if (track.name == "Keys") track.output = "Bus 10";         // feeds it from further down
    }
    t.world.logic.refresh();
    EXPECT_EQ(t.executor.regionSpansWithMembers(6, t.window()), (Spans{{21, 25}}));
}

}  // namespace
}  // namespace velmora
