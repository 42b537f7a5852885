/*
 * Checks that a raised shield keeps the user's keys and clicks away from Logic, on a simulated
 * desktop with its own clock and main-thread queue. Raising it sets up a keyboard tap and overlay
 * panels; the tests then send input and read the disposition recorded for the last event. Work
 * queued to the main thread waits for drain(), and timed work for an advance of the simulated
 * clock, so the order of those calls is part of what is tested. Real threads appear only where the
 * shield is raised, destroyed or sent a key away from the main thread.
 */
#include "ui/InputShield.hpp"

#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/Gate.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::EventDisposition;
using sim::SimDesktop;
using sim::SimLogic;
using sim::SimWindow;
using sim::SimWorld;

// Member order matters: the shield is built from parts of the world, so the world comes first and
// is destroyed last. The observer is declared after the counter it increments and ends before the
// shield does. It captures this, so the struct must stay where it was built.
struct ShieldWorld {
    SimWorld world;
    // The same desktop fills four of the services, so keys, panels and the frontmost application
    // all act on one state.
    InputShield shield{{world.main, world.desktop, world.ax, world.desktop, world.desktop, world.desktop,
                        world.notifications}};
    int cancels = 0;
    Subscription cancelObserver = world.notifications.addObserver(
        InputShield::kCancelNotification, [this](const std::string&, const auto&) { ++cancels; });

    // Sends one user key event and returns what became of it. The defaults make a plain key-down;
    // userData lets a test mark the event as one the program posted itself.
    EventDisposition userKey(std::uint16_t key, std::uint64_t flags = 0, EventType type = EventType::KeyDown,
                             std::int64_t userData = 0) {
        InputEvent e;
        e.type = type;
        e.keyCode = key;
        e.flags = flags;
        e.userData = userData;
        world.desktop.userKeyEvent(e);
        // Reads the last record, so it relies on the key having been recorded by the time
        // userKeyEvent returns.
        return world.desktop.events().back().disposition;
    }
    std::vector<sim::OverlayRecord> overlays() { return world.desktop.openOverlays(); }
};

TEST(InputShield, SwallowsTheUsersKeysWhileLogicIsInFrontAndEscapeCancels) {
    ShieldWorld w;
    w.shield.beginLogicOps();
    EXPECT_EQ(w.userKey(0), EventDisposition::SwallowedByTap) << "a plain letter";
    // Shift and Option still produce text, so they do not let a key through; Command does.
    EXPECT_EQ(w.userKey(0, EventFlags::Shift | EventFlags::Option), EventDisposition::SwallowedByTap);
    EXPECT_EQ(w.userKey(1, EventFlags::Command), EventDisposition::Delivered)
        << "Command shortcuts reach Logic";
    // The same key that was swallowed above passes once it carries the marker, which is how the
    // program's own keys get through its own tap.
    EXPECT_EQ(w.userKey(0, 0, EventType::KeyDown, kPostedEventMarker), EventDisposition::Delivered);

    // Both halves of the Escape press are swallowed, so Logic does not see a key-up without its
    // key-down, while only the key-down asks for a cancel.
    EXPECT_EQ(w.userKey(53), EventDisposition::SwallowedByTap);
    EXPECT_EQ(w.userKey(53, 0, EventType::KeyUp), EventDisposition::SwallowedByTap);
    EXPECT_EQ(w.cancels, 0) << "the notification is queued onto the main thread";
    w.world.main.drain();
    EXPECT_EQ(w.cancels, 1) << "one cancel for the key-down only";

    // The system's own keys and typing pass.
    LogicInspector inspector(testing::logicServices(w.world));
    // Clears the swallowed keys recorded so far, which would otherwise fail the loop below.
    w.world.desktop.clearEvents();
    inspector.pressKey(125);
    inspector.typeStringIntoLogic("ab", 0);
    for (const auto& e : w.world.desktop.events()) EXPECT_EQ(e.disposition, EventDisposition::Delivered);

    // Another application in front: nothing is blocked.
    auto notes = w.world.addApplication("Notes", "com.apple.Notes");
    w.world.desktop.setFrontmost(notes);
    // The shield is still raised here; only the application in front has changed.
    EXPECT_EQ(w.userKey(0), EventDisposition::Delivered);

    // Two raises, one lower: lowered.
    w.world.desktop.setFrontmost(SimLogic::kPid);
    // Raises are not counted: this is the second one without a lowering between, and a single
    // endLogicOps() still lowers the shield.
    w.shield.beginLogicOps();
    w.shield.endLogicOps();
    EXPECT_FALSE(w.shield.isRaised());
    EXPECT_EQ(w.userKey(0), EventDisposition::Delivered);
    EXPECT_TRUE(w.overlays().empty());
}

TEST(InputShield, CoversEachLargeEnoughLogicWindowWithHolesForSmallerOnesOverIt) {
    ShieldWorld w;
    auto& state = w.world.logic.state();
    SimWindow plugin;
    plugin.id = 7;
    plugin.title = "Channel EQ";
    plugin.frame = makeRect(100, 100, 400, 300);
    // Copies the plugin window and changes what must differ. At 79 points wide it falls just under
    // the size that gets a panel, although it is as tall as the plugin window.
    SimWindow tiny = plugin;
    tiny.id = 8;
    tiny.title = "Tiny";
    tiny.frame = makeRect(900, 100, 79, 300);
    state.windows = {plugin, tiny};
    // The edited state is refreshed before the raise, so the first set of panels is already built
    // from these windows.
    w.world.logic.refresh();

    w.shield.beginLogicOps();
    auto overlays = w.overlays();
    ASSERT_EQ(overlays.size(), 2u) << "the 79-point window is not covered";
    // Window-system coordinates: y from the bottom of the 1080-point screen.
    EXPECT_EQ(overlays[0].overlay.frame, makeRect(100, 1080 - 100 - 300, 400, 300));
    EXPECT_EQ(overlays[0].overlay.label, InputShield::kLabel);
    EXPECT_EQ(overlays[0].overlay.level, InputShield::kOverlayLevel);
    const Rect mainFrame = makeRect(0, 1080 - 25 - 1000, 1600, 1000);
    EXPECT_EQ(overlays[1].overlay.frame, mainFrame);
    // Only the plugin window cuts a hole. The 79-point window also lies over the main window but
    // gets neither a panel nor a hole.
    ASSERT_EQ(overlays[1].overlay.holes.size(), 1u);
    // Holes are relative to their own panel, not to the screen. The plugin panel starts at y 680
    // and the main panel at 1080 - 25 - 1000 = 55, so the hole starts at 625; x stays 100 because
    // the main panel starts at 0.
    EXPECT_EQ(overlays[1].overlay.holes[0], makeRect(100, 680 - 55, 400, 300));
    EXPECT_TRUE(overlays[0].overlay.holes.empty());

    // The user's click over Logic is caught; the window follows within half a second.
    InputEvent click;
    click.type = EventType::LeftMouseDown;
    // Lies inside the main window but outside the plugin window, so it is the main window's panel
    // that has to catch it.
    click.location = {800, 600};
    w.world.desktop.userMouse(click);
    EXPECT_EQ(w.world.desktop.events().back().disposition, EventDisposition::CaughtByOverlay);
    state.mainWindowFrame = makeRect(50, 25, 1200, 900);
    w.world.logic.refresh();
    // Following is driven by the simulated clock, so nothing here waits in real time. The new y is
    // 1080 - 25 - 900 = 155.
    w.world.clock.advanceSeconds(0.5);
    EXPECT_EQ(w.overlays()[1].overlay.frame, makeRect(50, 1080 - 25 - 900, 1200, 900));

    // Switching away removes every panel at once; switching back restores them.
    auto notes = w.world.addApplication("Notes", "com.apple.Notes");
    w.world.desktop.setFrontmost(notes);
    EXPECT_TRUE(w.overlays().empty());
    // The shield stayed raised in the background, so no new beginLogicOps() is needed to get both
    // panels back.
    w.world.desktop.setFrontmost(SimLogic::kPid);
    EXPECT_EQ(w.overlays().size(), 2u);
}

TEST(InputShield, MouseBlockingSuspendsAndResumesOnlyWhileRaised) {
    ShieldWorld w;
    w.shield.resumeMouseBlocking();  // lowered: nothing
    EXPECT_TRUE(w.overlays().empty());
    w.shield.beginLogicOps();
    w.shield.suspendMouseBlocking();
    // Suspending keeps the panel open and lets the mouse through it, rather than closing it. at(0)
    // throws if the panel is gone, where an index would be undefined.
    EXPECT_TRUE(w.overlays().at(0).overlay.ignoresMouseEvents);
    w.shield.resumeMouseBlocking();
    EXPECT_FALSE(w.overlays().at(0).overlay.ignoresMouseEvents);
}

TEST(InputShield, TheWatchdogLowersAForgottenShieldAfterTwoMinutes) {
    // Declared before the world so that it is still capturing while the shield is destroyed.
    testing::ScopedCapturingLog log;
    ShieldWorld w;
    w.shield.beginLogicOps();
    w.world.clock.advanceSeconds(100);
    w.shield.beginLogicOps();  // a raise restarts the 120 s
    // Now 219 s after the first raise but only 119 s after the second, so a watchdog that was not
    // restarted would have fired already. The next step reaches 120.1 s.
    w.world.clock.advanceSeconds(119);
    EXPECT_TRUE(w.shield.isRaised());
    w.world.clock.advanceSeconds(1.1);
    EXPECT_FALSE(w.shield.isRaised());
    EXPECT_TRUE(w.overlays().empty());
    EXPECT_TRUE(log->contains("[InputShield] Watchdog fired \u2014 auto-hiding after 120s"));
    EXPECT_EQ(w.userKey(0), EventDisposition::Delivered);
}

TEST(InputShield, RaisingFromAWorkerThreadIsQueuedToTheMainThread) {
    ShieldWorld w;
    std::thread worker([&] { w.shield.beginLogicOps(); });
    // Joining first shows that beginLogicOps() returned on the worker without raising anything;
    // the raise happens in drain(), on the thread that acts as main.
    worker.join();
    EXPECT_FALSE(w.shield.isRaised());
    w.world.main.drain();
    EXPECT_TRUE(w.shield.isRaised());
    EXPECT_FALSE(w.overlays().empty());
}

// The desktop's workspace, except that asking for the frontmost application on one chosen thread
// waits at a gate: a way to hold the shield's tap callback half-way.
class HoldingWorkspace final : public Workspace {
  public:
    // Keeps a reference, so the wrapped workspace must outlive this one.
    explicit HoldingWorkspace(Workspace& inner) : inner_(inner) {}
    // Arms a single hold for the calling thread, so call it on the thread whose query should wait.
    // The gate is kept by pointer and must live until that query has passed it.
    void holdNextFrontmostQuery(testing::Gate& gate) {
        std::lock_guard lock(mutex_);
        heldThread_ = std::this_thread::get_id();
        gate_ = &gate;
    }
    std::optional<RunningApplication> frontmostApplication() override {
        testing::Gate* gate = nullptr;
        {
            // The lock covers only the choice of gate and is released before the wait. Holding it
            // while waiting would block queries from other threads, perhaps the very one that has
            // to open the gate.
            std::lock_guard lock(mutex_);
            if (heldThread_ == std::this_thread::get_id()) {
                // Disarms at once, so later queries on this thread pass straight through.
                heldThread_.reset();
                gate = gate_;
            }
        }
        if (gate) gate->arriveAndWait();
        return inner_.frontmostApplication();
    }
    std::vector<RunningApplication> runningApplications() override { return inner_.runningApplications(); }
    bool activate(Pid pid) override { return inner_.activate(pid); }
    bool runScript(const std::string& source) override { return inner_.runScript(source); }
    std::optional<std::string> applicationPath(const std::string& bundleIdentifier) override {
        return inner_.applicationPath(bundleIdentifier);
    }
    std::optional<std::string> bundleInfoString(const std::string& path, const std::string& key) override {
        return inner_.bundleInfoString(path, key);
    }
    Subscription observeActivation(ActivationHandler handler) override {
        return inner_.observeActivation(std::move(handler));
    }
    bool openURL(const std::string& url) override { return inner_.openURL(url); }
    bool openFile(const std::string& path) override { return inner_.openFile(path); }

  private:
    Workspace& inner_;
    // Guards the held thread and the gate, since queries may come from a different thread than the
    // one that armed the hold.
    std::mutex mutex_;
    std::optional<std::thread::id> heldThread_;
    testing::Gate* gate_ = nullptr;
};

TEST(InputShield, TeardownOnAnotherThreadWaitsForATapCallbackThatIsRunning) {
    SimWorld world;
    HoldingWorkspace workspace(world.desktop);
    // Held by pointer so that another thread can destroy it while the workspace and world live on.
    auto shield = std::make_unique<InputShield>(InputShield::Services{
        world.main, workspace, world.ax, world.desktop, world.desktop, world.desktop, world.notifications});
    shield->beginLogicOps();

    std::mutex orderMutex;
    std::vector<std::string> order;
    // Called from both helper threads, hence the lock around the list.
    auto note = [&](const char* what) {
        std::lock_guard lock(orderMutex);
        order.emplace_back(what);
    };
    // The tap runs on the main thread: a key typed here is held inside the shield's callback while
    // another thread tears the shield down. The callback is let go a little later; a teardown that
    // does not wait for it would be over by then and leave it running on a destroyed shield.
    testing::Gate inCallback;
    std::thread destroyer([&] {
        // Destruction starts only once the callback has reached the gate, so the two really
        // overlap.
        inCallback.waitForArrivals(1);
        shield.reset();
        note("shield destroyed");
    });
    std::thread releaser([&] {
        inCallback.waitForArrivals(1);
        // Gives the teardown time to finish wrongly: one that did not wait would record its line
        // during this pause and come first in the order.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Recorded before the gate opens; the other way round, the destroyer could finish and
        // record its line first even when it had waited correctly.
        note("callback released");
        inCallback.open();
    });
    // Armed after the raise, so that a query made while raising cannot use up the single hold.
    workspace.holdNextFrontmostQuery(inCallback);
    // Blocks this thread inside the shield's callback until the releaser opens the gate, which is
    // why both helpers are started first.
    world.desktop.userKey(0);
    destroyer.join();
    releaser.join();

    EXPECT_EQ(order, (std::vector<std::string>{"callback released", "shield destroyed"}));
    // A key after the teardown reaches Logic: the tap is gone.
    world.desktop.userKey(0);
    EXPECT_EQ(world.desktop.events().back().disposition, EventDisposition::Delivered);
}

TEST(InputShield, WithoutAKeyboardTapTheMouseIsStillBlocked) {
    testing::ScopedCapturingLog log;
    ShieldWorld w;
    // Must come before the raise, since that is when the shield tries to create its tap.
    w.world.desktop.setTapCreationFails(true);
    w.shield.beginLogicOps();
    EXPECT_TRUE(log->contains("[InputShield] keyboard tap creation FAILED \u2014 mouse-only blocking"));
    EXPECT_EQ(w.userKey(0), EventDisposition::Delivered);
    EXPECT_FALSE(w.overlays().empty());
}

TEST(InputShield, ATapTheSystemDisabledIsEnabledAgainWhileRaised) {
    ShieldWorld w;
    w.shield.beginLogicOps();
    // The main thread is busy while a key arrives from elsewhere: the system disables the slow tap
    // and lets the key through.
    std::thread user([&] {
        InputEvent e;
        e.keyCode = 0;
        w.world.desktop.userKeyEvent(e);
        w.world.clock.advance(SimDesktop::kDefaultTapTimeout);
    });
    user.join();
    EXPECT_EQ(w.world.desktop.events().back().disposition, EventDisposition::Delivered);
    EXPECT_EQ(w.userKey(0), EventDisposition::Delivered) << "the tap is off until the shield hears of it";
    w.world.main.drain();
    EXPECT_EQ(w.userKey(0), EventDisposition::SwallowedByTap) << "the shield turned its tap back on";

    // Secure input disables it too, and the shield turns it back on.
    w.world.desktop.disableTaps(EventType::TapDisabledByUserInput);
    EXPECT_EQ(w.userKey(0), EventDisposition::SwallowedByTap);
}

TEST(InputShield, KnowsLogicOnlyByItsBundleIdentifier) {
    struct Case {
        const char* name;
        const char* bundleIdentifier;
        ActivationPolicy policy;
        bool blocked;
    };
    // Only an exact identifier counts: a foreign name and another policy are still blocked in the
    // second row, while a familiar name or a similar identifier is not enough in the later ones.
    const Case cases[] = {
        {"Logic Pro", "com.apple.logic10", ActivationPolicy::Regular, true},
        {"Something Else", "com.apple.logic10", ActivationPolicy::Accessory, true},
        {"Logic Pro", "com.apple.logic.pro.beta", ActivationPolicy::Regular, false},  // another build
        {"Logic Pro X", "", ActivationPolicy::Regular, false},                        // no identifier
        {"logic", "com.example.daw", ActivationPolicy::Regular, false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh world because it rewrites Logic's own process entry, and does so
        // before the shield is raised.
        ShieldWorld w;
        auto* logic = w.world.desktop.process(SimLogic::kPid);
        logic->name = c.name;
        logic->bundleIdentifier = c.bundleIdentifier;
        logic->activationPolicy = c.policy;
        w.shield.beginLogicOps();
        EXPECT_EQ(w.userKey(0), c.blocked ? EventDisposition::SwallowedByTap : EventDisposition::Delivered)
            << c.name << " / " << c.bundleIdentifier;
        // Panels follow the same rule as keys, so an application that is not recognised gets
        // neither.
        EXPECT_EQ(w.overlays().empty(), !c.blocked) << c.name << " / " << c.bundleIdentifier;
    }
}

}  // namespace
}  // namespace velmora
