#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/demo/DemoSession.hpp"
#include "sim/demo/DemoSong.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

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

// The window server's list and a window's pixels are read on one thread while Logic opens, moves and
// closes plug-in windows and finally quits on another (as the text recogniser and the application's
// window list do beside a tool call). Run under ThreadSanitizer, the reads take turns with the changes.
TEST(SimLogicLifecycle, TheWindowServerReadsLogicsWindowsWhileLogicChangesThemOnAnotherThread) {
    SimWorld world(ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build());
    world.logic.project().track(2)->plugins = {"Compressor"};
    world.logic.refresh();
    const Pid pid = world.logic.pid();

    std::atomic<bool> done{false};
    std::atomic<int> lists{0}, images{0}, malformed{0};
    std::thread reader([&] {
        while (!done.load()) {
            auto all = world.desktop.allWindows();
            if (!all) continue;
            ++lists;
            for (const auto& w : *all) {
                if (w.ownerPid != pid) continue;
                if (w.windowNumber < 5000 || !w.bounds) ++malformed;
                if (w.windowNumber > 5000 && world.desktop.windowImage(w.windowNumber)) ++images;
            }
        }
    });
    auto press = [&](const std::string& key) {
        auto node = world.ax.nodeByKey(pid, key);
        if (node) world.ax.performAction(world.ax.elementFor(node), "AXPress");
    };
    for (int i = 0; i < 40; ++i) {
        press("inspector/strip/selected/insert/0/open");
        world.clock.advance(std::chrono::milliseconds(600));
        const auto open = world.logic.pluginWindows().windows();
        if (open.empty()) continue;
        const int id = open.front().id;
        // The reader goes once through the list while the window is open.
        const int before = lists.load();
        while (lists.load() < before + 2) std::this_thread::yield();
        if (auto window = world.ax.nodeByKey(pid, "window/" + std::to_string(id)))
            world.ax.setAttributeValue(world.ax.elementFor(window), "AXPosition",
                                       AXValue(Point{100.0 + i, 120}));
        world.clock.advance(std::chrono::milliseconds(100));
        press("plugwin/" + std::to_string(id) + "/close");
        world.clock.advance(std::chrono::milliseconds(300));
    }
    world.logic.quit();
    world.clock.advance(std::chrono::seconds(1));
    // The reader sees the list at least once more after the quit, then stops.
    const int seen = lists.load();
    while (lists.load() < seen + 2) std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_GT(images.load(), 0) << "the plug-in windows were drawn while they were open";
    EXPECT_EQ(malformed.load(), 0);
    auto after = world.desktop.allWindows();
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::none_of(after->begin(), after->end(), [&](const WindowInfo& w) {
        return w.ownerPid == pid;
    })) << "a quit Logic lists no windows";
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
