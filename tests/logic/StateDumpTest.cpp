/*
 * Takes text dumps of a simulated Logic's state and compares their lines. Each test shapes the
 * project, windows, processes or failing attributes, calls axStateDump with a character limit and
 * splits the text into lines. Edits to the simulated project or window list are followed by
 * refresh() before the dump is taken. The limit of 60000 leaves room for the whole text of these
 * small worlds, while 1500 and 200 force a cut, which must stay distinct from a dump that ran out
 * of time.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/inspector/SimInspector.hpp"

namespace velmora {
namespace {

using testing::MixerWorld;

std::vector<std::string> linesOf(const std::string& dump) {
    return text::split(dump, "\n");
}

// The tracks list counts from 0 and the dump from 1, so tracks[2] is written as #3. Its flags
// share one bracket, and a track without flags ends after its name.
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

// Two limits act apart here: one bounds the element lines of a strip section, the other the
// characters of the text. With a million characters allowed, only the first can shorten the
// section.
TEST(StateDump, TwoThousandElementStripIsWalkedWithinItsBudgetAndCut) {
    MixerWorld w(sim::ScenarioBuilder().project("Song").track("Kick").selected().build());
    // A selected strip of 2,000 insert elements (a slot and its bar per plug-in).
    for (int i = 0; i < 1000; ++i) w.track(1).plugins.push_back("Plug-in " + std::to_string(i));
    w.world.logic.refresh();

    auto lines = linesOf(w.inspector.axStateDump(1'000'000));
    auto strips = std::find(lines.begin(), lines.end(), "--- inspector strips (2) ---");
    ASSERT_NE(strips, lines.end());
    // The distance is 602: the heading, 600 element lines and the timing line.
    EXPECT_EQ(lines.end() - strips - 2, 600);  // the element lines between the heading and the timing line

    const std::string cut = w.inspector.axStateDump(1500);
    // The marker comes on top of the 1,500 characters kept: a line break, the ellipsis and the 11
    // characters of [truncated] make 13. Counted in bytes the ellipsis alone would be 3.
    EXPECT_EQ(text::characterCount(cut), 1500u + 13u);
    EXPECT_TRUE(text::endsWith(cut, "\n\u2026[truncated]"));
}

TEST(StateDump, WindowsOffScreenAndHiddenApplicationsAreListed) {
    MixerWorld w(sim::ScenarioBuilder().project("Song").track("Kick").selected().build());
    sim::SimWindow minimised;
    minimised.id = 9;
    minimised.title = "Kick: Compressor";
    minimised.onScreen = false;
    minimised.frame = makeRect(300, 200, 500, 400);
    w.world.logic.state().windows.push_back(minimised);
    w.world.logic.refresh();
    // Hiding is set on the process and no window is edited for it, yet the main window must then
    // be listed with onscreen=false too.
    w.world.desktop.process(sim::SimLogic::kPid)->hidden = true;
    const Pid helper =
        w.world.addApplication("Logic Pro Helper", "com.apple.logic.helper", ActivationPolicy::Accessory);
    w.world.desktop.process(helper)->hidden = true;

    auto lines = linesOf(w.inspector.axStateDump(60000));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_TRUE(text::startsWith(lines[1], "logic: running pid=4242 frontmost=")) << lines[1];
    EXPECT_TRUE(text::contains(lines[1], " hidden=true policy=0 bundle=com.apple.logic10")) << lines[1];
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "logicSibling: pid=" + std::to_string(helper) +
                            " bundle=com.apple.logic.helper name=Logic Pro Helper policy=1 hidden=true"),
              lines.end());
    // The hidden application's windows are all off screen, and still listed.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "cgWindows: 2 for pids [4242, " + std::to_string(helper) + "]"),
        lines.end());
    EXPECT_NE(
        std::find(lines.begin(), lines.end(),
                  "cgWindow: pid=4242 'Song - Tracks' 1600x1000@(0,25) layer=0 onscreen=false alpha=1.00"),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "cgWindow: pid=4242 'Kick: Compressor' 500x400@(300,200) layer=0 onscreen=false "
                        "alpha=1.00"),
              lines.end());
}

// Sweeps the delay per call from 0.5 ms up to at most 4 s, a quarter more each time (500, 625, 781
// microseconds and so on), so that time runs out in different sections. A run either finishes and
// is cut at 200 characters, or names the one section it skipped and comes whole. The names are
// gathered over the sweep and checked at the end.
TEST(StateDump, ADumpOverItsTwelveSecondsEndsAtTheNextSectionUncut) {
    // Each accessibility call costs time: the slower Logic answers, the earlier the dump stops.
    std::set<std::string> skipped;
    for (int micros = 500; micros <= 4'000'000; micros = micros * 5 / 4) {
        MixerWorld w(sim::ScenarioBuilder().project("Song").tracks(20).build());
        w.world.ax.setCallDelay(std::chrono::microseconds(micros));
        // A finished dump of 20 tracks is longer than 200 characters, so the cut marker must
        // appear exactly when no section was skipped.
        const std::string dump = w.inspector.axStateDump(200);
        auto lines = linesOf(dump);
        ASSERT_GE(lines.size(), 3u);
        // The skip line stands just before the timing line, hence the last but one.
        const std::string& last = lines[lines.size() - 2];
        if (!text::endsWith(last, ": skipped, dump over 12 s")) {
            EXPECT_TRUE(text::endsWith(dump, "\n\u2026[truncated]")) << "a whole dump is cut";
            continue;
        }
        EXPECT_TRUE(text::startsWith(lines.back(), "dumpTiming: ")) << lines.back();
        skipped.insert(last.substr(0, last.find(':')));
        EXPECT_FALSE(text::contains(dump, "[truncated]")) << "a dump that stopped early comes whole";
        EXPECT_GT(text::characterCount(dump), 200u);
        // One skip line stands for all that was left out; the sections after it get none of their
        // own.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return text::contains(l, "skipped, dump over"); }),
                  1);
    }
    EXPECT_TRUE(skipped.count("transport"));
    EXPECT_TRUE(skipped.count("strips") || skipped.count("headers"));
}

// The bundle id has nothing of Logic in it, so the name alone makes this application a lookalike.
// It stays listed after it has terminated, marked terminated=true.
TEST(StateDump, LogicNotRunningNamesLookalikesWithTheirState) {
    sim::SimWorld world(sim::ScenarioBuilder().project("Song").notRunning().build());
    const Pid remote = world.addApplication("Logic Remote Bridge", "com.example.bridge");
    world.desktop.process(remote)->terminated = true;
    LogicInspector inspector(testing::logicServices(world));
    auto lines = linesOf(inspector.axStateDump(60000));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "logic: NOT RUNNING");
    EXPECT_EQ(lines[2], "logicLookalike: pid=" + std::to_string(remote) +
                            " bundle=com.example.bridge name=Logic Remote Bridge policy=0 hidden=false "
                            "terminated=true path=/Applications/Logic Remote Bridge.app");
    EXPECT_EQ(lines[3], "cgWindows: none for pids [" + std::to_string(remote) + "]");
}

TEST(StateDump, UnreadableTitlesAndStripsAreNamedAsSuch) {
    MixerWorld w(sim::ScenarioBuilder().project("Song").track("Kick").selected().build());
    testing::fixtureWindow(w.world, {}, "");
    const int untitled = w.world.logic.state().windows.back().id;
    w.world.logic.state().focusedWindowId = untitled;
    w.world.logic.refresh();
    auto contains = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };

    // A window whose title reads empty is written with its empty title.
    auto lines = linesOf(w.inspector.axStateDump(60000));
    EXPECT_TRUE(contains(lines, "focusedWindow: ''"));

    // A title that cannot be read, and a strip area whose children cannot be read.
    w.world.ax.failAttribute(sim::SimLogic::windowKey(untitled), "AXTitle", AXError::CannotComplete);
    w.world.ax.failAttribute(sim::SimInspector::areaKey(), "AXChildren", AXError::CannotComplete);
    lines = linesOf(w.inspector.axStateDump(60000));
    EXPECT_TRUE(contains(lines, "focusedWindow: '(untitled)'"));
    EXPECT_TRUE(contains(lines, "--- inspector strips: Mixer layout area NOT FOUND (Inspector closed?) ---"));
    // A count of 0 would claim that the strips were read and none found, which is not the same as
    // a failed read.
    EXPECT_FALSE(contains(lines, "--- inspector strips (0) ---"));
}

// The name contains Logic and would match as a lookalike; being the current process is what keeps
// it off the list.
TEST(StateDump, ThisApplicationIsNoLookalike) {
    sim::SimWorld world(sim::ScenarioBuilder().project("Song").notRunning().build());
    const Pid self = world.addApplication("Velmora for Logic", "com.velmora.app");
    world.desktop.setCurrentProcess(self);
    LogicInspector inspector(testing::logicServices(world));
    auto lines = linesOf(inspector.axStateDump(60000));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "logicLookalikes: none in the process list");
}

TEST(StateDump, LogicNotRunningWithoutLookalikes) {
    sim::SimWorld world(sim::ScenarioBuilder().project("Song").notRunning().build());
    LogicInspector inspector(testing::logicServices(world));
    auto lines = linesOf(inspector.axStateDump(60000));
    // Heading, state, lookalikes and timing: with no pid to ask about, there is no cgWindows line.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "logic: NOT RUNNING");
    EXPECT_EQ(lines[2], "logicLookalikes: none in the process list");
    EXPECT_EQ(lines[3], "dumpTiming: total=0.0s");
}

}  // namespace
}  // namespace velmora
