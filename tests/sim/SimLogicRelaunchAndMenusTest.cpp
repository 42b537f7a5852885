// What the simulated Logic is like around the edges a test rarely looks at: a relaunch that starts
// from nothing, the menu bar as Logic shows it in each language, and its reactions kept apart from
// accessibility answers on other threads.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora::sim {
namespace {

using namespace std::chrono_literals;
using Titles = std::vector<std::string>;

InputEvent keyDown(std::uint16_t code, std::uint64_t flags = 0) {
    InputEvent e;
    e.type = EventType::KeyDown;
    e.keyCode = code;
    e.flags = flags;
    return e;
}

// Asks for the current pid at each call, so the helpers built on it follow Logic through a
// relaunch. An element kept from before would still belong to the old process.
AXElement app(SimWorld& world) {
    return world.ax.applicationElement(world.logic.pid());
}

std::vector<AXElement> windows(SimWorld& world) {
    return ax::elements(world.ax, app(world), "AXWindows");
}

std::vector<AXElement> barItems(SimWorld& world) {
    auto bar = ax::element(world.ax, app(world), "AXMenuBar");
    return bar ? ax::elements(world.ax, *bar, "AXChildren") : std::vector<AXElement>{};
}

Titles barTitles(SimWorld& world) {
    Titles titles;
    for (const auto& item : barItems(world)) titles.push_back(ax::string(world.ax, item, "AXTitle"));
    return titles;
}

// The titles of the items under the bar's title at `index`.
Titles menuItems(SimWorld& world, std::size_t index) {
    // Walks two levels: the bar item's children are menus, and their children are the items. The
    // index counts from Apple at 0, which puts Track at 4 and Window at 9. An index past the end
    // gives the same empty result as an unfilled menu.
    Titles titles;
    auto items = barItems(world);
    if (index >= items.size()) return titles;
    for (const auto& menu : ax::elements(world.ax, items[index], "AXChildren"))
        for (const auto& item : ax::elements(world.ax, menu, "AXChildren"))
            titles.push_back(ax::string(world.ax, item, "AXTitle"));
    return titles;
}

void press(SimWorld& world, const std::string& key) {
    auto node = world.ax.nodeByKey(world.logic.pid(), key);
    // A fatal assertion leaves only this helper, not the test that called it: the test is marked
    // as failed but goes on.
    ASSERT_TRUE(node) << key;
    world.ax.performAction(world.ax.elementFor(node), "AXPress");
}

// The order matters to the callers: Vox is at index 2 and selected, so one Up arrow leads to Bass
// at index 1.
Scenario song() {
    return ScenarioBuilder().project("Song").track("Kick").track("Bass").track("Vox").selected().build();
}

TEST(SimLogicRelaunch, AReopenedLogicLoadsWithTheTransportStoppedAndNothingOfTheOldProcessOpen) {
    Scenario scenario = song();
    scenario.project.tracks[2].plugins = {"Compressor"};
    // Starts in play so that the stopped transport after the relaunch is a real change.
    scenario.timeline.playing = true;
    SimWorld world(scenario);
    auto& logic = world.logic;
    // Kept across the relaunch: the same id opens the plug-in again at the end, so track ids must
    // outlive the process.
    const int vox = logic.project().tracks[2].id;
    logic.pluginWindows().open(vox, 0);
    world.clock.advance(logic.state().timing.pluginWindow);
    ASSERT_EQ(logic.pluginWindows().openCount(), 1u);
    press(world, "trackmenu/rename");
    ASSERT_TRUE(logic.trackMenu().renaming());

    // The user's Command-Q waits while a question is up; once it is answered, Logic quits.
    SimWindow question;
    // The id is what the erase_if below uses to find this window again.
    question.id = 90;
    question.role = "AXSheet";
    question.title = "Save changes?";
    logic.state().windows.push_back(question);
    // The window list was edited directly, so Logic has to be refreshed before the key arrives;
    // the same goes for the removal below.
    logic.refresh();
    world.desktop.postToPid(logic.pid(), keyDown(keycode::Q, EventFlags::Command));
    world.clock.advance(1s);
    EXPECT_TRUE(logic.isRunning()) << "quit while the save question was up";
    std::erase_if(logic.state().windows, [](const SimWindow& w) { return w.id == 90; });
    logic.refresh();
    // Posted afresh now that the sheet is gone, and the quit time is counted from here.
    world.desktop.postToPid(logic.pid(), keyDown(keycode::Q, EventFlags::Command));
    world.clock.advance(logic.state().timing.quit);
    ASSERT_FALSE(logic.isRunning());

    // Opened again: a new process that shows no window while the project loads.
    logic.launch();
    // Holds right after launch(), before the clock moves; the window appears only once projectLoad
    // has passed.
    EXPECT_TRUE(logic.loading());
    EXPECT_TRUE(windows(world).empty());
    EXPECT_FALSE(logic.timeline().playing);
    world.clock.advance(logic.state().timing.projectLoad);
    EXPECT_FALSE(logic.loading());
    ASSERT_EQ(windows(world).size(), 1u);
    EXPECT_EQ(ax::string(world.ax, windows(world)[0], "AXTitle"), "Song - Tracks");
    EXPECT_FALSE(logic.timeline().playing);

    // Nothing of the old process is left: no rename under way, no plug-in window; the keys reach
    // the project, and the plug-in opens as a new window.
    EXPECT_FALSE(logic.trackMenu().renaming());
    EXPECT_EQ(logic.pluginWindows().openCount(), 0u);
    world.desktop.postToPid(logic.pid(), keyDown(keycode::UpArrow));
    world.clock.advance(logic.state().timing.selectionKey);
    // One step up from Vox at index 2. With the rename still open, the key would not have moved
    // the selection.
    EXPECT_EQ(logic.project().selectedTrackId, logic.project().tracks[1].id);
    logic.pluginWindows().open(vox, 0);
    world.clock.advance(logic.state().timing.pluginWindow);
    EXPECT_EQ(logic.pluginWindows().openCount(), 1u);
    // The main window and the plug-in window.
    EXPECT_EQ(windows(world).size(), 2u);
}

TEST(SimLogicRelaunch, AReactionTheOldProcessScheduledNeverReachesTheNewOne) {
    SimWorld world(song());
    auto& logic = world.logic;
    const int selected = logic.project().selectedTrackId;
    // The clock is not advanced after this post, so the reaction is still pending when Logic quits
    // and starts again.
    world.desktop.postToPid(logic.pid(), keyDown(keycode::UpArrow));
    logic.quit();
    logic.launch();
    // Runs well past the load, so a leftover reaction would have had time to move the selection
    // from Vox to Bass.
    world.clock.advance(logic.state().timing.projectLoad + 1s);
    EXPECT_EQ(logic.project().selectedTrackId, selected);
}

TEST(SimLogicMenuBar, ShowsLogicsMenusInOrderInItsInterfaceLanguage) {
    // The language is given either to the scenario or to Logic's state as its interface language;
    // each row lists the bar titles expected from left to right.
    struct Case {
        std::string language;
        std::string interfaceLanguage;
        Titles bar;
        std::string renameItem;
    };
    const std::vector<Case> cases{
        {"en",
         "",
         {"Apple", "Logic Pro", "File", "Edit", "Track", "Navigate", "Record", "Mix", "View", "Window",
          "Help"},
         "Rename Track"},
        {"de",
         "",
         {"Apple", "Logic Pro", "Ablage", "Bearbeiten", "Spur", "Navigieren", "Aufnahme", "Mix",
          "Darstellung", "Fenster", "Hilfe"},
         "Spur umbenennen"},
        {"",
         "fr-FR",
         {"Apple", "Logic Pro", "Fichier", "\u00C9dition", "Piste", "Naviguer", "Enregistrement", "Mixage",
          "Pr\u00E9sentation", "Fen\u00EAtre", "Aide"},
         "Renommer la piste"},
        {"",
         "es",
         {"Apple", "Logic Pro", "Archivo", "Edici\u00F3n", "Pista", "Navegar", "Grabar", "Mezcla",
          "Visualizaci\u00F3n", "Ventana", "Ayuda"},
         "Renombrar pista"},
        {"ja",
         "",
         {"Apple", "Logic Pro", "\u30D5\u30A1\u30A4\u30EB", "\u7DE8\u96C6", "\u30C8\u30E9\u30C3\u30AF",
          "\u30CA\u30D3\u30B2\u30FC\u30C8", "\u9332\u97F3", "\u30DF\u30C3\u30AF\u30B9", "\u8868\u793A",
          "\u30A6\u30A4\u30F3\u30C9\u30A6", "\u30D8\u30EB\u30D7"},
         "\u30C8\u30E9\u30C3\u30AF\u540D\u3092\u5909\u66F4"},
        // Reporting no language and showing none the simulator knows: titles that do not read.
        {"", "", {"Apple", "", "", "", "", "", "", "", "", "", ""}, ""},
    };
    for (const auto& c : cases) {
        SimWorld world(ScenarioBuilder().tracks(2).language(c.language).build());
        // The world is already built at this point, so the refresh must come before the titles are
        // read.
        world.logic.state().interfaceLanguage = c.interfaceLanguage;
        world.logic.refresh();
        EXPECT_EQ(barTitles(world), c.bar) << c.language << c.interfaceLanguage;
        // The menus keep their places in every language, so the position finds the Track menu
        // where a title could not.
        const Titles track = menuItems(world, 4);
        // Fatal because the next check reads track[2].
        ASSERT_EQ(track.size(), 3u);
        EXPECT_EQ(track[2], c.renameItem);
        EXPECT_EQ(menuItems(world, 9).size(), 1u) << "the Window menu's Open Mixer";
    }
}

TEST(SimLogicMenuBar, AMenuThatFillsLateShowsItsItemsOnlyAfterItOpensAndOneThatNeverFillsStaysEmpty) {
    SimWorld world(song());
    auto& state = world.logic.state();
    // Both lists must be set before the refresh below, which gives the menu bar its late and
    // unfilled menus.
    state.menusLate = {"Track"};
    state.menusNeverFilled = {"Window"};
    world.logic.refresh();
    EXPECT_TRUE(menuItems(world, 4).empty());
    EXPECT_TRUE(menuItems(world, 9).empty());
    world.clock.advance(5s);
    EXPECT_TRUE(menuItems(world, 4).empty()) << "time alone does not open a menu";

    press(world, "mixer/menubar/track");
    EXPECT_TRUE(menuItems(world, 4).empty()) << "the items come a moment after the menu opens";
    // Exactly the delay is enough, counted from the press and not from the five seconds that
    // passed before it.
    world.clock.advance(state.menuLateBy);
    EXPECT_EQ(menuItems(world, 4).size(), 3u);
    press(world, "mixer/menubar/window");
    // The same press and a far longer wait, so the menu stays empty even though it was opened.
    world.clock.advance(5s);
    EXPECT_TRUE(menuItems(world, 9).empty());
}

// Logic's reactions wait for an accessibility answer in progress on another thread: while the test
// holds the accessibility lock, a reaction set off on a worker must not change what it reads.
TEST(SimLogicReactions, WaitForAnAccessibilityAnswerInProgress) {
    // Each case runs in the order prepare, state, act, state, state: the first reading is the
    // baseline, the second is taken under the lock and the third after the worker has finished.
    // The state functions read the model directly rather than through accessibility calls.
    struct Case {
        const char* name;
        std::function<void(SimWorld&)> prepare;  // on the test's thread, before the lock is taken
        std::function<void(SimWorld&)> act;      // on a worker, while the lock is held
        std::function<std::string(SimWorld&)> state;
    };
    // One second has to cover each reaction that prepare sets off, or the final check finds
    // nothing changed.
    auto advance = [](SimWorld& world) { world.clock.advance(1s); };
    const std::vector<Case> cases{
        {"arrow key", [](SimWorld& w) { w.desktop.postToPid(w.logic.pid(), keyDown(keycode::UpArrow)); },
         advance, [](SimWorld& w) { return std::to_string(w.logic.project().selectedTrackId); }},
        {"window move",
         [](SimWorld& w) {
             // Uses at(), so a world without a window throws instead of reading past the end.
             auto window = windows(w).at(0);
             w.ax.setAttributeValue(window, "AXPosition", AXValue(Point{40, 60}));
         },
         advance, [](SimWorld& w) { return std::to_string(w.logic.state().mainWindowFrame.origin.x); }},
        {"output item", [](SimWorld& w) { press(w, "trackmenu/output"); }, advance,
         [](SimWorld& w) {
             // One sign per track, so both an added track and a changed inArrange alter the
             // string. Three shown tracks read "+++", and a fourth would make it "++++" or "+++-".
             std::string shown;
             for (const auto& t : w.logic.project().tracks) shown += t.inArrange ? '+' : '-';
             return shown;
         }},
        {"space bar", [](SimWorld& w) { w.desktop.postToPid(w.logic.pid(), keyDown(keycode::Space)); },
         advance, [](SimWorld& w) { return std::to_string(w.logic.timeline().playing); }},
        {"typed rename",
         [](SimWorld& w) {
             // The rename has to be open before the baseline is taken, so that only the typing is
             // left for the worker.
             press(w, "trackmenu/rename");
             w.clock.advance(1s);
         },
         [](SimWorld& w) {
             // The text travels in unicode, and Return then commits it. Nothing advances the clock
             // here: the posts themselves change the name, so they are what must wait for the
             // lock.
             InputEvent typed = keyDown(0);
             typed.unicode = u"Z";
             w.desktop.postToPid(w.logic.pid(), typed);
             w.desktop.postToPid(w.logic.pid(), keyDown(keycode::Return));
         },
         [](SimWorld& w) { return w.logic.project().tracks[2].name; }},
    };
    for (const auto& c : cases) {
        SimWorld world(song());
        c.prepare(world);
        const std::string before = c.state(world);
        // Declared outside the locked block on purpose. The destructor of a future from std::async
        // waits for its task, so inside the block it would wait for a worker that is itself
        // waiting for the lock, and neither would finish.
        std::future<void> acted;
        std::string whileHeld;
        {
            auto answering = world.ax.exclusive();
            // The explicit async policy matters: a deferred task would run only at wait(), on this
            // thread and after the lock is gone, and the check under the lock would prove nothing.
            acted = std::async(std::launch::async, [&] { c.act(world); });
            // However long the answer takes, the reaction waits for it.
            acted.wait_for(300ms);
            whileHeld = c.state(world);
        }
        // Must come before the last reading, which would otherwise race with the worker, and
        // before the world that the task refers to is destroyed.
        acted.wait();
        EXPECT_EQ(whileHeld, before) << c.name;
        EXPECT_NE(c.state(world), before) << c.name << ": the reaction never ran";
    }
}

}  // namespace
}  // namespace velmora::sim
