/*
 * Drives movePlayhead against a simulated Logic and checks the text trace it leaves in a file,
 * next to its return value and the bar the playhead really ends on. A test builds a
 * TimelineFixture, alters the simulated timeline through f.change or an accessibility fault, makes
 * the move, and reads the file back with traceLines. Expectations look at the end of the file, so
 * lines written before the last move do not disturb them.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "TimelineFixture.hpp"
#include "base/AtomicFile.hpp"
#include "base/Text.hpp"
#include "logic/PlayheadDebug.hpp"
#include "sim/logic/timeline/SimArrangeView.hpp"
#include "sim/logic/timeline/SimControlBar.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::TimelineFixture;

// The trace's lines without their time stamps, in order.
std::vector<std::string> traceLines() {
    std::vector<std::string> lines;
    // A missing trace file counts as an empty one. A piece without "] " is dropped, which also
    // removes the empty piece after a final newline, so the last entry is a real trace line.
    for (const auto& line : text::split(readWholeFile(PlayheadDebug::url()).value_or(""), "\n"))
        if (auto stamp = line.find("] "); stamp != std::string::npos) lines.push_back(line.substr(stamp + 2));
    return lines;
}

TEST(PlayheadTrace, AMoveThroughTheBarDisplayNamesTheDisplayItChose) {
    TimelineFixture f(ScenarioBuilder().project("Song").track("Kick").playhead(5).build());
    const AXElement lcd =
        f.world.ax.elementFor(f.world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimControlBar::lcdKey()));
    const Rect frame = f.inspector.frameForElement(lcd);
    ASSERT_GT(frame.size.width, 0);
    EXPECT_TRUE(f.inspector.movePlayhead(9, 3, f.window()));
    const auto lines = traceLines();
    ASSERT_FALSE(lines.empty());
    // The casts cut the fractions off, because the trace gives the frame in whole numbers.
    EXPECT_EQ(lines.back(), "target bar=9 candidates=1 chose frame=(x=" +
                                std::to_string(static_cast<std::int64_t>(frame.minX())) +
                                " y=" + std::to_string(static_cast<std::int64_t>(frame.minY())) +
                                " w=" + std::to_string(static_cast<std::int64_t>(frame.size.width)) +
                                " h=" + std::to_string(static_cast<std::int64_t>(frame.size.height)) + ")");

    // Hidden after a successful move to bar 9, so the refused move can be seen to leave the
    // playhead on 9.
    f.change([](sim::SimTimeline& t) { t.lcdHidden = true; });
    EXPECT_FALSE(f.inspector.movePlayhead(3, 1, f.window()));
    EXPECT_EQ(traceLines().back(), "no Playhead Position AXGroup found in window");
    EXPECT_EQ(f.position().bar, 9);
}

TEST(PlayheadTrace, AWalkThroughTheTimeDisplaySaysWhereItEnded) {
    struct Case {
        const char* what;
        bool slidersUnreadable;
        bool thumbHidden;
        bool moved;
        std::string last;  // the trace's last line
    };
    // The walk starts at bar 2. Without readable slider values it ends at [2, 1, 1, 1], where it
    // began, and reports a miss.
    const std::vector<Case> cases{
        {"walks there", false, false, true,
         "time display: playhead walked to [9, 1, 1, 1] for bar 9 beat 1 (landed)"},
        {"sliders without values", true, false, false,
         "time display: playhead walked to [2, 1, 1, 1] for bar 9 beat 1 (missed)"},
        {"no playhead on the ruler", false, true, false,
         "time display and no playhead on the ruler: cannot move to bar 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TimelineFixture f(ScenarioBuilder().project("Song").track("Kick").playhead(2).build());
        f.change([&](sim::SimTimeline& t) {
            t.timeDisplay = true;
            t.lcdUnreadable = c.slidersUnreadable;
        });
        if (c.thumbHidden)
            f.world.ax.addFault(
                [](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                    if (node.key == sim::SimArrangeView::thumbKey() && attribute == "AXDescription")
                        return AXError::AttributeUnsupported;
                    return std::nullopt;
                });
        EXPECT_EQ(f.inspector.movePlayhead(9, 1, f.window()), c.moved);
        const auto lines = traceLines();
        // The subscript below goes back two entries; with fewer, the unsigned subtraction would
        // wrap round.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_TRUE(text::startsWith(lines[lines.size() - 2], "target bar=9 candidates=1 chose frame=(x="))
            << lines[lines.size() - 2];
        EXPECT_EQ(lines.back(), c.last);
        EXPECT_EQ(f.position().bar, c.moved ? 9 : 2);
        f.world.ax.clearFaults();
    }
}

}  // namespace
}  // namespace velmora
