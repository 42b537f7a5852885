/*
 * Drives LogicInspector against a simulated Logic and checks how plug-in windows are opened,
 * named, switched between views, placed on screen, closed and drawn. The tests press controls and
 * read windows through the accessibility layer, then compare the outcome with the simulator's own
 * state. Each test builds its own World, so no window, setting or clock count carries over. The
 * simulated Logic can act late on its own clock, so a test waits or sleeps on that clock before it
 * checks a result that may not be there at once.
 */
#include <gtest/gtest.h>

#include "adapters/MemoryDefaults.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

struct World {
    World()
        : world(sim::ScenarioBuilder().project("Song").track("Kick").track("Vox").selected().build()),
          inspector(services()) {
        // Track 2 is Vox, the selected track. Slots count from 0, so open(0) opens Channel EQ and
        // open(1) opens Compressor. The project is edited directly, hence the refresh before a
        // test reads the slots.
        world.logic.project().track(2)->plugins = {"Channel EQ", "Compressor"};
        world.logic.refresh();
    }
    LogicServices services() {
        auto s = testing::logicServices(world);
        // Passed by address, so values a test sets after the World is built still reach the
        // inspector.
        s.defaults = &defaults;
        return s;
    }
    // Member order matters: the inspector's initializer calls services(), which uses world and the
    // address of defaults, so both must be declared, and thus constructed, before inspector.
    sim::SimWorld world;
    MemoryDefaults defaults;
    LogicInspector inspector;
    // The optional is dereferenced unchecked, so call this while the project window can be found.
    AXElement main() { return *inspector.findMainWindow(); }
    AXElement app() { return *inspector.logicApplicationElement(); }
    sim::SimPluginWindows& plugins() { return *world.logic.component<sim::SimPluginWindows>(); }
    // Presses a slot's "open" control and waits for its window as the plug-in operations do.
    std::optional<AXElement> open(std::size_t slot) {
        // at() throws for a slot the track doesn't have, so a wrong index fails the test instead
        // of pressing some other control.
        auto slots = inspector.findTrackPluginSlots(main());
        auto button = inspector.findChildButton(slots.at(slot).element, "open");
        world.ax.performAction(*button, "AXPress");
        std::optional<AXElement> found;
        // The predicate stores each lookup in found, so the wait's own result isn't needed: if the
        // 2 seconds run out, found is still empty and open() returns nothing.
        SettleWaiter::wait(world.clock, 2.0, 0.05,
                           [&] { return (found = inspector.findPluginWindow(app(), main())).has_value(); });
        return found;
    }
    // The pointer goes into the simulator's window list, or is null for an unknown id. Look it up
    // again after windows open or close, since a change to the list can leave it dangling.
    const sim::SimWindow* simWindow(int id) {
        for (const auto& w : world.logic.state().windows)
            if (w.id == id) return &w;
        return nullptr;
    }
};

TEST(PluginWindows, OpenedIdentifiedSwitchedAndClosed) {
    World w;
    auto window = w.open(1);
    ASSERT_TRUE(window);
    EXPECT_EQ(w.inspector.pluginNameOfWindow(*window), std::optional<std::string>("Compressor"));
    auto view = w.inspector.viewMenuButton(*window);
    ASSERT_TRUE(view);
    EXPECT_EQ(w.inspector.readCurrentPluginView(*view), PluginViewPreference::editor);

    EXPECT_TRUE(w.inspector.switchPluginWindowView(*window, PluginViewPreference::controls));
    EXPECT_EQ(w.plugins().windows().front().view, "Controls");
    // The button is looked up again after the switch, so the check doesn't depend on the element
    // found before the view changed.
    EXPECT_EQ(w.inspector.readCurrentPluginView(*w.inspector.viewMenuButton(*window)),
              PluginViewPreference::controls);
    EXPECT_TRUE(w.inspector.findDescendant(*window, "Threshold", std::string("AXSlider"), 10))
        << "the Controls view lists the parameters";

    w.inspector.closeOpenPluginAndRestoreEditorView();
    EXPECT_TRUE(w.plugins().windows().empty());
    EXPECT_FALSE(w.inspector.findPluginWindow(w.app(), w.main()));
    EXPECT_TRUE(w.inspector.findMainWindow()) << "the project window stays";
}

// Closing all: each window is switched to its Editor view, and a pause follows the switch and the
// close, one each.
TEST(PluginWindows, ClosingAllPausesOnceAfterTheSwitchAndOnceAfterTheClose) {
    World w;
    ASSERT_TRUE(w.open(0));
    ASSERT_TRUE(w.open(1));
    w.world.clock.sleepSeconds(0.5);
    ASSERT_EQ(w.plugins().windows().size(), 2u);
    // The sleeps spent on opening the windows would otherwise count toward the four expected
    // below.
    w.world.clock.resetCounters();
    w.inspector.closeOpenPluginAndRestoreEditorView();
    EXPECT_EQ(w.world.clock.sleepCount(), 4u) << "two pauses for each of the two windows";
    // The last close may land after the call returns, so some time passes before the list is
    // checked.
    w.world.clock.sleepSeconds(0.2);
    EXPECT_TRUE(w.plugins().windows().empty());
}

TEST(PluginWindows, LateWindowsAreWaitedForAndNeverOpeningOnesGiveNothing) {
    World w;
    w.plugins().config().opensLate = {"Channel EQ"};
    // 900 ms fits inside the 2 seconds that open() waits, so the late window is found after about
    // eighteen polls of 0.05 s.
    w.plugins().config().lateOpenDelay = std::chrono::milliseconds(900);
    EXPECT_TRUE(w.open(0));
    // The first window has to be gone: open() accepts whichever plug-in window it finds, and a
    // leftover Channel EQ would make the last check fail.
    w.inspector.closeOpenPluginAndRestoreEditorView();
    w.plugins().config().neverOpens = {"Compressor"};
    EXPECT_FALSE(w.open(1));
}

TEST(PluginWindows, LinkedWindowShowsEachOpenedPluginInTurn) {
    World w;
    w.plugins().config().linked = true;
    auto first = w.open(0);
    ASSERT_TRUE(first);
    auto second = w.open(1);
    ASSERT_TRUE(second);
    w.world.clock.sleepSeconds(0.3);  // the linked window was found at once; it retargets when Logic acts
    EXPECT_EQ(*first, *second) << "one window";
    EXPECT_EQ(w.inspector.pluginNameOfWindow(*second), std::optional<std::string>("Compressor"));
    EXPECT_EQ(w.plugins().windows().size(), 1u);
}

TEST(PluginWindows, OffScreenWindowIsShrunkAndMovedOrDraggedOnce) {
    World w;
    // The right edge would be at 1700 + 900 = 2600 and the bottom at 600 + 1400 = 2000, both
    // beyond the usable area below.
    w.plugins().config().firstFrame = makeRect(1700, 600, 900, 1400);
    auto window = w.open(0);
    ASSERT_TRUE(window);
    const auto* moved = w.simWindow(w.plugins().windows().front().id);
    // Spans y 38 to 1072. A window 1400 high can't fit, so it is shrunk to the full 1034 and then
    // has to start at y 38.
    const Rect usable = makeRect(0, 38, 1920, 1080 - 46);
    EXPECT_GE(moved->frame.minX(), usable.minX());
    EXPECT_LE(moved->frame.maxX(), usable.maxX());
    EXPECT_GE(moved->frame.minY(), usable.minY());
    EXPECT_LE(moved->frame.maxY(), usable.maxY());
    EXPECT_EQ(moved->frame.size.height, usable.size.height);

    // A window Logic will not move by accessibility is dragged by its title bar, once per geometry.
    w.inspector.closeOpenPluginAndRestoreEditorView();
    // This one fits in height, 600 + 300 = 900, but reaches x 2300, so it needs moving and no
    // shrinking.
    w.plugins().config().firstFrame = makeRect(1700, 600, 600, 300);
    w.plugins().config().ignoresMoves = true;
    ASSERT_TRUE(w.open(1));
    const auto* dragged = w.simWindow(w.plugins().windows().front().id);
    // Tests the last pixel inside the bottom right corner, since maxX and maxY themselves lie just
    // past the window.
    EXPECT_TRUE(
        makeRect(0, 38, 1920, 1034).contains(Point{dragged->frame.maxX() - 1, dragged->frame.maxY() - 1}));
    EXPECT_TRUE(w.inspector.lastWindowDragKey.has_value());
}

TEST(PluginWindows, DemoModeParksTheWindowAtTheOrigin) {
    World w;
    w.defaults.set("Velmora.demoMode", true);
    w.defaults.set("Velmora.demoPluginWindowOrigin", nlohmann::json::array({300, 200}));
    ASSERT_TRUE(w.open(0));
    w.world.clock.sleepSeconds(0.1);  // the window moves when Logic acts on the write
    EXPECT_EQ(w.simWindow(w.plugins().windows().front().id)->frame.origin, (Point{300, 200}));
}

TEST(PluginWindows, OnlyWindowsOfTheTurnOrPluginWindowsAreClosed) {
    World w;
    sim::SimWindow piano;
    piano.id = 31;
    piano.title = "Song - Piano Roll: Vox";
    sim::SimWindow userNote;
    userNote.id = 32;
    userNote.title = "Notes";
    w.world.logic.state().windows = {piano, userNote};
    w.world.logic.refresh();
    auto before = w.open(0);  // the user's plug-in window, open before the turn
    ASSERT_TRUE(before);
    // Windows present at this call count as the user's. Bounce, added afterwards, counts as opened
    // in the turn, while the plug-in window may be closed although it was open before.
    w.inspector.preflightForAgentTurn();
    sim::SimWindow opened;
    opened.id = 33;
    opened.title = "Bounce";
    sim::NodeSpec close("bounce/close", "AXButton");
    close.set("AXDescription", "Close");
    close.actions = {"AXPress"};
    opened.content = {close};
    w.world.logic.state().windows.push_back(opened);
    w.world.logic.refresh();

    std::vector<AXElement> all = ax::elements(w.world.ax, w.app(), "AXWindows");
    std::vector<std::string> closable;
    for (const auto& win : all)
        if (w.inspector.windowIsOursToClose(win, all)) closable.push_back(w.inspector.windowTitle(win));
    // Vox is the plug-in window, titled after its track. Comparing vectors also fixes the order,
    // which is that of AXWindows.
    EXPECT_EQ(closable, (std::vector<std::string>{"Vox", "Bounce"}))
        << "the plug-in window and the one opened in the turn; not the Tracks, Piano Roll or the user's "
           "Notes";

    w.inspector.closeOpenPluginAndRestoreEditorView();
    EXPECT_TRUE(w.plugins().windows().empty());
    EXPECT_TRUE(w.simWindow(31) && w.simWindow(32)) << "windows the system did not open stay open";
}

// The window server's image of a plug-in window holds the pixels its layout shows.
TEST(PluginWindows, WindowImageIsDrawnFromTheWindowsState) {
    World w;
    auto window = w.open(1);
    ASSERT_TRUE(window);
    const auto id = w.plugins().windows().front().id;
    // Its window number is used three times: for the Editor image, for the Controls image, and
    // after the close, when it must give no image.
    std::optional<WindowInfo> entry;
    const auto list = w.world.desktop.onScreenWindows();
    ASSERT_TRUE(list);
    for (const auto& info : *list)
        if (info.name == "Vox") entry = info;
    ASSERT_TRUE(entry);
    auto image = w.world.desktop.windowImage(entry->windowNumber);
    ASSERT_TRUE(image);
    const Rect frame = w.simWindow(id)->frame;
    EXPECT_EQ(image->width, static_cast<int>(frame.size.width));
    EXPECT_EQ(image->height, static_cast<int>(frame.size.height));
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The mask drops the top byte,
    // so alpha can't affect a comparison.
    auto rgb = [](std::uint32_t p) { return p & 0xFFFFFF; };
    // One pixel near the corner stands for the body colour; the same corner must differ once the
    // Controls view is drawn.
    const std::uint32_t editorBody = rgb(image->pixel(image->width - 5, image->height - 5));
    const std::uint32_t lamp = rgb(image->pixel(185, 22 + 15));
    EXPECT_GT((lamp >> 8) & 0xFF, (lamp >> 16) & 0xFF)
        << "the bypass lamp is lit (green) while the plug-in runs";
    int light = 0;  // the plug-in's name drawn large on the editor panel
    // Scans 176 by 26 pixels, 4576 in all, and counts those whose red is above 192. Asking for
    // more than 50 shows that text is there without fixing its exact shape.
    for (int x = 24; x < 200; ++x)
        for (int y = 52 + 22; y < 52 + 48; ++y)
            if (((image->pixel(x, y) >> 16) & 0xFF) > 0xC0) ++light;
    EXPECT_GT(light, 50);

    ASSERT_TRUE(w.inspector.switchPluginWindowView(*window, PluginViewPreference::controls));
    w.world.ax.performAction(*w.inspector.findDescendant(*window, "bypass", std::string("AXCheckBox"), 10),
                             "AXPress");
    auto controls = w.world.desktop.windowImage(entry->windowNumber);
    ASSERT_TRUE(controls);
    EXPECT_NE(rgb(controls->pixel(controls->width - 5, controls->height - 5)), editorBody);
    const std::uint32_t off = rgb(controls->pixel(185, 22 + 15));
    EXPECT_EQ((off >> 8) & 0xFF, (off >> 16) & 0xFF) << "grey once bypassed";

    w.inspector.closeOpenPluginAndRestoreEditorView();
    EXPECT_FALSE(w.world.desktop.windowImage(entry->windowNumber)) << "a closed window has no image";
}

}  // namespace
}  // namespace velmora
