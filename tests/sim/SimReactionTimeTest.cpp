/*
 * Checks how long simulated Logic and the desktop take to react to a request, and that the delay
 * can be set for each kind of reaction. A test sets a delay, makes a request, moves the virtual
 * clock and looks at the state; nothing here waits in real time. Further tests cover the order of
 * queued keys, reactions that fall due after the process has quit, and the timing section of a
 * scenario's JSON.
 */
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "sim/SimWorld.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kCommandControl = EventFlags::Command | EventFlags::Control;

// Sends a full key stroke, down then up, to Logic's process. Neither event has taken effect on
// return unless the timing is instant; the caller must move the clock.
void post(SimWorld& w, std::uint16_t key, std::uint64_t flags = 0) {
    InputEvent e;
    e.type = EventType::KeyDown;
    e.keyCode = key;
    e.flags = flags;
    w.desktop.postToPid(SimLogic::kPid, e);
    e.type = EventType::KeyUp;
    w.desktop.postToPid(SimLogic::kPid, e);
}

std::string selectedName(SimWorld& w) {
    auto* t = w.logic.project().track(w.logic.project().selectedTrackId);
    return t ? t->name : "";
}

// The folder is track 1 and is selected, with Snare directly below it. A down arrow therefore has
// a visible target inside the folder, and the folder key has an open folder to close.
Scenario drumsSelected() {
    return ScenarioBuilder()
        .folder("Drums", [](ScenarioBuilder& f) { f.track("Snare"); })
        .selected()
        .track("Vox")
        .build();
}

TEST(SimReactionTime, EachReactionLandsExactlyWhenItsKnobSaysAndNotBefore) {
    // The knob is a pointer to a member of SimTiming, which lets one loop set a different delay
    // for each case.
    struct Case {
        const char* name;
        Clock::Duration SimTiming::*knob;
        std::function<void(SimWorld&)> request;
        std::function<bool(SimWorld&)> landed;  // false before the request's effect
    };
    const Case cases[] = {
        {"activation", &SimTiming::activation,
         [](SimWorld& w) {
             // Another process must be in front first, otherwise the landed check would hold
             // before the request was made.
             w.desktop.setFrontmost(100);
             EXPECT_TRUE(w.desktop.activate(SimLogic::kPid)) << "accepted at once";
         },
         [](SimWorld& w) { return w.desktop.frontmostPid() == SimLogic::kPid; }},
        {"arrow key", &SimTiming::selectionKey, [](SimWorld& w) { post(w, 125); },
         [](SimWorld& w) { return selectedName(w) == "Snare"; }},
        {"I key", &SimTiming::inspectorKey, [](SimWorld& w) { post(w, 34); },
         [](SimWorld& w) { return !w.logic.state().inspectorShown; }},
        {"folder key", &SimTiming::folderKey, [](SimWorld& w) { post(w, 123, kCommandControl); },
         [](SimWorld& w) { return !w.logic.project().track(1)->open; }},
        {"window move", &SimTiming::windowMove,
         [](SimWorld& w) {
             auto window = w.ax.elementFor(w.ax.nodeByKey(SimLogic::kPid, SimLogic::mainWindowKey()));
             // The write reports success immediately, yet reading the position gives the old place
             // until the delay has passed.
             EXPECT_EQ(w.ax.setAttributeValue(window, "AXPosition", AXValue(Point{300, 40})),
                       AXError::Success);
         },
         [](SimWorld& w) {
             auto window = w.ax.elementFor(w.ax.nodeByKey(SimLogic::kPid, SimLogic::mainWindowKey()));
             return ax::point(w.ax, window, "AXPosition") == Point{300, 40};
         }},
    };
    for (const auto& c : cases) {
        SimWorld world(drumsSelected());
        // Member access binds tighter than the pointer-to-member operator, so this reads as
        // timing.*(c.knob). The other delays keep their defaults.
        world.logic.state().timing.*c.knob = 300ms;
        c.request(world);
        // 299 ms and then 1 ms add up to exactly the 300 ms that was set, which catches a reaction
        // one millisecond early as well as one that is late.
        world.clock.advance(299ms);
        EXPECT_FALSE(c.landed(world)) << c.name << ": not before its time";
        world.clock.advance(1ms);
        EXPECT_TRUE(c.landed(world)) << c.name << ": at its time";
    }
}

TEST(SimReactionTime, DefaultsAreThoseOfARealDesktopAndZeroIsInstant) {
    const SimTiming defaults;
    for (auto d : {defaults.activation, defaults.selectionKey, defaults.inspectorKey, defaults.folderKey,
                   defaults.windowMove}) {
        EXPECT_GE(d, 30ms);
        EXPECT_LE(d, 200ms);
    }
    // No clock movement follows in this world: with instant timing the effects must be there as
    // soon as the calls return.
    SimWorld world(
        ScenarioBuilder().track("Kick").selected().track("Bass").timing(SimTiming::instant()).build());
    world.desktop.setFrontmost(100);
    world.desktop.activate(SimLogic::kPid);
    post(world, 125);
    EXPECT_EQ(world.desktop.frontmostPid(), SimLogic::kPid);
    EXPECT_EQ(selectedName(world), "Bass");
}

TEST(SimReactionTime, LogicReactsToKeysInTheOrderTheyArrived) {
    SimWorld world(ScenarioBuilder().track("Kick").selected().track("Bass").track("Vox").build());
    world.logic.state().timing.inspectorKey = 300ms;
    world.logic.state().timing.selectionKey = 10ms;
    post(world, 34);   // hides the Inspector, slowly
    post(world, 125);  // quick on its own, but after the I key
    world.clock.advance(100ms);
    EXPECT_EQ(selectedName(world), "Kick") << "the arrow waits for the I key";
    world.clock.advance(200ms);
    EXPECT_FALSE(world.logic.state().inspectorShown);
    EXPECT_EQ(selectedName(world), "Bass");

    // A key whose time comes after Logic quit changes nothing.
    post(world, 125);
    // Had Logic lived on, this arrow would have moved the selection from Bass to Vox.
    world.logic.quit();
    world.clock.advance(1s);
    EXPECT_EQ(selectedName(world), "Bass");
}

TEST(SimReactionTime, AnActivationThatComesAfterTheProcessQuitIsDropped) {
    SimWorld world;
    // The activation is asked for while Logic still runs and would land within the following
    // second. The quit in between has to cancel it, leaving process 100 in front.
    world.desktop.setFrontmost(100);
    world.desktop.activate(SimLogic::kPid);
    world.logic.quit();
    world.clock.advance(1s);
    EXPECT_EQ(world.desktop.frontmostPid(), 100);
}

TEST(SimReactionTime, ScenarioJsonCarriesTheTimingInMilliseconds) {
    // An explicit 0 and a missing entry must stay distinct: windowMove becomes instant, while
    // selectionKey, which is not mentioned, keeps its default.
    auto scenario = Scenario::fromJson(nlohmann::json::parse(R"({
        "project": "Song", "tracks": [{"name": "Kick", "output": "Output 3-4", "channelMode": "Mono"}],
        "timing": {"activation": 250, "windowMove": 0}})"));
    EXPECT_EQ(scenario.logic.timing.activation, 250ms);
    EXPECT_EQ(scenario.logic.timing.windowMove, 0ms);
    EXPECT_EQ(scenario.logic.timing.selectionKey, SimTiming{}.selectionKey) << "absent: the default";
    EXPECT_EQ(scenario.project.tracks.at(0).output, "Output 3-4");
    EXPECT_EQ(scenario.project.tracks.at(0).channelMode, "Mono");
    auto again = Scenario::fromJson(scenario.toJson());
    EXPECT_EQ(again.logic.timing.activation, 250ms);
    EXPECT_EQ(again.project.tracks.at(0).output, "Output 3-4");
    // A negative delay is rejected while the scenario is being read, before any world is built
    // from it.
    EXPECT_THROW(Scenario::fromJson(nlohmann::json::parse(R"({"timing": {"folderKey": -5}})")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace velmora::sim
