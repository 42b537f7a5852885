// The application's own keys pass its raised input shield: the Escapes that close Logic's menus and
// its plug-in picker reach Logic through the simulated desktop's keyboard tap, close them, and
// cancel nothing, while the user's Escape still cancels.
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "testing/SimLogicServices.hpp"
#include "ui/InputShield.hpp"

namespace velmora {
namespace {

using sim::EventDisposition;

// Logic 12 with Kick and Vox (Channel EQ, Compressor), Vox selected, and the shield raised over it.
struct Shielded {
    Shielded()
        : world(sim::ScenarioBuilder()
                    .project("Song")
                    .track("Kick")
                    .track("Vox")
                    .selected()
                    .logicVersion("12.0.1")
                    .build()),
          shield({world.main, world.desktop, world.ax, world.desktop, world.desktop, world.desktop,
                  world.notifications}),
          inspector(services()) {
        world.logic.project().track(2)->plugins = {"Channel EQ", "Compressor"};
        world.logic.refresh();
        shield.beginLogicOps();
        world.main.drain();
    }
    LogicServices services() {
        auto s = testing::logicServices(world);
        s.shield = &shield;
        return s;
    }
    AXElement main() { return *inspector.findMainWindow(); }
    // The Escape presses posted to Logic's process, by what became of them.
    int escapes(EventDisposition disposition) {
        int n = 0;
        for (const auto& e : world.desktop.events())
            if (e.source == sim::EventSource::PostedToPid && e.event.keyCode == keycode::Escape &&
                e.event.type == EventType::KeyDown && e.disposition == disposition)
                ++n;
        return n;
    }

    sim::SimWorld world;
    InputShield shield;
    LogicInspector inspector;
    int cancels = 0;
    Subscription cancelObserver = world.notifications.addObserver(
        InputShield::kCancelNotification, [this](const std::string&, const auto&) { ++cancels; });
};

TEST(ShieldedKeys, TheEscapesThatCloseASideChainMenuPassTheShieldAndCancelNothing) {
    Shielded s;
    ASSERT_TRUE(s.shield.isRaised());
    auto pluginSlots = s.inspector.findTrackPluginSlots(s.main());
    ASSERT_EQ(pluginSlots.size(), 2u);
    s.world.desktop.clearEvents();
    auto result = s.inspector.setPluginSidechain(s.main(), pluginSlots[1], "Strings", std::nullopt);
    s.world.main.drain();
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.message.find("menu item not found"), std::string::npos) << result.message;
    EXPECT_GE(s.escapes(EventDisposition::Delivered), 1);
    EXPECT_EQ(s.escapes(EventDisposition::SwallowedByTap), 0);
    for (const auto& w : s.world.logic.pluginWindows().windows())
        EXPECT_FALSE(w.sideChainMenuOpen) << "the menu was closed";
    EXPECT_EQ(s.cancels, 0);
    EXPECT_TRUE(s.shield.isRaised());
    EXPECT_EQ(s.world.logic.pluginWindows().sideChain(2, 1), "Internal");
}

TEST(ShieldedKeys, TheEscapesThatClosePluginPickerPassTheShieldAndTheUsersEscapeStillCancels) {
    Shielded s;
    s.world.desktop.clearEvents();
    auto ambiguous = s.inspector.addPlugin(s.main(), "Pro-Q", -1, false, false);
    s.world.main.drain();
    EXPECT_FALSE(ambiguous.success);
    EXPECT_NE(ambiguous.message.find("multiple variants"), std::string::npos) << ambiguous.message;
    EXPECT_FALSE(s.world.logic.component<sim::SimInsertChain>()->pickerOpen()) << "the picker was closed";
    EXPECT_GE(s.escapes(EventDisposition::Delivered), 1);
    EXPECT_EQ(s.escapes(EventDisposition::SwallowedByTap), 0);
    EXPECT_EQ(s.cancels, 0);

    // The user's own Escape, while the shield is still up, is the one that cancels.
    InputEvent user;
    user.type = EventType::KeyDown;
    user.keyCode = keycode::Escape;
    s.world.desktop.userKeyEvent(user);
    s.world.main.drain();
    EXPECT_EQ(s.cancels, 1);
}

}  // namespace
}  // namespace velmora
