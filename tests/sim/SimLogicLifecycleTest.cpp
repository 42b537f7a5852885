#include <set>

#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/demo/DemoSession.hpp"
#include "sim/demo/DemoSong.hpp"

namespace velmora::sim {
namespace {

std::vector<std::string> menuBarTitles(SimWorld& world) {
    auto app = world.ax.applicationElement(world.logic.pid());
    auto bar = ax::element(world.ax, app, "AXMenuBar");
    std::vector<std::string> titles;
    if (!bar) return titles;
    for (const auto& item : ax::elements(world.ax, *bar, "AXChildren"))
        titles.push_back(ax::string(world.ax, item, "AXTitle"));
    return titles;
}

std::optional<RunningApplication> logicProcess(SimWorld& world) {
    for (const auto& app : world.desktop.runningApplications())
        if (app.bundleIdentifier == SimLogic::kBundleIdentifier) return app;
    return std::nullopt;
}

TEST(SimLogicLifecycle, CommandQQuitsLogicAndARelaunchIsANewProcessThatTheDesktopAnnounces) {
    SimWorld world;
    std::vector<std::pair<Pid, bool>> lifecycle;  // pid, running after the notice
    auto launches = world.desktop.observeLaunchAndTermination([&](const RunningApplication& app) {
        if (app.bundleIdentifier == SimLogic::kBundleIdentifier)
            lifecycle.emplace_back(app.pid, world.logic.isRunning());
    });
    std::vector<Pid> activated;
    auto activations =
        world.desktop.observeActivation([&](const RunningApplication& app) { activated.push_back(app.pid); });

    // The whole Logic from the start: its menu bar carries Logic's menus.
    const std::vector<std::string> logicMenus{"Apple",  "Logic Pro", "File", "Edit",   "Track", "Navigate",
                                              "Record", "Mix",       "View", "Window", "Help"};
    EXPECT_EQ(menuBarTitles(world), logicMenus);

    InputEvent quit;
    quit.type = EventType::KeyDown;
    quit.keyCode = keycode::Q;
    quit.flags = EventFlags::Command;
    world.desktop.postToPid(SimLogic::kPid, quit);
    EXPECT_TRUE(world.logic.isRunning()) << "quitting takes a moment";
    world.clock.advance(world.logic.state().timing.quit);
    EXPECT_FALSE(world.logic.isRunning());
    EXPECT_FALSE(logicProcess(world));
    EXPECT_TRUE(ax::elements(world.ax, world.ax.applicationElement(SimLogic::kPid), "AXWindows").empty())
        << "the old process answers nothing";

    world.logic.launch();
    world.clock.advance(world.logic.state().timing.projectLoad);
    const Pid relaunched = world.logic.pid();
    EXPECT_NE(relaunched, SimLogic::kPid);
    ASSERT_TRUE(logicProcess(world));
    EXPECT_EQ(logicProcess(world)->pid, relaunched);
    EXPECT_EQ(world.desktop.frontmostPid(), relaunched);
    ASSERT_EQ(lifecycle.size(), 2u);
    EXPECT_EQ(lifecycle[0], std::make_pair(SimLogic::kPid, false));
    EXPECT_EQ(lifecycle[1], std::make_pair(relaunched, true));
    EXPECT_EQ(activated.back(), relaunched);
    // The relaunched Logic is the whole Logic again, reached through its new process.
    EXPECT_EQ(menuBarTitles(world), logicMenus);
    auto windows = ax::elements(world.ax, world.ax.applicationElement(relaunched), "AXWindows");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(ax::string(world.ax, windows[0], "AXTitle"), "Song - Tracks");

    // A key that is not Command-Q leaves it running; a second relaunch is yet another process.
    quit.flags = EventFlags::Command | EventFlags::Shift;
    world.desktop.postToPid(relaunched, quit);
    world.clock.advance(std::chrono::seconds(1));
    EXPECT_TRUE(world.logic.isRunning());
    world.logic.quit();
    world.logic.launch();
    EXPECT_NE(world.logic.pid(), relaunched);
    EXPECT_NE(world.logic.pid(), SimLogic::kPid);
}

TEST(DemoSession, TheDemoLogicQuitsLikeADesktopAppAndRelaunchesWithTheSongAsItWas) {
    DemoSession demo;
    auto& logic = demo.world.logic;
    EXPECT_EQ(logic.state().version, DemoSong::kLogicVersion);
    logic.project().tracks[4].volumeDb = -7;  // a change before the quit stays in the song

    demo.quitLogic();
    demo.world.clock.advance(logic.state().timing.quit);
    EXPECT_FALSE(demo.logicRunning());
    demo.relaunchLogic();
    EXPECT_TRUE(demo.logicRunning());
    EXPECT_NE(logic.pid(), SimLogic::kPid);
    EXPECT_EQ(logic.project().tracks[4].volumeDb, -7);
    const Pid second = logic.pid();
    demo.relaunchLogic();  // while running: quit, then open again
    EXPECT_NE(logic.pid(), second);
}

TEST(DemoSong, EveryCompanionInstanceSitsOnATrackThatCarriesTheCompanion) {
    // The setup's listen test and the agent's listens hear these instances: each must be on the
    // track it reports, and every companion in the song must report.
    const auto scenario = DemoSong::scenario();
    std::set<std::string> carrying;
    for (const auto& t : scenario.project.tracks)
        for (const auto& p : t.plugins)
            if (p == DemoSong::kCompanion) carrying.insert(t.name);
    std::set<std::string> reporting;
    for (const auto& instance : DemoSong::companionInstances()) reporting.insert(instance.config.trackName);
    EXPECT_EQ(carrying, reporting);
    EXPECT_TRUE(carrying.count(scenario.project.outputName));
}

}  // namespace
}  // namespace velmora::sim
