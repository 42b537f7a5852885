#include <gtest/gtest.h>

#include "logic/MasterTrackName.hpp"
#include "sim/VirtualClock.hpp"
#include "ui/TrackAnalysisTable.hpp"

namespace velmora {
namespace {

TEST(TrackAnalysisState, MasterNames) {
    for (const char* name :
         {"Stereo Out", "master", "  MASTER \t", "Output 1-2", "Master-Bus", "master2", "Main Out",
          "Output\xE2\x80\x94"
          "A"})
        EXPECT_TRUE(isMasterTrackName(name)) << name;
    // A letter after a prefix ("Stereo Output" continues with "p") is a different word; letters count
    // beyond ASCII too.
    for (const char* name : {"Stereo Output", "Main Output", "Outputs", "Mastering", "Bus Master", "",
                             "Master\xC3\xA9", "Stereo Out\xC3\xA9", "Out"})
        EXPECT_FALSE(isMasterTrackName(name)) << name;
}

TrackAnalysisState stateAt(const std::string& id, Clock::TimePoint at, const std::string& name = "Bass") {
    TrackAnalysisState s;
    s.id = id;
    s.trackName = name;
    s.reportedName = name;
    s.lastUpdateTime = at;
    return s;
}

TEST(TrackAnalysisTable, EntriesLiveThirtySeconds) {
    sim::VirtualClock clock;
    TrackAnalysisTable table(clock);
    table.update("a", stateAt("a", clock.now()));
    clock.advanceSeconds(1);
    table.update("b", stateAt("b", clock.now()));

    clock.advanceSeconds(28);  // "a" is 29 s old
    EXPECT_EQ(table.live().size(), 2u);
    clock.advanceSeconds(1);  // "a" is exactly 30 s old
    auto live = table.live();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(live.count("b"));
    // A read leaves the stored table alone; the next write prunes it.
    EXPECT_EQ(table.storedCount(), 2u);
    clock.advanceSeconds(30);
    EXPECT_TRUE(table.live().empty());
    EXPECT_EQ(table.storedCount(), 2u);
    table.update("c", stateAt("c", clock.now()));
    EXPECT_EQ(table.storedCount(), 1u);
}

TEST(TrackAnalysisTable, LaterPostsReplaceTheInstancesState) {
    sim::VirtualClock clock;
    TrackAnalysisTable table(clock);
    table.update("a", stateAt("a", clock.now(), "Bass"));
    table.update("a", stateAt("a", clock.now(), "Bass DI"));
    table.update("b", stateAt("b", clock.now(), "Vox"));
    auto live = table.live();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live["a"].trackName, "Bass DI");
    EXPECT_EQ(table.liveStates().size(), 2u);
}

}  // namespace
}  // namespace velmora
