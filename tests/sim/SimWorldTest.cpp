/*
 * Tests the simulated world as a whole: Logic's window as an accessibility tree, the desktop with
 * its processes, event taps and overlays, and the faults that can be switched on. Most tests
 * change the model or inject an event, then look at the outcome through the same calls an
 * accessibility client would use. After a direct change to the project, refresh must run before
 * the tree shows it. Delays and time-outs pass on the virtual clock, so a hung application costs
 * the test no real waiting.
 */
#include "sim/SimWorld.hpp"

#include <gtest/gtest.h>

#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"

namespace velmora::sim {
namespace {

// Looks the node up afresh by its key, so it reflects the tree as it is after the latest refresh.
std::shared_ptr<SimNode> node(SimWorld& w, const std::string& key) {
    return w.ax.nodeByKey(SimLogic::kPid, key);
}

// A world that keeps the newest four input events in its records: the desktop's and Logic's keep
// the newest, in order, and drop the oldest once they hold twice that.
TEST(SimWorld, RecordsOfInputKeptToTheNewestStayBounded) {
    SimWorld world;
    world.desktop.keepNewestEvents(4);
    world.logic.keepNewestReceivedEvents(4);
    // Each user key leaves a down and an up event, so twenty keys make forty, far more than the
    // bound of eight.
    for (std::uint16_t key = 1000; key < 1020; ++key) world.desktop.userKey(key);
    const auto events = world.desktop.events();
    const auto& received = world.logic.receivedEvents();
    for (std::size_t size : {events.size(), received.size()}) {
        EXPECT_GE(size, 4u);
        EXPECT_LE(size, 8u);
    }
    ASSERT_FALSE(events.empty());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(events.back().event.keyCode, 1019);
    EXPECT_EQ(events.back().event.type, EventType::KeyUp);
    EXPECT_EQ(received.back().keyCode, 1019);
    // The last two entries are key 1019 going down and up, which makes the third from the end the
    // release of key 1018. This shows that the records keep their order after old entries are
    // dropped.
    EXPECT_EQ(received[received.size() - 3].keyCode, 1018);
}

TEST(SimWorld, LogicShowsItsProjectWindowWithTrackHeadersLikeTheRealOne) {
    // The call to selected applies to the track added just before it, here Vox; likewise muted
    // applies to Snare inside the folder.
    SimWorld world(ScenarioBuilder()
                       .project("Song")
                       .track("Kick")
                       .folder("Drums", [](ScenarioBuilder& f) { f.track("Snare").muted(); })
                       .track("Vox")
                       .selected()
                       .build());
    auto& ax = world.ax;
    auto app = ax.applicationElement(SimLogic::kPid);
    auto windows = ax::elements(ax, app, "AXWindows");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(ax::string(ax, windows[0], "AXTitle"), "Song - Tracks");
    EXPECT_EQ(ax::string(ax, windows[0], "AXSubrole"), "AXStandardWindow");
    EXPECT_EQ(ax::string(ax, windows[0], "AXDocument"), "file:///Users/user/Music/Logic/Song.logicx");
    EXPECT_EQ(ax::element(ax, app, "AXFocusedWindow"), windows[0]);
    EXPECT_EQ(ax::string(ax, app, "AXPreferredLanguage"), "en");

    // The tests below index this list by position, relying on headers being collected from top to
    // bottom.
    auto headers = AXLocator::collect(ax, windows[0], std::string("AXLayoutItem"), 15, nullptr);
    std::vector<std::string> descriptions;
    for (auto& h : headers) descriptions.push_back(ax::string(ax, h, "AXDescription"));
    // Numbering runs straight through folders: Drums is 2, the Snare inside it is 3, and Vox goes
    // on with 4. The mute state is part of the description text, after the closing quotation mark.
    EXPECT_EQ(descriptions,
              (std::vector<std::string>{"Track 1 \u201CKick\u201D", "Track 2 \u201CDrums\u201D",
                                        "Track 3 \u201CSnare\u201D, muted", "Track 4 \u201CVox\u201D"}));
    EXPECT_TRUE(ax::boolean(ax, headers[3], "AXSelected"));
    // A folder's header carries one disclosure triangle.
    auto triangles = AXLocator::collect(ax, headers[1], std::string("AXDisclosureTriangle"), 2, nullptr);
    EXPECT_EQ(triangles.size(), 1u);
    // Folder contents are indented under their folder.
    EXPECT_GT(AXLocator::frame(ax, headers[2]).minX(), AXLocator::frame(ax, headers[1]).minX());
}

TEST(SimWorld, ElementIdentityIsStableWhileTheObjectLivesAndGoneObjectsAnswerInvalid) {
    SimWorld world;
    auto header = world.ax.elementFor(node(world, SimLogic::headerKey(2)));
    auto sameAgain = world.ax.elementFor(node(world, SimLogic::headerKey(2)));
    EXPECT_EQ(header, sameAgain);
    // Track 1 is renamed while the element being held belongs to track 2: the rebuild must update
    // the one and keep the identity of the other.
    world.logic.project().tracks[0].name = "Kick In";
    world.logic.refresh();
    EXPECT_EQ(world.ax.elementFor(node(world, SimLogic::headerKey(2))), header)
        << "a rebuild keeps the element";
    EXPECT_EQ(ax::string(world.ax, world.ax.elementFor(node(world, SimLogic::headerKey(1))), "AXDescription"),
              "Track 1 \u201CKick In\u201D");

    // Removes the second track, the one whose header element is still held. After the refresh that
    // old handle must answer with an error rather than with the data of some other track.
    world.logic.project().tracks.erase(world.logic.project().tracks.begin() + 1);
    world.logic.refresh();
    auto gone = world.ax.copyAttributeValue(header, "AXDescription");
    EXPECT_EQ(gone.error, AXError::InvalidUIElement);
}

TEST(SimWorld, AHandleFromAnotherBackendIsRefusedNotRead) {
    // Both worlds are built alike and contain the same keys, so a handle wrongly accepted by the
    // other world would find a plausible node there. The refusal has to come from the handle's
    // owner.
    SimWorld here, there;
    auto theirs = there.ax.elementFor(node(there, SimLogic::headerKey(2)));
    ASSERT_TRUE(there.ax.copyAttributeValue(theirs, "AXDescription").ok());
    EXPECT_EQ(here.ax.copyAttributeValue(theirs, "AXDescription").error, AXError::IllegalArgument);
    EXPECT_EQ(here.ax.performAction(theirs, "AXPress"), AXError::IllegalArgument);
    EXPECT_FALSE(here.ax.pidOf(theirs).ok());
    EXPECT_EQ(here.ax.nodeOf(theirs), nullptr);
    // Same token, different owner: not the same element.
    EXPECT_FALSE(here.ax.elementFor(node(there, SimLogic::headerKey(2))) == theirs);
    // Something that is no element of any backend is refused too.
    AXElement stranger(std::make_shared<int>(7), nullptr);
    EXPECT_EQ(here.ax.copyAttributeValue(stranger, "AXRole").error, AXError::IllegalArgument);
}

TEST(SimWorld, FaultSwitchesReproduceTheBadDays) {
    SimWorld world;
    auto& ax = world.ax;
    auto app = ax.applicationElement(SimLogic::kPid);

    // The fault is tied to one node key and one attribute, so the subrole of the same window can
    // still be read.
    ax.failAttribute(SimLogic::mainWindowKey(), "AXTitle", AXError::NoValue);
    auto window = ax::elements(ax, app, "AXWindows").at(0);
    EXPECT_EQ(ax.copyAttributeValue(window, "AXTitle").error, AXError::NoValue);
    EXPECT_TRUE(ax.copyAttributeValue(window, "AXSubrole").ok());
    ax.clearFaults();

    // A hung application answers every call after the messaging time-out with "cannot complete".
    ax.setHung(SimLogic::kPid, true);
    auto before = world.clock.now();
    EXPECT_EQ(ax.copyAttributeValue(app, "AXWindows").error, AXError::CannotComplete);
    // The call itself moves the virtual clock by the messaging time-out, 6 seconds unless set
    // otherwise. Setting it to 1 second works even while the application is hung, and the next
    // call then takes 1 second.
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 6.0, 1e-9);
    ASSERT_EQ(ax.setMessagingTimeout(app, 1.0), AXError::Success);
    before = world.clock.now();
    EXPECT_EQ(ax.copyAttributeValue(app, "AXWindows").error, AXError::CannotComplete);
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 1.0, 1e-9);
    ax.setHung(SimLogic::kPid, false);

    // Lost permission shows up as a different error from a hang, which lets a client tell the two
    // apart. It is restored before the quit, since otherwise the next error would not be about the
    // process.
    ax.setTrusted(false);
    EXPECT_EQ(ax.copyAttributeValue(app, "AXWindows").error, AXError::APIDisabled);
    EXPECT_FALSE(ax.isProcessTrusted(false));
    ax.setTrusted(true);

    world.logic.quit();
    EXPECT_EQ(ax.copyAttributeValue(app, "AXWindows").error, AXError::InvalidUIElement);
    // Asking for a new application element does not help either: the process is gone, so reads
    // through it fail too.
    EXPECT_FALSE(ax.copyAttributeValue(ax.applicationElement(SimLogic::kPid), "AXWindows").ok());
}

TEST(SimWorld, CountersCountEveryCallByKind) {
    SimWorld world;
    auto& ax = world.ax;
    ax.resetCounters();
    auto app = ax.applicationElement(SimLogic::kPid);
    auto window = ax::elements(ax, app, "AXWindows").at(0);
    ax.copyMultipleAttributeValues(window, {"AXTitle", "AXChildren"}, false);
    ax.performAction(window, "AXRaise");
    ax.copyElementAtPosition(app, Point{500, 200});
    // One attribute read, one multiple read, one action and one hit test make 4. Fetching the
    // application element is not counted, and the multiple read counts once although it asks for
    // two attributes.
    auto c = ax.counters();
    EXPECT_EQ(c.attributeReads, 1u);
    EXPECT_EQ(c.multipleReads, 1u);
    EXPECT_EQ(c.actions, 1u);
    EXPECT_EQ(c.elementAtPosition, 1u);
    EXPECT_EQ(c.total(), 4u);
    // Attributes fetched in a multiple read are still tallied by name, so the title counts as read
    // once.
    EXPECT_EQ(ax.readsOf("AXTitle"), 1u);
}

TEST(SimWorld, HitTestingFindsTheDeepestElementUnderAPoint) {
    SimWorld world;
    auto& ax = world.ax;
    auto app = ax.applicationElement(SimLogic::kPid);
    Rect header = world.logic.headerFrame(2, 0);
    // Five pixels in from the left edge at mid-height is a bare spot of the header, so the hit is
    // the header itself and not a control inside it.
    auto hit = ax.copyElementAtPosition(app, Point{header.minX() + 5, header.midY()});
    ASSERT_TRUE(hit.ok());
    EXPECT_EQ(ax.nodeOf(hit.value)->key, SimLogic::headerKey(2));
    auto title = ax.copyElementAtPosition(app, Point{800, 30});
    ASSERT_TRUE(title.ok());
    EXPECT_EQ(ax::string(ax, title.value, "AXRole"), "AXGroup");  // the control bar
    // The main window spans x 0 to 1600 and y 25 to 1025, so this point lies beyond its right and
    // bottom edges and there is nothing to hit.
    EXPECT_EQ(ax.copyElementAtPosition(app, Point{1800, 1060}).error, AXError::NoValue);
}

TEST(SimWorld, DesktopKnowsProcessesActivationScriptsAndTheWindowServer) {
    SimWorld world;
    auto& d = world.desktop;
    auto apps = d.runningApplications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].localizedName, "Finder");
    EXPECT_EQ(apps[1].bundleIdentifier, "com.apple.logic10");
    EXPECT_EQ(d.frontmostApplication()->pid, SimLogic::kPid);
    EXPECT_EQ(d.bundleInfoString(SimLogic::kBundlePath, "CFBundleShortVersionString"), "11.1.2");

    std::vector<std::string> activated;
    auto sub =
        d.observeActivation([&](const RunningApplication& a) { activated.push_back(a.localizedName); });
    // The observer hears this change at once, while the script's activation of Logic arrives after
    // the clock has moved; hence the order Finder, then Logic Pro.
    d.setFrontmost(100);
    EXPECT_TRUE(d.runScript("tell application \"Logic Pro\" to activate"));
    world.clock.advanceSeconds(0.5);  // activation takes the application's time
    EXPECT_EQ(activated, (std::vector<std::string>{"Finder", "Logic Pro"}));
    // With this switched off, activate answers false and the front process stays as it was.
    d.process(SimLogic::kPid)->acceptsActivation = false;
    d.setFrontmost(100);
    EXPECT_FALSE(d.activate(SimLogic::kPid));
    EXPECT_EQ(d.frontmostPid(), 100);
    sub.cancel();
    d.setFrontmost(SimLogic::kPid);
    // The three are Finder, Logic Pro and Finder again. The last change came after the
    // subscription was cancelled and is not heard.
    EXPECT_EQ(activated.size(), 3u);

    auto windows = d.onScreenWindows();
    ASSERT_TRUE(windows);
    ASSERT_EQ(windows->size(), 1u);
    EXPECT_EQ((*windows)[0].name, "Song - Tracks");
    EXPECT_EQ((*windows)[0].ownerPid, SimLogic::kPid);
    // An unreadable window list comes back as an empty optional, which is different from a list
    // with no windows in it.
    d.setWindowListReadable(false);
    EXPECT_FALSE(d.onScreenWindows());
}

TEST(SimWorld, EventsReachLogicThroughTapsAndOverlaysCatchTheMouse) {
    SimWorld world;
    auto& d = world.desktop;
    std::vector<std::uint16_t> seen;
    // The callback's result decides the event's fate: true lets it through to the application,
    // false swallows it.
    auto tap = d.createKeyboardTap([&](const InputEvent& e) {
        seen.push_back(e.keyCode);
        return e.userData == 42;  // only marked keys pass
    });
    ASSERT_TRUE(tap);
    tap->setEnabled(true);
    InputEvent key;
    key.type = EventType::KeyDown;
    key.keyCode = 125;
    key.userData = 42;
    d.postToPid(SimLogic::kPid, key);
    d.userKey(0);
    auto events = d.events();
    // One posted key down plus the down and up of the user key make three. The user key carries no
    // mark, so its events stop at the tap and Logic receives just the first.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].disposition, EventDisposition::Delivered);
    EXPECT_EQ(events[1].source, EventSource::User);
    EXPECT_EQ(events[1].disposition, EventDisposition::SwallowedByTap);
    EXPECT_EQ(world.logic.receivedEvents().size(), 1u);
    // Destroying the tap takes it out of the event path. The next user key reaches Logic with both
    // its events, which brings the received count from 1 to 3.
    tap.reset();
    d.userKey(0);
    EXPECT_EQ(world.logic.receivedEvents().size(), 3u);

    // An overlay over Logic's window catches the pointer's clicks until it lets the mouse through.
    OverlayWindowSpec shield;
    // Window-system coordinates count from the bottom of the 1080-pixel screen, accessibility ones
    // from the top. The main window's lower edge is at 1025 from the top, so its origin lies at
    // 1080 - 1025 = 55 from the bottom.
    shield.frame = makeRect(0, 1080 - 1025, 1600, 1000);  // window-system coordinates of the main window
    auto id = d.open(shield);
    InputEvent click;
    click.type = EventType::LeftMouseDown;
    click.location = Point{500, 300};
    d.postToHIDSystem(click);
    EXPECT_EQ(d.events().back().disposition, EventDisposition::CaughtByOverlay);
    // Changing the local spec has no effect on the open overlay until update hands it over under
    // the same id.
    shield.ignoresMouseEvents = true;
    d.update(id, shield);
    d.postToHIDSystem(click);
    EXPECT_EQ(d.events().back().disposition, EventDisposition::Delivered);
    EXPECT_EQ(d.events().back().target, SimLogic::kPid);
    EXPECT_EQ(d.pointerLocation(), (Point{500, 300}));
    d.close(id);
    EXPECT_TRUE(d.openOverlays().empty());
}

TEST(Scenario, JsonFormRoundTrips) {
    auto s =
        ScenarioBuilder()
            .project("Mix")
            .track("Kick")
            .folder(
                "Vox", [](ScenarioBuilder& f) { f.track("Lead").selected().track("Double").muted(); }, false)
            .language("de")
            .build();
    auto j = s.toJson();
    auto back = Scenario::fromJson(j);
    // Equal JSON shows that nothing was lost between the two forms; the checks after it make sure
    // the values were there in the first place.
    EXPECT_EQ(back.toJson(), j);
    EXPECT_EQ(back.project.tracks.size(), 4u);
    EXPECT_EQ(back.logic.language, "de");
    // The closing false in the folder call makes Vox a closed folder. Four tracks exist, but just
    // Kick and Vox are shown; Lead stays selected although it is hidden.
    EXPECT_EQ(back.project.shownTracks().size(), 2u) << "a closed folder hides its tracks";
    EXPECT_EQ(back.project.track(back.project.selectedTrackId)->name, "Lead");
}

}  // namespace
}  // namespace velmora::sim
