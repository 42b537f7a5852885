/*
 * Reads a simulated arrangement through the inspector and compares the returned rows with the
 * regions the scenario was built from. To turn region frames into bars the reader needs a scale in
 * pixels per bar, which it takes from ruler markers, from the start marker with the playhead, or
 * by probing with the playhead. The tests put the timeline into views that force one method or
 * another and require the same spans each time. They also check that zoom, scroll and playhead are
 * put back, and cover caching, unreadable lanes, request counts, the choice of scroll bar and mute
 * flags.
 */
#include <gtest/gtest.h>

#include "TimelineFixture.hpp"
#include "base/AtomicFile.hpp"
#include "base/Text.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/PlayheadDebug.hpp"
#include "sim/logic/timeline/SimArrangeView.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::TimelineFixture;

// Intro and Verse touch at bar 5 and should merge, while the gap between bars 17 and 18 keeps Bass
// line and Fill apart. Vox has no regions, and Pad is muted as a track although its region is not.
sim::Scenario arrangement() {
    return ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .region("Intro", 1, 5)
        .region("Verse", 5, 9)
        .track("Bass")
        .region("Bass line", 9, 17)
        .region("Fill", 18, 20, true)
        .track("Vox")
        .track("Pad")
        .muted()
        .region("Pad A", 3, 7)
        .build();
}

// The rows every calibration must agree on.
std::vector<json::Json> expectedTracks() {
    // End bars are exclusive: Intro 1 to 5 and Verse 5 to 9 give one span from 1 to 9. The "muted"
    // key appears just on muted spans, a track without content has no "spans" key, and Pad A's
    // span counts as muted because its track is.
    return {
        {{"trackNumber", 1},
         {"name", "Kick"},
         {"hasContent", true},
         {"spans", {{{"startBar", 1}, {"endBar", 9}, {"regions", {"Intro", "Verse"}}}}}},
        {{"trackNumber", 2},
         {"name", "Bass"},
         {"hasContent", true},
         {"spans",
          {{{"startBar", 9}, {"endBar", 17}, {"regions", {"Bass line"}}},
           {{"startBar", 18}, {"endBar", 20}, {"muted", true}, {"regions", {"Fill"}}}}}},
        {{"trackNumber", 3}, {"name", "Vox"}, {"hasContent", false}},
        {{"trackNumber", 4},
         {"name", "Pad"},
         {"hasContent", true},
         {"spans", {{{"startBar", 3}, {"endBar", 7}, {"muted", true}, {"regions", {"Pad A"}}}}},
         {"trackMuted", true}},
    };
}

// A trace file that cannot be read counts as empty text, so checks for a phrase fail normally. A
// check that a phrase is absent would pass on it.
std::string traceText() {
    return readWholeFile(PlayheadDebug::url()).value_or("");
}

TEST(ArrangementReading, TheSameRegionsUnderEveryCalibrationWithTheViewPutBack) {
    struct Case {
        const char* name;
        std::function<void(sim::SimTimeline&)> view;
        const char* method;
    };
    // In a row, the view function sets up the timeline and the method is the text the calibration
    // must start with. Rows that differ by one setting show what tips the choice: at zoom 0.1 the
    // markers are used once a cycle or the playhead at bar 20 can confirm them, and probing takes
    // over when neither is there.
    const std::vector<Case> cases = {
        {"default view", [](auto&) {}, "ruler markers"},
        {"zoomed in and scrolled",
         [](auto& t) {
             t.zoom = 0.8;
             t.scroll = 0.02;
         },
         "ruler markers"},
        {"zoomed out, a cycle to check the markers",
         [](auto& t) {
             t.zoom = 0.1;
             t.cycle = true;
             t.cycleStartBar = 5;
             t.cycleEndBar = 13;
         },
         "ruler markers"},
        {"zoomed out, playhead at bar 20, markers unreadable",
         [](auto& t) {
             t.zoom = 0.1;
             t.rulerUnreadable = true;
             t.setBeats(t.beatsOfBar(20), {});
         },
         "start marker + playhead"},
        {"zoomed out, playhead at bar 20 checks the markers",
         [](auto& t) {
             t.zoom = 0.1;
             t.setBeats(t.beatsOfBar(20), {});
         },
         "ruler markers"},
        {"zoomed out, nothing to check the markers", [](auto& t) { t.zoom = 0.1; }, "Playhead probe"},
        {"ruler reads nothing",
         [](auto& t) {
             t.rulerUnreadable = true;
             t.scroll = 0.0;
         },
         "Playhead probe"},
        {"ruler reads nothing, zoomed in too far to probe",
         [](auto& t) {
             // The reader has to leave this zoom to calibrate, so the comparison with the saved
             // zoom below shows that 1.0 really comes back.
             t.rulerUnreadable = true;
             t.zoom = 1.0;
             t.scroll = 0.1;
         },
         "Playhead probe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineFixture f(arrangement());
        f.change(c.view);
        // Saved after the view is set and before the read, so the comparisons at the end are
        // against the view the reader was given.
        const double zoom = f.timeline().zoom, scroll = f.timeline().scroll;
        const auto position = f.position();

        // Row 0 describes the read itself and the four tracks follow, which makes five rows.
        auto rows = f.inspector.readArrangement(f.window());
        ASSERT_EQ(rows.size(), 5u) << json::dumpCompact(rows);
        ASSERT_TRUE(rows[0].contains("calibration")) << json::dumpCompact(rows[0]);
        // The text has the form "Playhead probe, 256.0 px per bar". The method is matched together
        // with its comma, and the number is left open because it depends on the zoom.
        EXPECT_TRUE(text::startsWith(rows[0]["calibration"].get<std::string>(), std::string(c.method) + ", "))
            << rows[0]["calibration"];
        EXPECT_TRUE(text::endsWith(rows[0]["calibration"].get<std::string>(), " px per bar"));
        EXPECT_EQ(std::vector<json::Json>(rows.begin() + 1, rows.end()), expectedTracks());

        // Exact equality is intended: a view put back only approximately would drift a little with
        // repeated reads.
        EXPECT_EQ(f.timeline().zoom, zoom);
        EXPECT_EQ(f.timeline().scroll, scroll);
        EXPECT_EQ(f.position().bar, position.bar);
        EXPECT_EQ(f.position().beat, position.beat);
    }
}

// The first half gives the reader a view where zooming out helps, the second a project where it
// does not. The trace file tells the two steps apart, since the rows alone do not show that the
// zoom was changed for a while.
TEST(ArrangementReading, ZoomsOutOnceWhenNothingCalibratesAndSaysSo) {
    TimelineFixture f(arrangement());
    f.change([](sim::SimTimeline& t) {
        t.rulerUnreadable = true;
        t.zoom = 1.0;
    });
    auto rows = f.inspector.readArrangement(f.window());
    EXPECT_TRUE(text::contains(traceText(), "arrangement read zoomed out from 1.0 and restored"));
    EXPECT_TRUE(text::contains(traceText(), "arrangement calibration: Playhead probe, "));
    EXPECT_EQ(f.timeline().zoom, 1.0);
    EXPECT_EQ(rows[1]["spans"][0]["endBar"], 9);

    // No thumb anywhere: nothing calibrates even zoomed out; the rows say the spans are unknown.
    TimelineFixture g(arrangement());
    g.change([](sim::SimTimeline& t) {
        t.rulerUnreadable = true;
        t.projectEndBar = 4;  // the probes' bars lie beyond the end
    });
    rows = g.inspector.readArrangement(g.window());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(text::startsWith(rows[0]["note"].get<std::string>(), "Bar spans are UNKNOWN this read"));
    // Without a scale the reader still knows which tracks hold regions, so "spansUnknown" takes
    // the place of "spans" and no bars are guessed.
    EXPECT_EQ(
        rows[1],
        (json::Json{{"trackNumber", 1}, {"name", "Kick"}, {"hasContent", true}, {"spansUnknown", true}}));
    // An empty track has no spans to be unsure about, so its row is the same as in a calibrated
    // read.
    EXPECT_EQ(rows[3], (json::Json{{"trackNumber", 3}, {"name", "Vox"}, {"hasContent", false}}));
}

// Measuring may need to move the playhead or the zoom, which would disturb playback. The read
// therefore still lists the tracks but reports their bars as unknown.
TEST(ArrangementReading, WhileLogicPlaysTheBarsAreNotMeasuredAndThePlayheadIsLeftAlone) {
    TimelineFixture f(arrangement());
    f.change([](sim::SimTimeline& t) {
        t.zoom = 0.1;  // markers inside the view with nothing to check them against
        t.startPlaying({});
    });
    auto rows = f.inspector.readArrangement(f.window());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["playing"], true);
    EXPECT_TRUE(text::startsWith(rows[0]["note"].get<std::string>(), "Bar spans were NOT measured"));
    EXPECT_EQ(rows[2]["spansUnknown"], true);
    // Playhead moves leave "target bar=" in the trace, so its absence stands for no move having
    // been tried.
    EXPECT_FALSE(text::contains(traceText(), "target bar=")) << "no playhead move while playing";
    EXPECT_EQ(f.timeline().zoom, 0.1) << "no zoom change while playing";
}

// This window has no content of its own and therefore no Tracks area to read. Placed behind the
// main window, it leaves the project under test in front.
sim::SimWindow otherProject() {
    sim::SimWindow w;
    w.id = 7;
    w.title = "Other - Tracks";
    w.inFrontOfMain = false;
    return w;
}

// The accessibility request counter shows whether a read came from the cache: zero requests means
// cached rows, more than zero a fresh read. The clock is moved by hand between the reads to choose
// the age of the cache.
TEST(ArrangementReading, CachesACalibratedReadPerWindowAndFiltersByName) {
    TimelineFixture f(ScenarioBuilder()
                          .project("Song")
                          .track("Bass")
                          .region("A", 1, 3)
                          .track("Bass DI")
                          .track("Sub bass")
                          .track("Kick")
                          .window(otherProject())
                          .build());
    auto all = f.inspector.readArrangement(f.window());
    ASSERT_EQ(all.size(), 5u);
    f.world.ax.resetCounters();
    f.world.clock.advanceSeconds(2);
    auto bass = f.inspector.readArrangement(f.window(), std::string("bass"));
    EXPECT_EQ(f.world.ax.counters().total(), 0u) << "served from the last full read";
    // The filter ignores case and matches anywhere in the name: "bass" keeps Bass, Bass DI and Sub
    // bass and drops Kick. With the calibration row in front that makes four.
    ASSERT_EQ(bass.size(), 4u);
    EXPECT_TRUE(bass[0].contains("calibration"));
    EXPECT_EQ(bass[1]["name"], "Bass");
    EXPECT_EQ(bass[3]["name"], "Sub bass");

    // Another project window never gets this window's regions.
    auto other =
        f.world.ax.elementFor(f.world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(7)));
    auto rows = f.inspector.readArrangement(other);
    // The first window's rows are still fresh enough to be served here, so an error row shows that
    // the cache is tied to its window.
    EXPECT_EQ(rows, (std::vector<json::Json>{{{"error", "Tracks contents area not found"}}}));

    f.world.clock.advanceSeconds(6);
    f.world.ax.resetCounters();
    f.inspector.readArrangement(f.window());
    EXPECT_GT(f.world.ax.counters().total(), 0u) << "stale after 6 s";
}

// With the lanes' list refused, the reader falls back to asking what lies at points on the screen.
// That can reach visible tracks alone, so the result must say how many of the 30 it covers.
TEST(ArrangementReading, LanesFoundByHitTestWhenLogicWithholdsThem) {
    TimelineFixture f(ScenarioBuilder().project("Big").tracks(30).region("Take", 2, 4).build());
    auto log = std::make_shared<testing::CapturingLog>();
    Log::install(log);
    f.world.ax.failAttribute("main/tracks/contents", "AXChildren", AXError::CannotComplete);
    auto rows = f.inspector.readArrangement(f.window());
    // The log is taken out before the first ASSERT, because a failing ASSERT leaves the test at
    // once and would keep it installed for later tests. The local shared pointer keeps the
    // captured text readable.
    Log::install(nullptr);
    ASSERT_GE(rows.size(), 3u);
    EXPECT_TRUE(rows[0].contains("calibration"));
    ASSERT_TRUE(rows[1].contains("note"));
    // Two rows come before the tracks here, the calibration and the note. The check for at least
    // three rows above keeps this unsigned subtraction from wrapping.
    const std::size_t onScreen = rows.size() - 2;
    EXPECT_LT(onScreen, 30u);
    EXPECT_TRUE(
        text::startsWith(rows[1]["note"].get<std::string>(), "Only the " + std::to_string(onScreen) +
                                                                 " tracks on screen could be read this time, "
                                                                 "out of 30."));
    // The view starts at the top of the list, so with N tracks on screen the last row must be
    // track N.
    EXPECT_EQ(rows.back()["name"], "Track " + std::to_string(onScreen));
    EXPECT_TRUE(
        log->contains("[get_arrangement] track lanes unreadable on the first try; second try with a 20 s "
                      "timeout: AXError -25204, -1 lanes"));
    EXPECT_TRUE(
        log->contains("[get_arrangement] lanes by hit test: " + std::to_string(onScreen) + " of 30 headers"));
}

// Compares request counts between project sizes instead of fixing a total, so the constant cost of
// a read cancels out and just the growth per region and per track is limited.
TEST(ArrangementReading, EachLaneAndRegionAddsAboutOneRequest) {
    // The requests of a full read of a project of this size, after checking what it read.
    auto requestsFor = [](int tracks, int regions) -> std::uint64_t {
        ScenarioBuilder b;
        b.project("Song");
        for (int t = 1; t <= tracks; ++t) {
            b.track("T" + std::to_string(t));
            // Regions take two bars and leave two free: 1 to 3, 5 to 7, 9 to 11. Because they
            // never touch, none merge, and the number of spans checked below equals the number of
            // regions.
            for (int r = 0; r < regions; ++r) b.region("Take", 1 + 4 * r, 3 + 4 * r);
        }
        TimelineFixture f(b.build());
        f.change([](auto& t) { t.scroll = 0.02; });
        // Reset after the view is set, so that building and changing the fixture is not counted.
        f.world.ax.resetCounters();
        auto rows = f.inspector.readArrangement(f.window());
        const auto requests = f.world.ax.counters().total();
        EXPECT_EQ(rows.size(), 1u + static_cast<std::size_t>(tracks));
        EXPECT_TRUE(rows[0].contains("calibration"));
        EXPECT_EQ(rows.back()["spans"].size(), static_cast<std::size_t>(regions));
        EXPECT_EQ(f.timeline().scroll, 0.02) << "the scroll bar was found and its value kept";
        return requests;
    };
    const auto base = requestsFor(12, 5);
    // A region is read once; the walks that find the scroll bar and the lanes' area do not enter the
    // lanes or the headers beside them, so a track costs its lane, its regions and one look at each.
    EXPECT_LE(requestsFor(12, 10) - base, 12u * 5u);
    // Twelve more tracks of five regions may add 12 * (2 + 5) = 84 requests: two for a track's
    // lane and the look at it, and one for each region. The line above allows 60 for five more
    // regions on each of 12 tracks.
    EXPECT_LE(requestsFor(24, 5) - base, 12u * (2u + 5u));
}

// Builds small windows whose scroll bars differ in orientation, width and place, to show that
// width across the whole window decides and the Tracks area gets no preference.
TEST(TimelineScroller, TheWidestHorizontalScrollBarOfTheWholeWindow) {
    TimelineFixture f(ScenarioBuilder().project("Song").tracks(3).build());
    auto scrollBar = [](const std::string& key, const char* orientation, double width) {
        sim::NodeSpec bar(key, "AXScrollBar");
        bar.set("AXOrientation", orientation).frame(makeRect(0, 0, width, 14));
        return bar;
    };
    // The window is added to the state and refreshed before its element is looked up, since the
    // lookup by key needs the node to be in the tree. Ids must differ, as the key is made from
    // them.
    auto addWindow = [&](int id, std::vector<sim::NodeSpec> content) {
        sim::SimWindow w;
        w.id = id;
        w.title = "Fixture " + std::to_string(id);
        w.content = std::move(content);
        f.world.logic.state().windows.push_back(w);
        f.world.logic.refresh();
        return f.world.ax.elementFor(f.world.ax.nodeByKey(sim::SimLogic::kPid, sim::SimLogic::windowKey(id)));
    };
    auto element = [&](const std::string& key) {
        return f.world.ax.elementFor(f.world.ax.nodeByKey(sim::SimLogic::kPid, key));
    };

    // A Tracks area without a horizontal scroll bar: the whole window is searched.
    sim::NodeSpec tracks("a/tracks", "AXGroup");
    // At 900 this is the widest bar in the window, so choosing by width without looking at the
    // orientation would return it instead of the 500 wide one.
    tracks.set("AXDescription", "Tracks").add(scrollBar("a/vertical", "AXVerticalOrientation", 900));
    sim::NodeSpec side("a/side", "AXGroup");
    side.add(scrollBar("a/narrow", "AXHorizontalOrientation", 200))
        .add(scrollBar("a/wide", "AXHorizontalOrientation", 500));
    auto first = addWindow(801, {std::move(tracks), std::move(side)});
    EXPECT_EQ(f.inspector.horizontalTimelineScroller(first), element("a/wide"));

    // A narrower one in the Tracks area does not win over the widest in the window.
    sim::NodeSpec narrowTracks("c/tracks", "AXGroup");
    narrowTracks.set("AXDescription", "Tracks").add(scrollBar("c/narrow", "AXHorizontalOrientation", 300));
    sim::NodeSpec other("c/side", "AXGroup");
    other.add(scrollBar("c/wide", "AXHorizontalOrientation", 700));
    auto third = addWindow(803, {std::move(narrowTracks), std::move(other)});
    EXPECT_EQ(f.inspector.horizontalTimelineScroller(third), element("c/wide"));

    // Neither area holds one: nothing.
    sim::NodeSpec bare("b/tracks", "AXGroup");
    bare.set("AXDescription", "Tracks");
    auto second = addWindow(802, {std::move(bare)});
    EXPECT_FALSE(f.inspector.horizontalTimelineScroller(second));

    // The project window: the arrangement's own scroll bar.
    EXPECT_EQ(f.inspector.horizontalTimelineScroller(f.window()),
              element(sim::SimArrangeView::scrollBarKey()));
}

TEST(ArrangementReading, AProjectWithoutRegionsReportsEveryTrackEmpty) {
    TimelineFixture f(ScenarioBuilder().project("Empty").track("Kick").track("Bass").build());
    auto rows = f.inspector.readArrangement(f.window());
    ASSERT_EQ(rows.size(), 3u);
    // Calibration does not depend on regions, so an empty project still gets a scale.
    EXPECT_TRUE(rows[0].contains("calibration"));
    EXPECT_EQ(rows[1], (json::Json{{"trackNumber", 1}, {"name", "Kick"}, {"hasContent", false}}));
    EXPECT_EQ(rows[2], (json::Json{{"trackNumber", 2}, {"name", "Bass"}, {"hasContent", false}}));
}

TEST(ArrangementReading, TouchingRegionsMergeIntoOneSpanNamingSixAtMost) {
    ScenarioBuilder b;
    b.project("Song").track("Keys");
    // Part 1 covers bars 1 to 3, Part 2 bars 3 to 5, and so on to Part 8 at 15 to 17. Each starts
    // where the one before ends, which gives a single span from 1 to 17 with six names and "(+2
    // more)".
    for (int i = 0; i < 8; ++i) b.region("Part " + std::to_string(i + 1), 1 + 2 * i, 3 + 2 * i);
    // The second Part 1 starts after a gap, so it gets its own span despite the repeated name. The
    // unnamed muted region shows that a span without names leaves out the "regions" key.
    b.region("Part 1", 20, 22).region("", 30, 31, true);
    TimelineFixture f(b.build());
    auto rows = f.inspector.readArrangement(f.window());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(
        rows[1]["spans"],
        (json::Json{{{"startBar", 1},
                     {"endBar", 17},
                     {"regions", {"Part 1", "Part 2", "Part 3", "Part 4", "Part 5", "Part 6", "(+2 more)"}}},
                    {{"startBar", 20}, {"endBar", 22}, {"regions", {"Part 1"}}},
                    {{"startBar", 30}, {"endBar", 31}, {"muted", true}}}));
}

TEST(ArrangementReading, MuteFlagsOfDescriptions) {
    struct Case {
        const char* text;
        bool muted;
    };
    // The flag has to be a whole part between commas, with case and surrounding spaces ignored.
    // "Drums unmuted" therefore does not count, and in "Bass unmute, muted" the first part is just
    // a name. A part that is exactly "unmute" cancels the flag, as in "Bass, mute, unmute".
    for (const Case& c : {Case{"muted", true}, Case{" Mute ", true}, Case{"Verse, muted", true},
                          Case{"Drums unmuted", false}, Case{"Bass, mute, unmute", false},
                          Case{"Bass unmute, muted", true}, Case{"Verse", false}, Case{"mute,Verse", true}})
        EXPECT_EQ(LogicInspector::carriesMuteFlag(c.text), c.muted) << c.text;
}

TEST(TimelineCalibration, MarkersInsideTheViewNeedSomethingToCheckThem) {
    TimelineFixture f(arrangement());
    // At this zoom both markers lie inside the view, with neither a cycle nor a moved playhead to
    // confirm them. The reading tests above use the same zoom with such a check and get their
    // scale from the markers.
    f.change([](sim::SimTimeline& t) { t.zoom = 0.1; });
    EXPECT_FALSE(f.inspector.rulerMarkerCalibration(f.window()));
    EXPECT_TRUE(text::contains(
        traceText(), "ruler markers not used: frames inside the view and nothing to check them against"));

    // With the End Marker off the view's right edge the markers stand alone: 64 bars between them.
    f.change([](sim::SimTimeline& t) { t.zoom = 0.5; });
    auto c = f.inspector.rulerMarkerCalibration(f.window());
    ASSERT_TRUE(c);
    // The tight tolerance means the scale must come out practically exact; a small error per bar
    // would add up over a long song.
    EXPECT_NEAR(c->pixelsPerBar, f.timeline().pixelsPerBar(), 1e-9);
}

TEST(TimelineCalibration, BeatProbesCountTheBarInTheBeatsTheSignatureShows) {
    // Fully zoomed in on a narrow window with bar 9 near the left edge: two bars never fit in the
    // view, so only probes a beat apart can calibrate, and they need the bar's length in beats.
    struct Case {
        const char* name;
        int beatsPerBar;
        std::optional<std::string> shown;  // the Time Signature display, when not "beats/4"
        bool zoomedOut;                    // nothing calibrated at the reading's own zoom
    };
    const std::vector<Case> cases = {
        {"two beats: no probe a beat apart", 2, std::nullopt, true},
        {"6/8", 6, std::nullopt, false},
        {"a numerator past 999", 1000, std::nullopt, false},
        {"a numerator written as a sum counts 4", 4, "2+2/4", false},
        {"no signature display counts 4", 4, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimelineFixture f(arrangement());
        // At 256 pixels per bar, two bars need 512 pixels and cannot fit into 400, whereas a beat
        // of a four-beat bar takes 64.
        f.world.logic.state().mainWindowFrame = makeRect(0, 25, 960, 1000);  // a 400-pixel view
        f.change([&](sim::SimTimeline& t) {
            t.rulerUnreadable = true;
            t.zoom = 1.0;
            t.scroll = 0.118;
            t.beatsPerBar = c.beatsPerBar;
            t.signatureShown = c.shown;
        });
        auto rows = f.inspector.readArrangement(f.window());
        ASSERT_EQ(rows.size(), 5u) << json::dumpCompact(rows);
        // The spans must be right in the zoomed-out case too, so the fallback may change how the
        // scale is found but not the result.
        EXPECT_EQ(std::vector<json::Json>(rows.begin() + 1, rows.end()), expectedTracks());
        EXPECT_EQ(text::contains(traceText(), "arrangement read zoomed out from 1.0"), c.zoomedOut)
            << traceText();
        // The 256 pixels belong to zoom 1.0. A read that zoomed out measures a smaller scale, so
        // its number is not compared.
        if (!c.zoomedOut) {
            EXPECT_EQ(rows[0].value("calibration", ""), "Playhead probe, 256.0 px per bar");
        }
    }
}

}  // namespace
}  // namespace velmora
