/*
 * Runs LogicInspector's transport and playhead calls against a simulated Logic window and compares
 * the answers with the simulation's own state. Apart from the integer parsing table, the tests
 * build a TimelineFixture from a scenario, edit the simulated timeline through f.change, and then
 * call the inspector with f.window(). Faults set on f.world.ax make chosen accessibility
 * attributes fail, which forces the inspector onto its next source: locators, then ruler; Play
 * element, then LCD, then plug-ins. Results are checked against f.position() and f.timeline(),
 * while the desktop's event list shows which keys were posted. Time is the simulated clock's, so
 * waits and elapsed times can be checked too.
 */
#include <gtest/gtest.h>

#include "TimelineFixture.hpp"
#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/timeline/SimControlBar.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::TimelineFixture;

// Tracks are indexed from zero in the project model, so tracks[1] in the first test is Bass.
sim::Scenario song() {
    return ScenarioBuilder().project("Song").track("Kick").track("Bass").track("Vox").selected().build();
}

TEST(TransportReading, ReadsPlayRecordSoloTempoAndSignatureFromTheControlBar) {
    TimelineFixture f(song());
    auto reading = f.inspector.readTransport(f.window());
    // The whole object is compared, so an extra key fails as surely as a missing one: no
    // cycleEnabled is expected here although both cycle bars are. Tempo and signature are strings,
    // the bars are numbers.
    EXPECT_EQ(reading, (json::Json{{"isPlaying", false},
                                   {"isRecording", false},
                                   {"globalSolo", false},
                                   {"tempo", "120"},
                                   {"timeSignature", "4/4"},
                                   {"cycleStartBar", 5},
                                   {"cycleEndBar", 9}}));

    // Record lit while playing; a track's own solo switches the global solo on.
    f.change([](sim::SimTimeline& t) {
        t.playing = true;
        t.recording = true;
        // A fractional tempo shows that the text keeps its decimals, "92.5", whereas a whole one
        // reads "120" with none.
        t.tempo = 92.5;
        t.beatsPerBar = 6;
        t.beatUnit = 8;
    });
    f.world.logic.project().tracks[1].soloed = true;
    // The solo belongs to the project model and not to the timeline that f.change edits, so the
    // world is refreshed by hand before the next reading.
    f.world.logic.refresh();
    reading = f.inspector.readTransport(f.window());
    EXPECT_EQ(reading["isPlaying"], true);
    EXPECT_EQ(reading["isRecording"], true);
    EXPECT_EQ(reading["globalSolo"], true);
    EXPECT_EQ(reading["tempo"], "92.5");
    EXPECT_EQ(reading["timeSignature"], "6/8");

    // Record lit with no Play element in sight: recording.
    f.change([](sim::SimTimeline& t) { t.narrowWindow = true; });
    f.world.logic.project().tracks[1].soloed = false;
    reading = f.inspector.readTransport(f.window());
    // An element that cannot be found drops its key instead of reporting false. The simulation is
    // still playing and recording at this point, so a false would be a wrong answer, while a
    // missing key says the state is not known.
    EXPECT_FALSE(reading.contains("isPlaying"));
    EXPECT_FALSE(reading.contains("isRecording")) << "the Record element itself is gone in a narrow window";
}

// Three stages: both locators readable, then a locator pair that is incomplete, then neither
// locators nor ruler giving a range.
TEST(TransportReading, CycleBarsComeFromTheLocatorsElseFromTheRuler) {
    TimelineFixture f(song());
    f.change([](sim::SimTimeline& t) {
        t.cycle = true;
        t.cycleStartBar = 5;
        t.cycleEndBar = 9;
    });
    auto reading = f.inspector.readTransport(f.window());
    EXPECT_EQ(reading["cycleEnabled"], true);
    EXPECT_EQ(reading["cycleStartBar"], 5);
    EXPECT_EQ(reading["cycleEndBar"], 9);

    // Only the left locator readable: both bars come from the ruler (scrolled and zoomed, still 5-9).
    f.change([](sim::SimTimeline& t) {
        // Bars 3 and 11 differ from the 5 and 9 read a moment ago, so a stale value would show.
        // The zoom and scroll mean the ruler's positions have to be converted with both taken into
        // account to land on the right bars.
        t.cycleStartBar = 3;
        t.cycleEndBar = 11;
        t.zoom = 0.7;
        t.scroll = 0.01;
    });
    // These faults are never lifted, so they still hold in the last stage, where the unreadable
    // ruler then leaves no second source for the bars.
    f.world.ax.failAttribute("transport/locator/right", "AXHelp", AXError::AttributeUnsupported);
    f.world.ax.failAttribute("transport/locator/left", "AXDescription", AXError::AttributeUnsupported);
    reading = f.inspector.readTransport(f.window());
    EXPECT_EQ(reading["cycleStartBar"], 3);
    EXPECT_EQ(reading["cycleEndBar"], 11);

    // A ruler that reads nothing: no range, one log line, no bars at all.
    auto log = std::make_shared<testing::CapturingLog>();
    // The capturing log is installed around the one reading only and taken out again before the
    // expectations, so it holds that reading's lines and does not stay installed for later tests.
    Log::install(log);
    f.change([](sim::SimTimeline& t) { t.rulerUnreadable = true; });
    reading = f.inspector.readTransport(f.window());
    Log::install(nullptr);
    // Whether the cycle is on does not depend on its range: the flag is still reported when both
    // bars are left out.
    EXPECT_EQ(reading["cycleEnabled"], true);
    EXPECT_FALSE(reading.contains("cycleStartBar"));
    EXPECT_FALSE(reading.contains("cycleEndBar"));
    EXPECT_TRUE(log->contains("[readTransport] ruler gave no bar for the cycle's left edge (status -25212)"));
}

// Runs are cut by Unicode's number property: a superscript, a fraction or another script's digit
// belongs to the run it stands in, and a run that does not read as a decimal integer gives nothing.
TEST(TransportReading, FirstIntegerTakesTheFirstRunOfNumberCharactersThatReads) {
    struct Case {
        const char* text;
        // nullopt means that no run in the text reads as an integer, which is different from
        // reading a zero.
        std::optional<std::int64_t> first;
    };
    const Case cases[] = {
        {"17 1 1 1", 17},
        {"Bar 009, beat 2", 9},
        {"no digits", std::nullopt},
        {"1\u00b23 bar", std::nullopt},
        {"2\u00bd bars", std::nullopt},
        {"2\u00bd bars, then 4", 4},
        {"bar \u0663", std::nullopt},
        {"\u216b 7", 7},
        {"bar 12\u0301 3", 3},
        {"99999999999999999999 5", 5},
        {"-3", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(LogicInspector::firstInteger(c.text), c.first) << c.text;
}

TEST(TransportPlayingState, ReadsThePlayElementOnceFoundWithOneCall) {
    TimelineFixture f(song());
    EXPECT_EQ(f.inspector.transportPlayingState(f.window()), false);
    // The first call has to search for the Play element, so the counters are reset after it and
    // the total below covers the second call alone.
    f.world.ax.resetCounters();
    f.change([](sim::SimTimeline& t) { t.playing = true; });
    EXPECT_EQ(f.inspector.transportPlayingState(f.window()), true);
    EXPECT_EQ(f.world.ax.counters().total(), 1u) << "the cached Play element answers in one multiple read";

    // A control bar without a readable Play element: unreadable, and no full walk.
    f.change([](sim::SimTimeline& t) { t.narrowWindow = true; });
    // Counting starts afresh once the Play element is gone. The answer must be nullopt and not
    // false, and the limit on calls keeps a failed lookup from turning into a walk through the
    // whole window.
    f.world.ax.resetCounters();
    EXPECT_EQ(f.inspector.transportPlayingState(f.window()), std::nullopt);
    EXPECT_LT(f.world.ax.counters().total(), 120u);
}

TEST(PlayheadPosition, FingerprintBarAndMovesThroughTheLcd) {
    TimelineFixture f(ScenarioBuilder().project("Song").track("Kick").playhead(5).build());
    // The fingerprint is the LCD's numbers in order, bar first and beat second, so a playhead at
    // the start of bar 5 gives 5, 1, 1, 1.
    EXPECT_EQ(f.inspector.playheadFingerprint(f.window()), (std::vector<std::int64_t>{5, 1, 1, 1}));
    EXPECT_EQ(f.inspector.currentBar(f.window()), 5);
    EXPECT_TRUE(f.inspector.movePlayhead(9, 3, f.window()));
    // The position comes from the simulation, so a move that only claimed success would be caught
    // here. The two inspector readings after it must then agree on bar 9.
    EXPECT_EQ(f.position().bar, 9);
    EXPECT_EQ(f.position().beat, 3);
    EXPECT_EQ(f.inspector.currentPlayheadBar(f.window()), 9);
    EXPECT_EQ(f.inspector.rulerPlayheadBar(f.window()), 9);

    // No display at all: no move, and the trace says why.
    f.change([](sim::SimTimeline& t) { t.lcdHidden = true; });
    // The refused move to bar 3 must leave the playhead alone, which the ruler reading of 9 below
    // confirms.
    EXPECT_FALSE(f.inspector.movePlayhead(3, 1, f.window()));
    EXPECT_EQ(f.inspector.playheadFingerprint(f.window()), std::nullopt);
    EXPECT_EQ(f.inspector.currentPlayheadBar(f.window()), 9) << "the ruler's playhead still tells the bar";
}

TEST(PlayheadPosition, TimeDisplayWalksMinutesSecondsAndFrames) {
    TimelineFixture f(ScenarioBuilder().project("Song").track("Kick").playhead(2).build());
    // With the LCD showing time there is no bar in it to read. currentBar gives nothing in that
    // case, while currentPlayheadBar goes on to the ruler.
    f.change([](sim::SimTimeline& t) { t.timeDisplay = true; });
    EXPECT_EQ(f.inspector.currentBar(f.window()), std::nullopt);
    EXPECT_EQ(f.inspector.currentPlayheadBar(f.window()), 2) << "from the ruler";
    // Starting from bar 2, the targets lead forward to 9, further on to 40 and then back to 3, so
    // the walk has to work in both directions and from wherever the last one ended.
    for (std::int64_t bar : {9, 40, 3}) {
        EXPECT_TRUE(f.inspector.movePlayhead(bar, 1, f.window())) << bar;
        EXPECT_EQ(f.position().bar, bar);
        EXPECT_EQ(f.position().beat, 1);
    }
}

// The check finds the end by moving the playhead, so it has to undo its own probes. From bar 10 a
// forward probe reaches 11, which answers false; at bar 64, the end in this scenario, the answer
// is true and a backward probe to 63 is involved. Either way bar and beat must finish as they
// began.
TEST(PlayheadPosition, ProjectEndCheckPutsThePlayheadBack) {
    struct Case {
        int bar;
        // With 1.5 extra beats the playhead starts halfway through beat 2 of bar 10, so the check
        // has to restore the beat as well as the bar.
        double extraBeats;
        std::optional<bool> expected;
    };
    for (const Case& c : {Case{64, 0, true}, Case{10, 0, false}, Case{10, 1.5, false}, Case{1, 0, false}}) {
        TimelineFixture f(ScenarioBuilder().project("Song").track("Kick").build());
        f.timeline().setBeats(f.timeline().beatsOfBar(c.bar) + c.extraBeats, f.world.clock.now());
        auto before = f.position();
        EXPECT_EQ(f.inspector.playheadIsAtProjectEnd(f.window()), c.expected) << c.bar;
        auto after = f.position();
        EXPECT_EQ(after.bar, before.bar) << c.bar;
        EXPECT_EQ(after.beat, before.beat) << c.bar;
    }
}

TEST(PlayheadPosition, ProjectEndCheckThatLosesTheBarLeavesThePlayheadWhereTheProbePutIt) {
    // The display goes blank once a probe has moved the playhead (a write still moves it): the check
    // cannot tell, and the playhead is not walked back on a guess.
    struct Case {
        const char* name;
        int bar;
        int blankAtBar;  // the display stops answering once the playhead stands here
    };
    for (const Case& c : {Case{"bar unreadable after the forward probe", 10, 11},
                          Case{"backward probe unreadable", 64, 63}}) {
        SCOPED_TRACE(c.name);
        TimelineFixture f(ScenarioBuilder().project("Song").track("Kick").build());
        f.timeline().setBeats(f.timeline().beatsOfBar(c.bar), f.world.clock.now());
        // The fault callback is used as a hook. It returns no error itself, but when it runs with
        // the playhead on blankAtBar it blanks the LCD and the ruler together. Both are needed,
        // because a blank LCD alone would still leave the ruler to tell the bar.
        f.world.ax.addFault([&f, &c](const sim::SimNode&, const std::string&) -> std::optional<AXError> {
            auto& t = f.timeline();
            if (t.positionAt(f.world.clock.now()).bar == c.blankAtBar) {
                t.lcdUnreadable = true;
                t.rulerUnreadable = true;
            }
            return std::nullopt;
        });
        EXPECT_EQ(f.inspector.playheadIsAtProjectEnd(f.window()), std::nullopt);
        // The playhead stays on the probed bar, 11 or 63, and not on the starting bar, 10 or 64.
        EXPECT_EQ(f.position().bar, c.blankAtBar);
        EXPECT_EQ(f.position().beat, 1);
    }
}

TEST(PlayheadPosition, RollingChecksWatchTheLcd) {
    TimelineFixture f(song());
    EXPECT_EQ(f.inspector.playbackIsRolling(f.window()), false);
    EXPECT_FALSE(f.inspector.transportIsRolling(f.window()));
    f.change([](sim::SimTimeline& t) { t.startPlaying({}); });
    EXPECT_EQ(f.inspector.playbackIsRolling(f.window()), true);
    EXPECT_TRUE(f.inspector.transportIsRolling(f.window()));
    // Parked leaves the transport playing while its position stands still, so a rolling check that
    // trusted the playing state alone would answer true here.
    f.change([](sim::SimTimeline& t) { t.parked = true; });
    EXPECT_FALSE(f.inspector.transportIsRolling(f.window())) << "lit but parked";
}

// Every rung of the play and stop ladder, each forced by the fault that makes the rungs above fail.
TEST(PlayAndStop, EachRungOfTheLadderDecidesWhenTheOnesAboveCannot) {
    // play is the state asked for and method names the rung expected to settle the call.
    // rollingAfter is compared with the simulation and not with the inspector's result.
    struct Case {
        const char* name;
        bool play;
        std::function<void(sim::SimTimeline&)> setUp;
        bool pluginsPost;
        bool ok;
        const char* method;
        bool rollingAfter;
    };
    // The set-ups remove one source after another. With Play readable, the button decides, and an
    // ignored press leads to "button-rekeyed". A narrow window has no Play element, so the keypad
    // is used, then tried again, then the space key. Hiding the LCD as well leaves only the
    // plug-ins' posts to tell whether anything rolls, and without those the call gives up with
    // "state-unknown".
    const std::vector<Case> cases = {
        {"stopped, play", true, [](auto&) {}, false, true, "button", true},
        {"playing, stop", false, [](auto& t) { t.playing = true; }, false, true, "button", false},
        {"already playing", true, [](auto& t) { t.playing = true; }, false, true, "already", true},
        {"already stopped", false, [](auto&) {}, false, true, "already", false},
        {"first press ignored", true, [](auto& t) { t.pressesToIgnore = 1; }, false, true, "button-rekeyed",
         true},
        {"parked", true,
         [](auto& t) {
             t.playing = true;
             t.parked = true;
         },
         false, true, "play-from-parked", true},
        {"narrow window", true, [](auto& t) { t.narrowWindow = true; }, false, true, "keypad", true},
        {"narrow window, stop", false,
         [](auto& t) {
             t.narrowWindow = true;
             t.playing = true;
         },
         false, true, "keypad", false},
        {"narrow window, first key ignored", true,
         [](auto& t) {
             t.narrowWindow = true;
             t.pressesToIgnore = 1;
         },
         false, true, "keypad-retry", true},
        {"narrow window, keypad ignored", true,
         [](auto& t) {
             t.narrowWindow = true;
             t.keypadIgnored = true;
         },
         false, true, "space-key", true},
        {"nothing readable, plug-ins posting", true,
         [](auto& t) {
             t.narrowWindow = true;
             t.lcdHidden = true;
         },
         true, true, "keypad-plugin", true},
        {"nothing readable, plug-ins already rolling", true,
         [](auto& t) {
             t.narrowWindow = true;
             t.lcdHidden = true;
             t.playing = true;
         },
         true, true, "already-plugin", true},
        {"nothing readable, no plug-in", true,
         [](auto& t) {
             t.narrowWindow = true;
             t.lcdHidden = true;
         },
         false, false, "state-unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineFixture f(song());
        f.change([&](sim::SimTimeline& t) {
            c.setUp(t);
            // The set-ups raise playing as a bare flag instead of calling startPlaying, so the
            // anchor time is set here by hand to the clock's present time.
            t.anchorAt = f.world.clock.now();
        });
        if (c.pluginsPost) {
            f.pluginsPost();
            f.world.clock.advanceSeconds(0.6);
        }
        // Clearing the events just before the call means that the key check at the end sees only
        // what setTransportPlaying posted.
        f.world.desktop.clearEvents();
        auto result = f.inspector.setTransportPlaying(c.play, f.window());
        EXPECT_EQ(result.method, c.method);
        EXPECT_EQ(result.ok, c.ok);
        const auto& t = f.timeline();
        EXPECT_EQ(t.playing && !t.parked, c.rollingAfter);

        const auto& trace = f.inspector.lastTransportTrace;
        // An assertion and not an expectation, since front() on an empty vector is undefined.
        ASSERT_FALSE(trace.empty());
        EXPECT_TRUE(
            text::startsWith(trace.front(), "0.00s " + std::string(c.play ? "start" : "stop") + ": element "))
            << trace.front();
        // Trace lines begin with elapsed seconds, and std::stod stops at the first character that
        // is not part of the number, so "0.00s start" reads as 0. Equal times on neighbouring
        // lines are allowed.
        for (std::size_t i = 1; i < trace.size(); ++i)
            EXPECT_LE(std::stod(trace[i - 1]), std::stod(trace[i])) << "elapsed times never go back";
        // A key that toggles playback would stop a transport that was already rolling, so with no
        // way to read the state the call must fail without sending one.
        if (std::string(c.method) == "state-unknown") {
            for (const auto& e : f.world.desktop.events())
                EXPECT_NE(e.event.type, EventType::KeyDown) << "no blind key when nothing can be read";
        }
    }
}

TEST(PlayAndStop, PlayFromAParkedPlayheadReadsAnUnreadableLcdAgainAtOnce) {
    // Play lit with the playhead parked: after the Play press the LCD decides. An LCD that does not
    // answer is read again without a pause; one that never moves, or never answers, fails the call
    // after the Play press alone.
    struct Case {
        const char* name;
        int unreadableReads;  // LCD value reads after the press that answer nothing (-1: all of them)
        int pressesToIgnore;  // Play presses the transport ignores after the first readings
        bool ok;
        const char* method;
    };
    const Case cases[] = {
        {"one unreadable reading, then moving", 5, 0, true, "play-from-parked"},
        {"unreadable throughout", -1, 0, false, "none"},
        {"readable, never moving", 0, 1, false, "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineFixture f(song());
        f.change([&](sim::SimTimeline& t) {
            t.playing = true;
            t.parked = true;
            t.anchorAt = f.world.clock.now();
        });
        // Separates LCD reads made before the Play press, which must succeed so that the parked
        // state is recognised, from those after it, which the case may fail.
        bool pressed = false;
        int playPresses = 0, failedReads = 0;
        std::optional<std::uint64_t> sleepsAtFirstFailure, sleepsAtNextReading;
        f.world.ax.addFault(
            [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (node.key == sim::SimControlBar::playKey() && attribute == "AXPress") {
                    ++playPresses;
                    // Set on the first press, from within the fault callback, so that it applies
                    // to that very press. In the "never moving" case the press is swallowed, the
                    // playhead stays parked and the LCD remains readable throughout.
                    if (!pressed) f.timeline().pressesToIgnore = c.pressesToIgnore;
                    pressed = true;
                }
                if (!pressed || attribute != "AXValue" ||
                    !text::startsWith(node.key, sim::SimControlBar::lcdKey() + "/"))
                    return std::nullopt;
                // With unreadableReads at 5, the first five LCD value reads after the press fail
                // and the sixth goes through. With 0 none fail, and with -1 they go on failing for
                // the whole call.
                if (c.unreadableReads < 0 || failedReads < c.unreadableReads) {
                    if (failedReads++ == 0) sleepsAtFirstFailure = f.world.clock.sleepCount();
                    return AXError::NoValue;
                }
                // Kept for the first answered read only. If it equals the count taken at the first
                // failure, the inspector did not sleep between the two.
                if (!sleepsAtNextReading) sleepsAtNextReading = f.world.clock.sleepCount();
                return std::nullopt;
            });
        // An LCD that never answers: every call takes a moment, as on a desktop, so that reads alone
        // move the clock on to the end of the wait.
        if (c.unreadableReads < 0) f.world.ax.setCallDelay(std::chrono::milliseconds(2));
        f.world.desktop.clearEvents();
        auto result = f.inspector.setTransportPlaying(true, f.window());
        EXPECT_EQ(result.ok, c.ok);
        EXPECT_EQ(result.method, c.method);
        EXPECT_EQ(playPresses, 1);
        for (const auto& e : f.world.desktop.events())
            EXPECT_NE(e.event.type, EventType::KeyDown) << "nothing but the Play press";
        const auto& trace = f.inspector.lastTransportTrace;
        ASSERT_FALSE(trace.empty());
        EXPECT_TRUE(text::endsWith(
            trace.back(), c.ok ? "s verified: LCD moving" : "s FAILED: Play lit and the LCD never moved"))
            << trace.back();
        // Only the case with a limited number of failures has both counts: with 0 nothing fails,
        // and with -1 nothing is ever answered, so one of the optionals would stay empty.
        if (c.unreadableReads > 0) {
            ASSERT_TRUE(sleepsAtFirstFailure && sleepsAtNextReading);
            EXPECT_EQ(*sleepsAtNextReading, *sleepsAtFirstFailure) << "the LCD is read again without a pause";
        }
    }
}

TEST(PlayAndStop, AnUnverifiablePressCountsAsDone) {
    // The Play button is there but neither its state nor the LCD can be read: nothing says the press
    // failed, so it is trusted, and nothing more is pressed.
    TimelineFixture f(song());
    // The window keeps its full width, so Play can still be pressed. That is the difference from
    // the "state-unknown" case, where there is no Play element and no key is sent either.
    f.change([](sim::SimTimeline& t) { t.lcdHidden = true; });
    f.world.ax.failAttribute(sim::SimControlBar::playKey(), "AXValue", AXError::NoValue);
    f.world.desktop.clearEvents();
    auto result = f.inspector.setTransportPlaying(true, f.window());
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.method, "button-unverified");
    // The simulation confirms that the press worked, which the inspector itself had no means of
    // seeing.
    EXPECT_TRUE(f.timeline().playing);
    ASSERT_FALSE(f.inspector.lastTransportTrace.empty());
    EXPECT_TRUE(
        text::endsWith(f.inspector.lastTransportTrace.back(), "s state unreadable \u2014 trusting the press"))
        << f.inspector.lastTransportTrace.back();
    for (const auto& e : f.world.desktop.events())
        EXPECT_NE(e.event.type, EventType::KeyDown) << "no key after the trusted press";
}

}  // namespace
}  // namespace velmora
