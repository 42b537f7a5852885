/*
 * Checks the input that LogicInspector posts to Logic: keys, chords, typed text, clicks and drags,
 * along with the trace file that key presses write. Tests act on a simulated desktop, then read
 * back its recorded events, the pointer's position and the time used on the simulated clock.
 * Timing is compared as exact sums of the pauses in a gesture, so a changed pause in the code
 * needs a changed sum here. Event lists add up until clearEvents is called, and the trace lines
 * stay for the whole test.
 */
#include <gtest/gtest.h>

#include "base/AtomicFile.hpp"
#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/PlayheadDebug.hpp"
#include "sim/SimWorld.hpp"
#include "testing/SimLogicServices.hpp"
#include "testing/TempDir.hpp"

namespace velmora {
namespace {

using sim::EventSource;
using sim::SimLogic;
using sim::SimWorld;

// Returns the trace without its time stamps, so "[2026-12-10T20:27:54Z] first" becomes "first".
// The parameter is not read; it obliges the caller to hold a ScopedSupportDir.
std::vector<std::string> traceLines(const testing::ScopedSupportDir&) {
    auto contents = readWholeFile(PlayheadDebug::url()).value_or("");
    std::vector<std::string> lines;
    for (auto& line : text::split(contents, "\n"))
        if (!line.empty()) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

TEST(PlayheadTrace, CreatesTheFileThenAppendsTimeStampedLines) {
    testing::ScopedSupportDir dir;
    auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1796934474));  // 2026-12-10T20:27:54Z
    PlayheadDebug::log("first", t);
    EXPECT_EQ(readWholeFile(PlayheadDebug::url()), "[2026-12-10T20:27:54Z] first\n");
    // An empty message still gives a stamped line, and a line break inside a message is written as
    // it is, so "lines" ends up on a line without a stamp.
    PlayheadDebug::log("", t);
    PlayheadDebug::log("two\nlines", t);
    EXPECT_EQ(readWholeFile(PlayheadDebug::url()),
              "[2026-12-10T20:27:54Z] first\n[2026-12-10T20:27:54Z] \n[2026-12-10T20:27:54Z] two\nlines\n");
}

TEST(PostedKeys, KeysAndChordsCarryTheMarkerAndTraceTheirNames) {
    testing::ScopedSupportDir dir;
    SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    auto before = world.clock.now();
    inspector.pressKey(49);
    // A press takes 20 ms of simulated time.
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 0.02, 1e-9);
    inspector.pressKey(99);
    inspector.pressKeyChord(124, EventFlags::Control | EventFlags::Command);

    auto events = world.desktop.events();
    // Two keys and one chord, each a key-down and a key-up, make six events; the chord's modifiers
    // travel as flags on its own pair.
    ASSERT_EQ(events.size(), 6u) << "a chord posts no separate modifier events";
    for (const auto& e : events) {
        EXPECT_EQ(e.source, EventSource::PostedToPid);
        EXPECT_EQ(e.target, SimLogic::kPid);
        EXPECT_EQ(e.event.userData, kPostedEventMarker);
    }
    EXPECT_EQ(events[0].event.type, EventType::KeyDown);
    EXPECT_EQ(events[1].event.type, EventType::KeyUp);
    EXPECT_EQ(events[5].event.flags, EventFlags::Control | EventFlags::Command);
    // A key without a known name is traced by its number, as vk99. The mask 0x140000 is Control
    // (0x40000) plus Command (0x100000).
    EXPECT_EQ(traceLines(dir), (std::vector<std::string>{"pressKey vk=49 (Space)", "pressKey vk=99 (vk99)",
                                                         "pressKeyChord Right mods=0x140000"}));

    world.logic.quit();
    world.desktop.clearEvents();
    inspector.pressKey(126);
    inspector.pressKeyChord(123, EventFlags::Command);
    EXPECT_TRUE(world.desktop.events().empty());
    auto lines = traceLines(dir);
    // The first three lines are from the presses above, so the dropped ones start at index 3. The
    // modifiers are in decimal here: 1048576 is 0x100000, Command.
    EXPECT_EQ(lines[3], "pressKey DROP vk=126 (Logic not running)");
    EXPECT_EQ(lines[4], "pressKeyChord DROP vk=123 mods=1048576 (Logic not running)");
}

TEST(PostedKeys, TypedTextIsOneKeyPairPerCharacterWithoutControlCharacters) {
    SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    auto before = world.clock.now();
    // A family emoji is several code points but one character; the newline is dropped.
    EXPECT_TRUE(inspector.typeStringIntoLogic("E\U0001F468\u200D\U0001F469\u200D\U0001F467q\n", 0.01));
    auto events = world.desktop.events();
    // Three characters remain, E, the family and q, at two events each; index 2 is therefore the
    // key-down of the family.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[2].event.unicode, text::toUtf16("\U0001F468\u200D\U0001F469\u200D\U0001F467"));
    EXPECT_EQ(events[3].event.type, EventType::KeyUp);
    for (const auto& e : events)
        EXPECT_EQ(e.event.userData, kPostedEventMarker) << "so the shield lets it pass";
    // Three characters with a pause of 0.01 s each; the dropped newline costs no time.
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 0.03, 1e-9);

    world.desktop.clearEvents();
    EXPECT_TRUE(inspector.postUnicodeStringToLogic("Channel EQ"));
    // Unlike typing, this call sends the whole string on a single key pair.
    ASSERT_EQ(world.desktop.events().size(), 2u);
    EXPECT_EQ(world.desktop.events()[0].event.unicode, u"Channel EQ");

    // Nothing to type must not become a bare key code 0 (the A key) in Logic.
    world.desktop.clearEvents();
    // An empty string and strings made up of control characters come to the same thing: success,
    // with nothing posted.
    for (const char* nothing : {"", "\n", "\t\r\x7f"}) {
        EXPECT_TRUE(inspector.postUnicodeStringToLogic(nothing));
        EXPECT_TRUE(inspector.typeStringIntoLogic(nothing, 0));
    }
    EXPECT_TRUE(world.desktop.events().empty());

    world.logic.quit();
    // With Logic gone the result is false, which tells a caller this apart from having nothing to
    // type.
    EXPECT_FALSE(inspector.typeStringIntoLogic("x", 0));
    EXPECT_FALSE(inspector.postUnicodeStringToLogic("x"));
}

TEST(PostedMouse, GesturesAreAbandonedWhenLogicWillNotComeToTheFront) {
    SimWorld world;
    auto finder = world.addApplication("Notes", "com.apple.Notes");
    world.desktop.setFrontmost(finder);
    // Logic keeps running but refuses to come forward, so the gestures must stop at activation and
    // not because the process is absent.
    world.desktop.process(SimLogic::kPid)->acceptsActivation = false;
    LogicInspector inspector(testing::logicServices(world));
    world.desktop.warpPointer({5, 5});
    inspector.mouseClickInLogic({500, 500}, ClickMode::WarpCursor);
    inspector.hoverThenClickInLogic({400, 400}, {500, 500});
    inspector.mouseDragInLogic({500, 500}, {500, 600}, 4);
    EXPECT_TRUE(world.desktop.events().empty()) << "no click lands in the application in front";
    // A gesture that moved the pointer before checking which application is in front would leave
    // it somewhere other than (5, 5).
    EXPECT_EQ(world.desktop.pointerLocation(), (Point{5, 5}));
}

TEST(PostedMouse, HoverThenClickApproachesInQuartersAndStaysOnTheTarget) {
    SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    auto before = world.clock.now();
    inspector.hoverThenClickInLogic({400, 400}, {600, 500});
    // The middle term is the approach: four moves of 0.12 s each. The whole gesture takes 1.59 s.
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 0.45 + 4 * 0.12 + 0.5 + 0.06 + 0.1, 1e-6);
    auto events = world.desktop.events();
    // One event at the hover point, four for the quarters of the way, then the button down and up.
    // Index 2 is the second quarter, halfway between (400, 400) and (600, 500).
    ASSERT_EQ(events.size(), 7u);
    EXPECT_EQ(events[0].event.location, (Point{400, 400}));
    EXPECT_EQ(events[2].event.location, (Point{500, 450}));
    EXPECT_EQ(events[5].event.type, EventType::LeftMouseDown);
    EXPECT_EQ(world.desktop.pointerLocation(), (Point{600, 500}));
}

TEST(PostedMouse, DragApproachesNudgesTowardsTheTargetStepsAndPutsThePointerBack) {
    // The nudge is 3 points from the start height of 300, to 297 or 303. The dragged count is the
    // nudge plus the steps: 5 steps give 6 events.
    struct Case {
        Point to;
        int steps;
        double nudgeY;
        std::size_t dragged;
    };
    const Case cases[] = {
        {{700, 200}, 5, 297, 6},  // above: nudged up
        {{700, 300}, 0, 303, 2},  // same height: nudged down; a count below 1 is one step
        {{700, 500}, 2, 303, 3},
    };
    for (const auto& c : cases) {
        SimWorld world;
        LogicInspector inspector(testing::logicServices(world));
        world.desktop.warpPointer({50, 60});
        auto before = world.clock.now();
        inspector.mouseDragInLogic({500, 300}, c.to, c.steps);
        // Repeats the lower limit of one step, so that the expected time is also right for the
        // case with 0.
        int steps = std::max(1, c.steps);
        // The approach is 14 moves of 0.03 s, whatever the step count; only the drag term varies.
        // With 5 steps the sum is 1.77 s.
        EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before),
                    0.1 + 14 * 0.03 + 0.15 + 0.3 + 0.05 + steps * 0.03 + 0.5 + 0.1, 1e-6);
        std::vector<InputEvent> dragged;
        std::size_t moved = 0;
        for (const auto& e : world.desktop.events()) {
            if (e.event.type == EventType::LeftMouseDragged) dragged.push_back(e.event);
            if (e.event.type == EventType::MouseMoved) ++moved;
        }
        EXPECT_EQ(moved, 14u);
        ASSERT_EQ(dragged.size(), c.dragged);
        EXPECT_EQ(dragged.front().location, (Point{500, c.nudgeY}));
        EXPECT_EQ(dragged.back().location, c.to);
        // The button is released before the pointer goes back to (50, 60), and that return posts
        // no event of its own, so the release stays last.
        EXPECT_EQ(world.desktop.events().back().event.type, EventType::LeftMouseUp);
        EXPECT_EQ(world.desktop.pointerLocation(), (Point{50, 60}));
    }
}

}  // namespace
}  // namespace velmora
