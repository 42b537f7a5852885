/*
 * Checks how the Mixer's strips are read into a snapshot: paging through the pane with wheel
 * events, waiting until a page settles, merging the halves of tall strips, and caching the result.
 * Scroll position, pointer and window must be back where the user had them afterwards, even when
 * Logic quits or posting fails midway. The interruption tests drive readAllStripsPaging directly,
 * with a fault hook or a replaced event poster, while the cache tests go through readMixerSnapshot
 * and cachedMixerSnapshot.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "MixerTesting.hpp"
#include "logic/MixerSnapshot.hpp"
#include "logic/MouseBlockingControl.hpp"
#include "platform/EventPoster.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using testing::MixerWorld;

// The other fields keep their defaults, so a test sees only what it sets itself.
MixerStripSnapshot named(const std::string& name) {
    MixerStripSnapshot s;
    s.name = name;
    return s;
}

TEST(MixerSnapshotReading, FortyTallStripsInANarrowPaneAreReadOnceInOrderAndScrolledBack) {
    sim::SimMixerConfig config;
    config.paneMaxWidth = 600;
    config.tallStrips = true;
    MixerWorld w(ScenarioBuilder().project("Wide").tracks(38).build(), config);
    // One track near the start, one in the middle and the last one get long lists, so strips on
    // different pages have sends and plug-ins in both halves.
    for (int id : {3, 21, 38}) {
        w.track(id).sendBuses = {1, 2, 3, 4, 5, 6, 7, 8};
        w.track(id).plugins = {"EQ", "Comp", "Gate", "Delay", "Chorus", "Tape", "Limiter", "Meter"};
    }
    w.track(38).volumeDb = -3;
    w.openMixer(makeRect(200, 150, 700, 500));
    w.mixer->setScrollX(170);

    auto snapshot = w.inspector.readMixerSnapshot();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> names;
    for (const auto& s : snapshot->strips) names.push_back(s.name);
    EXPECT_EQ(names.size(), 40u);
    EXPECT_EQ(names, w.mixer->stripNames());
    // Index 37 is the last of the 38 tracks; two further strips make up the 40.
    const auto& last = snapshot->strips[37];
    EXPECT_EQ(last.name, "Track 38");
    EXPECT_EQ(last.sends.size(), 8u) << "sends of the lower half follow those of the upper half";
    EXPECT_EQ(last.plugins.size(), 8u);
    EXPECT_EQ(last.volumeDisplay, "-3.0 dB") << "the fader shows only in the lower half";
    // Each half is read with its own numbering, so the merged plug-ins must be numbered again from
    // 0 to 7 without a gap or a repeat.
    for (std::size_t i = 0; i < last.plugins.size(); ++i)
        EXPECT_EQ(last.plugins[i].index, static_cast<int>(i));
    EXPECT_TRUE(snapshot->paneWasOpen);

    EXPECT_NEAR(w.mixer->scrollX(), 170, 4) << "scrolled back to where the user had it";
    EXPECT_EQ(w.mixer->scrollY(), 0);
    w.world.clock.advanceSeconds(0.1);  // the user's frame lands a moment after it is written
    EXPECT_EQ(w.mixer->windowFrame(), makeRect(200, 150, 700, 500));
    EXPECT_EQ(w.inspector.lastMixerSnapshot, snapshot);
    // Ending a session marks the values dirty. The flag has to be clear once the read is done, or
    // the cache would read again instead of serving this snapshot.
    EXPECT_FALSE(w.inspector.mixerSnapshotValuesDirty);
}

// A Mixer pane too narrow for its strips, which are taller than it: a read pages both ways.
sim::SimMixerConfig narrowPaneOfTallStrips() {
    sim::SimMixerConfig config;
    config.paneMaxWidth = 600;
    config.tallStrips = true;
    return config;
}

// Logic quits at some point of a paging read (at the next tick after the Nth read of a strip's
// position: while a page is found, while it settles, before a scroll-back): from then on not one wheel
// event is posted, since it would land in whatever window is left under the pointer.
TEST(MixerSnapshotReading, LogicQuittingMidReadStopsTheScrolling) {
    // Counts the runs in which scrolling had begun before Logic quit. A run without any earlier
    // wheel event proves little about stopping the scrolling.
    int quitsMidRead = 0;
    for (const int quitAtStripRead : {1, 3, 12, 30, 45, 80, 120}) {
        SCOPED_TRACE(quitAtStripRead);
        MixerWorld w(ScenarioBuilder().project("Wide").tracks(30).build(), narrowPaneOfTallStrips());
        w.openMixer(makeRect(200, 150, 700, 500));
        w.mixer->setScrollX(170);
        int stripReads = 0;
        std::optional<std::size_t> eventsAtQuit;
        // The fault serves only as a hook: it returns no error, so the reads themselves go on
        // unharmed while it counts them.
        w.world.ax.addFault([&](const sim::SimNode& node,
                                const std::string& attribute) -> std::optional<AXError> {
            if (attribute == "AXPosition" && node.role() == "AXLayoutItem" && ++stripReads == quitAtStripRead)
                w.world.clock.scheduleAfter(std::chrono::milliseconds(1), [&] {
                    // Taken just before the quit, so an event whose index is at or above this
                    // number was posted after it.
                    eventsAtQuit = w.world.desktop.events().size();
                    w.world.logic.quit();
                });
            return std::nullopt;
        });
        const auto strips = w.inspector.readAllStripsPaging(w.pane());
        ASSERT_TRUE(eventsAtQuit) << "Logic never quit: strip positions read " << stripReads;
        const auto events = w.world.desktop.events();
        std::size_t wheelsBefore = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (events[i].event.type != EventType::ScrollWheel) continue;
            if (i < *eventsAtQuit) {
                ++wheelsBefore;
            } else {
                ADD_FAILURE() << "a wheel event posted after Logic quit, event " << i;
                break;
            }
        }
        // A full read would give 32 strips, the 30 tracks and two more, so fewer means that it was
        // cut short.
        EXPECT_LT(strips.size(), 32u);
        if (wheelsBefore > 0) ++quitsMidRead;
    }
    // Keeps the test from passing on early quits alone: at least 4 of the 7 runs must have posted
    // a wheel event before the quit.
    EXPECT_GE(quitsMidRead, 4) << "most quits come after the read has begun to scroll";
}

// The desktop's event poster, with Logic quitting right after the Nth wheel event (or the poster
// failing there, when `failAtQuit`); counts the wheel events posted after that.
class QuitAtWheelEvent : public EventPoster {
  public:
    QuitAtWheelEvent(sim::SimWorld& world, int quitAt) : world_(world), quitAt_(quitAt) {}
    // Passed on without counting; only wheel events posted through the HID system are watched.
    bool postToPid(Pid pid, const InputEvent& event) override { return world_.desktop.postToPid(pid, event); }
    bool postToHIDSystem(const InputEvent& event) override {
        // The event goes to the desktop first, so the Nth wheel event is still delivered and what
        // follows happens after it.
        const bool posted = world_.desktop.postToHIDSystem(event);
        if (event.type == EventType::ScrollWheel) {
            // Checked before the quit below is triggered, so the Nth event itself does not count
            // as one posted after the quit.
            if (quit) ++wheelsAfterQuit;
            if (++wheels == quitAt_) {
                // Thrown after the event was delivered and counted. Logic keeps running in this
                // case and `quit` stays false.
                if (failAtQuit) throw std::runtime_error("the event tap went away");
                world_.logic.quit();
                quit = true;
            }
        }
        return posted;
    }
    void warpPointer(Point location) override { world_.desktop.warpPointer(location); }
    std::optional<Point> pointerLocation() override { return world_.desktop.pointerLocation(); }

    int wheels = 0;
    int wheelsAfterQuit = 0;
    bool quit = false;
    bool failAtQuit = false;

  private:
    sim::SimWorld& world_;
    int quitAt_;
};

// Equal counts at the end mean that each suspension was followed by a resume, so the mouse is
// blocked again.
struct CountingShield : MouseBlockingControl {
    void suspendMouseBlocking() override { ++suspended; }
    void resumeMouseBlocking() override { ++resumed; }
    int suspended = 0;
    int resumed = 0;
};

// Logic quits between two wheel events of a scroll's burst: not one more is posted, the pointer goes
// back to where the user left it, the shield blocks the mouse again and the read ends.
TEST(MixerSnapshotReading, LogicQuittingInsideAWheelBurstPostsNoMoreOfIt) {
    // The numbers spread the quit over the read, from the first few wheel events to well into the
    // paging.
    for (const int quitAt : {5, 40, 120, 200, 300}) {
        SCOPED_TRACE(quitAt);
        MixerWorld w(ScenarioBuilder().project("Wide").tracks(30).build(), narrowPaneOfTallStrips());
        w.openMixer(makeRect(200, 150, 700, 500));
        w.mixer->setScrollX(170);
        // A point outside the Mixer window, so the pointer has to be moved for scrolling and its
        // return can be seen.
        w.world.desktop.warpPointer(Point{30, 40});
        QuitAtWheelEvent poster(w.world, quitAt);
        CountingShield shield;
        LogicServices services = testing::logicServices(w.world);
        // The simulation's services with only the event poster exchanged. A separate inspector is
        // built on them, since w.inspector would not post through it.
        LogicServices quitting{services.ax, services.workspace, services.windowServer, poster,
                               services.clock};
        quitting.shield = &shield;
        LogicInspector inspector(quitting);
        const auto strips = inspector.readAllStripsPaging(w.pane());
        // If the read ended before the Nth wheel event, the checks below would pass without having
        // tested anything.
        ASSERT_TRUE(poster.quit) << "the read posted only " << poster.wheels << " wheel events";
        EXPECT_EQ(poster.wheelsAfterQuit, 0);
        EXPECT_LT(strips.size(), 32u);
        EXPECT_EQ(w.world.desktop.pointerLocation(), (std::optional<Point>{Point{30, 40}}));
        EXPECT_GT(shield.suspended, 0);
        EXPECT_EQ(shield.resumed, shield.suspended);
    }
}

// The event poster fails in the middle of a burst: the error goes on to the caller, and the pointer is
// back where the user left it before the shield blocks the mouse again.
TEST(MixerSnapshotReading, APosterFailingInsideAWheelBurstStillPutsThePointerBack) {
    MixerWorld w(ScenarioBuilder().project("Wide").tracks(30).build(), narrowPaneOfTallStrips());
    w.openMixer(makeRect(200, 150, 700, 500));
    w.mixer->setScrollX(170);
    w.world.desktop.warpPointer(Point{30, 40});
    QuitAtWheelEvent poster(w.world, 40);
    poster.failAtQuit = true;
    CountingShield shield;
    LogicServices services = testing::logicServices(w.world);
    LogicServices failing{services.ax, services.workspace, services.windowServer, poster, services.clock};
    failing.shield = &shield;
    LogicInspector inspector(failing);
    EXPECT_THROW(inspector.readAllStripsPaging(w.pane()), std::runtime_error);
    // The failing event is the last one: putting the pointer back while the error passes through
    // must not post any further wheel events.
    EXPECT_EQ(poster.wheels, 40);
    EXPECT_EQ(w.world.desktop.pointerLocation(), (std::optional<Point>{Point{30, 40}}));
    EXPECT_GT(shield.suspended, 0);
    EXPECT_EQ(shield.resumed, shield.suspended);
}

TEST(MixerSnapshotReading, MixerOpenedForTheReadIsClosedAndTheCacheServesYoungSnapshots) {
    MixerWorld w(ScenarioBuilder().track("Kick").track("Bass").build());
    // The argument is the greatest age in seconds. Nothing is cached yet, so this call reads,
    // opening the Mixer for it and closing it again.
    auto first = w.inspector.cachedMixerSnapshot(20);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->paneWasOpen);
    EXPECT_FALSE(w.mixer->isOpen());
    EXPECT_EQ(first->strips.size(), 4u);

    // The change is not in the cached snapshot. Getting the first one back unchanged at 19 s shows
    // that no new read took place.
    w.track(1).name = "Kick In";
    w.world.logic.refresh();
    w.world.clock.advanceSeconds(19);
    EXPECT_EQ(w.inspector.cachedMixerSnapshot(20), first) << "19 s old, within a 20 s limit";
    w.inspector.mixerSnapshotValuesDirty = true;
    auto fresh = w.inspector.cachedMixerSnapshot(20);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->strips.front().name, "Kick In") << "a dirty cache is read afresh however young";
    w.world.clock.advanceSeconds(21);
    // The time of reading is compared because the strips themselves have not changed since the
    // last read.
    EXPECT_NE(w.inspector.cachedMixerSnapshot(20)->takenAt, fresh->takenAt);
}

TEST(MixerSnapshotReading, NoPaneGivesNothingAndKeepsTheCache) {
    sim::SimMixerConfig config;
    config.showsPane = false;
    MixerWorld w(sim::Scenario::standard(), config);
    // Planted by hand so that a failed read which cleared or replaced the cache would be noticed.
    MixerSnapshot kept;
    kept.strips = {named("Old")};
    w.inspector.lastMixerSnapshot = kept;
    EXPECT_FALSE(w.inspector.readMixerSnapshot());
    EXPECT_EQ(w.inspector.lastMixerSnapshot, kept);
}

TEST(MixerSnapshotReading, MergingTwoReadingsOfAStrip) {
    MixerStripSnapshot top = named("Vox");
    top.volumeDisplay = "-6.0 dB";
    top.sends = {{"Bus 1", "-3.0 dB", false}};
    // The last number is the position by which plug-ins of the two readings are matched and
    // ordered. "EQ again" at 53 is close enough to 50 to be the same slot and is dropped. "Gate"
    // at 80 is new and goes between 50 and 110, which moves "Comp" from index 1 to 2.
    top.plugins = {{0, "EQ", false, 50}, {1, "Comp", false, 110}};
    MixerStripSnapshot bottom = named("ignored");
    bottom.isMuted = true;
    bottom.volumeDisplay = "0.0 dB";
    bottom.output = "Bus 4";
    bottom.stackExpanded = true;
    // Bus 1 is in both readings and the first one stands, with its level and its flag. Bus 2 is
    // new and goes to the end.
    bottom.sends = {{"Bus 1", std::nullopt, true}, {"Bus 2", "-9.0 dB", false}};
    bottom.plugins = {{0, "EQ again", false, 53}, {1, "Gate", true, 80}};

    // Where both readings have a value the first wins, as with the name and the volume. Gaps such
    // as the output are filled from the second, and a mute seen only there is kept.
    auto m = LogicInspector::mergeStrip(top, bottom);
    EXPECT_EQ(m.name, "Vox");
    EXPECT_TRUE(m.isMuted);
    EXPECT_EQ(m.volumeDisplay, "-6.0 dB");
    EXPECT_EQ(m.output, "Bus 4");
    EXPECT_EQ(m.stackExpanded, true);
    EXPECT_EQ(m.sends, (std::vector<MixerStripSnapshot::Send>{{"Bus 1", "-3.0 dB", false},
                                                              {"Bus 2", "-9.0 dB", false}}));
    EXPECT_EQ(m.plugins, (std::vector<MixerStripSnapshot::Plugin>{
                             {0, "EQ", false, 50}, {1, "Gate", true, 80}, {2, "Comp", false, 110}}));
}

TEST(MixerSnapshotReading, ScrollPointAvoidsOtherLogicWindows) {
    MixerWorld w;
    const Rect pane = makeRect(100, 100, 800, 600);
    // With no other window in the way the centre is used: 100 + 400 across and 100 + 300 down.
    EXPECT_EQ(w.inspector.mixerScrollPoint(pane), (Point{500, 400}));
    sim::SimWindow plugin;
    plugin.id = 50;
    plugin.title = "Channel EQ";
    plugin.frame = makeRect(90, 90, 100, 100);
    w.world.logic.state().windows.push_back(plugin);
    w.world.logic.refresh();
    // The plug-in window covers the pane's top left corner. The point chosen instead lies 40
    // points in from the right edge at 900 and from the top edge at 100.
    EXPECT_EQ(w.inspector.mixerScrollPoint(pane), (Point{860, 140}));

    // Now nothing in the pane is free. The centre is used after all, and a log line reports it.
    w.world.logic.state().windows.back().frame = makeRect(0, 0, 2000, 2000);
    w.world.logic.refresh();
    testing::ScopedCapturingLog log;
    EXPECT_EQ(w.inspector.mixerScrollPoint(pane), (Point{500, 400}));
    EXPECT_TRUE(log->contains("[MixerSnapshot] every scroll point in the Mixer pane is covered"));
}

TEST(MixerSnapshotReading, ScrollOfAnAbsurdDistanceIsRefused) {
    MixerWorld w;
    testing::fixtureWindow(
        w.world,
        {testing::axNode("pane", "AXLayoutArea", "Mixer", makeRect(0, 100, 600, 400))
             .add(testing::axNode("far", "AXLayoutItem", "Far", makeRect(1e12, 100, 80, 300)))},
        "Fixture Mixer");
    // Drops earlier events, so the loop below sees only what ensureStripVisible posts.
    w.world.desktop.clearEvents();
    // The strip is still returned although it was not scrolled into view, so a result here does
    // not prove that the strip is visible.
    EXPECT_TRUE(w.inspector.ensureStripVisible(0, w.element("pane")));
    for (const auto& e : w.world.desktop.events()) EXPECT_NE(e.event.type, EventType::ScrollWheel);
}

TEST(MixerSnapshotReading, EnsureStripVisibleScrollsOnlyWhatIsNeeded) {
    sim::SimMixerConfig config;
    config.paneMaxWidth = 410;  // five strips of 80 points and 10 points of the sixth
    MixerWorld w(ScenarioBuilder().tracks(10).build(), config);
    w.openMixer(w.world.logic.state().mainWindowFrame);
    auto pane = w.pane();
    ASSERT_TRUE(w.inspector.ensureStripVisible(2, pane));
    EXPECT_EQ(w.mixer->scrollX(), 0);
    // The sixth strip spans 400 to 480 in a pane 410 wide, while the third ends at 240 and needed
    // no scrolling.
    auto sixth = w.inspector.ensureStripVisible(5, pane);
    ASSERT_TRUE(sixth);
    EXPECT_EQ(w.mixer->scrollX(), 110) << "70 points past the edge, plus 40";
    EXPECT_EQ(*sixth, w.strip("6"));
    // Index 40 is beyond the last strip and gives nothing.
    EXPECT_FALSE(w.inspector.ensureStripVisible(40, pane));
}

TEST(MixerSnapshotReading, StripsThatNeverParseAreLeftOutAfterTheFullSettleWait) {
    MixerWorld w;
    using testing::axNode;
    // Without a name the text field gets no AXValue, as with strip b. Strip c has a value, but one
    // of digits and blanks that does not pass as a name.
    auto strip = [](const std::string& key, double x, std::optional<std::string> name) {
        sim::NodeSpec s = axNode(key, "AXLayoutItem", name.value_or(""), makeRect(x, 100, 80, 300));
        sim::NodeSpec field = axNode(key + "/name", "AXTextField", "name", makeRect(x, 380, 80, 20));
        if (name) field.set("AXValue", *name);
        s.add(field);
        return s;
    };
    testing::fixtureWindow(w.world,
                           {axNode("pane", "AXLayoutArea", "Mixer", makeRect(0, 100, 600, 400))
                                .add(strip("a", 0, "Kick"))
                                .add(strip("b", 80, std::nullopt))
                                .add(strip("c", 160, "1 2 3"))
                                .add(strip("d", 240, "Snare"))},
                           "Fixture Mixer");
    const auto start = w.world.clock.now();
    auto strips = w.inspector.readAllStripsPaging(w.element("pane"));
    ASSERT_EQ(strips.size(), 2u);
    EXPECT_EQ(strips[0].name, "Kick");
    EXPECT_EQ(strips[1].name, "Snare");
    // Strips that do not parse might still be loading, so the page is given the whole wait before
    // they are left out.
    EXPECT_GE(Clock::toSeconds(w.world.clock.now() - start), 2.0) << "the page never counted as settled";
}

TEST(MixerSnapshotReading, PageIsReadAgainUntilTwoReadingsAgree) {
    sim::SimMixerConfig config;
    // After a scroll the inserts are incomplete for 1.5 s, so a single early reading of a page
    // would miss plug-ins.
    config.insertsLoadFor = std::chrono::milliseconds(1500);
    config.paneMaxWidth = 410;
    MixerWorld w(ScenarioBuilder().tracks(6).build(), config);
    for (int id = 1; id <= 6; ++id) w.track(id).plugins = {"EQ", "Comp", "Gate"};
    w.world.ax.setCallDelay(std::chrono::milliseconds(2));  // reads take time, as on a desktop
    w.openMixer(w.world.logic.state().mainWindowFrame);
    w.mixer->setScrollX(100);  // every scroll from here on makes the inserts load again

    auto snapshot = w.inspector.readMixerSnapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->strips.size(), 8u);
    // The six tracks come first and must each show their three plug-ins; the other two strips were
    // given none.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(snapshot->strips[i].plugins.size(), 3u) << i;
}

}  // namespace
}  // namespace velmora
