#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"

namespace velmora {
namespace {

using testing::MixerWorld;

std::vector<std::string> linesOf(const std::string& dump) {
    return text::split(dump, "\n");
}

TEST(StateDump, TwentyTrackProjectIsDumpedWhole) {
    MixerWorld w(sim::ScenarioBuilder().project("Song").tracks(20).build());
    w.world.logic.project().tracks[2].muted = true;
    w.world.logic.project().selectedTrackId = w.world.logic.project().tracks[2].id;
    w.world.logic.refresh();
    const std::string dump = w.inspector.axStateDump(60000);
    auto lines = linesOf(dump);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(text::startsWith(lines.front(), "=== AX STATE DUMP "));
    EXPECT_TRUE(text::startsWith(lines[1], "logic: running pid=4242 frontmost=true"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "focusedWindow: 'Song - Tracks'"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--- track headers (20) ---"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#1 'Track 1'"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#3 'Track 3' [muted,SELECTED]"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "#20 'Track 20'"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "--- inspector strips (2) ---"), lines.end());
    EXPECT_TRUE(text::startsWith(lines.back(), "dumpTiming: windows="));
    EXPECT_FALSE(text::contains(dump, "[truncated]"));
}

TEST(StateDump, TwoThousandElementStripIsWalkedWithinItsBudgetAndCut) {
    MixerWorld w(sim::ScenarioBuilder().project("Song").track("Kick").selected().build());
    // A selected strip of 2,000 insert elements (a slot and its bar per plug-in).
    for (int i = 0; i < 1000; ++i) w.track(1).plugins.push_back("Plug-in " + std::to_string(i));
    w.world.logic.refresh();

    auto lines = linesOf(w.inspector.axStateDump(1'000'000));
    auto strips = std::find(lines.begin(), lines.end(), "--- inspector strips (2) ---");
    ASSERT_NE(strips, lines.end());
    EXPECT_EQ(lines.end() - strips - 2, 600);  // the element lines between the heading and the timing line

    const std::string cut = w.inspector.axStateDump(1500);
    EXPECT_EQ(text::characterCount(cut), 1500u + 13u);
    EXPECT_TRUE(text::endsWith(cut, "\n\u2026[truncated]"));
}

TEST(StateDump, LogicNotRunningWithoutLookalikes) {
    sim::SimWorld world(sim::ScenarioBuilder().project("Song").notRunning().build());
    LogicInspector inspector(testing::logicServices(world));
    auto lines = linesOf(inspector.axStateDump(60000));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "logic: NOT RUNNING");
    EXPECT_EQ(lines[2], "logicLookalikes: none in the process list");
    EXPECT_EQ(lines[3], "dumpTiming: total=0.0s");
}

}  // namespace
}  // namespace velmora
