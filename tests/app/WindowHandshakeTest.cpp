#include <gtest/gtest.h>

#include <map>

#include "adapters/AsioLoopbackListener.hpp"
#include "app/DidadiradController.hpp"
#include "app/InstanceIdentityService.hpp"
#include "app/LogicIdentityAccess.hpp"
#include "base/Text.hpp"
#include "sim/SimWorld.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/plugin/SimCompanionPlugin.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

// Logic with same-named tracks, each carrying a companion instance that posts to a real local server
// four times a second and reports its editor window visible while Logic shows it; the identity
// service reads Logic through the inspector.
class WindowHandshakeTest : public ::testing::Test {
  protected:
    static sim::Scenario scenario() {
        auto s = sim::ScenarioBuilder()
                     .project("Song")
                     .track("Kick")
                     .selected()
                     .track("Vox")
                     .track("Vox")
                     .track("Vox")
                     .track("Bass")
                     .build();
        for (auto& t : s.project.tracks)
            if (t.name != "Kick") t.plugins = {"Channel EQ", "Velmora Companion"};
        return s;
    }

    WindowHandshakeTest() {
        EXPECT_TRUE(controller.start());
        port = controller.server().boundPort();
        for (const auto& t : world.logic.project().tracks) {
            if (t.plugins.empty()) continue;
            sim::SimPluginConfig config;
            config.instanceID = "instance-" + std::to_string(t.id);
            config.trackName = t.name;
            config.editorVisible = false;
            instances[t.id] =
                std::make_unique<sim::SimCompanionPlugin>(config, sim::SimPluginSignal::sine(220, -12));
        }
        world.logic.pluginWindows().setOnWindow(
            [this](const sim::SimTrack& track, const std::string& plugin, bool open) {
                if (!text::startsWith(plugin, "Velmora") || deaf.contains(track.id)) return;
                instances.at(track.id)->setEditorVisible(open);
            });
        tick();
    }

    // Every instance posts, and will again in a quarter of a second.
    void tick() {
        for (auto& [id, plugin] : instances) plugin->post(port, sim::SimTransportState{});
        world.clock.scheduleAfter(Clock::seconds(0.25), [this] { tick(); });
    }
    int trackId(int number) {
        return world.logic.project().shownTracks().at(static_cast<std::size_t>(number - 1))->id;
    }

    sim::SimWorld world{scenario()};
    AsioLoopbackListener listener;
    DidadiradController controller{world.clock, DidadiradController::Options{0, {}, &listener, &world.clock}};
    std::uint16_t port = 0;
    std::map<int, std::unique_ptr<sim::SimCompanionPlugin>> instances;
    std::set<int> deaf;  // tracks whose instance never notices its window
    LogicInspector inspector{testing::logicServices(world)};
    // The census raises the input shield over Logic for as long as it drives the windows.
    int shieldDepth = 0;
    int shieldRaises = 0;
    ChatLogicHooks hooks = [this] {
        ChatLogicHooks h;
        h.beginLogicOps = [this] { ++shieldDepth, ++shieldRaises; };
        h.endLogicOps = [this] { --shieldDepth; };
        return h;
    }();
    LogicIdentityAccess access{inspector, &hooks};
    InstanceIdentityService service{world.clock, access, [this] { return controller.trackAnalysisList(); }};
};

TEST_F(WindowHandshakeTest, CensusTiesEachInstanceToItsTrackAndAFailedHandshakeStaysUnconfirmed) {
    deaf.insert(trackId(4));
    auto report = service.audibilityReport(controller.trackAnalysisList());
    ASSERT_EQ(report.notes.size(), 1u);
    EXPECT_TRUE(text::startsWith(report.notes[0], "Several tracks share one name: 'Vox' \u00d73. "));
    EXPECT_TRUE(report.inaudible.empty());

    EXPECT_EQ(service.resolveDuplicates("Vox"), "identified 2/3 visible track(s) named 'Vox'");
    auto ties = service.confirmations();
    ASSERT_EQ(ties.size(), 2u);
    EXPECT_EQ(ties["instance-" + std::to_string(trackId(2))].trackNumber, 2);
    EXPECT_EQ(ties["instance-" + std::to_string(trackId(3))].trackNumber, 3);
    EXPECT_FALSE(ties.contains("instance-" + std::to_string(trackId(4))));
    EXPECT_EQ(world.logic.pluginWindows().openCount(), 0u);        // every window it opened is closed
    EXPECT_EQ(world.logic.project().selectedTrackId, trackId(1));  // and the selection is back on Kick
    EXPECT_GE(shieldRaises, 1);
    EXPECT_EQ(shieldDepth, 0);  // every raise was lowered

    // The next posts are filed under the confirmed names.
    controller.setNameResolver([this](const std::string& id) { return service.resolvedName(id); });
    world.clock.advanceSeconds(0.5);
    EXPECT_EQ(controller.trackAnalysis()["instance-" + std::to_string(trackId(2))].trackName, "Vox");
    EXPECT_EQ(service.instanceID(3), "instance-" + std::to_string(trackId(3)));
    // One copy is still unidentified: the note stays, and says so for the name.
    EXPECT_EQ(service.audibilityReport(controller.trackAnalysisList()).notes.size(), 1u);
    auto note = service.ambiguityNote("Vox");
    ASSERT_TRUE(note);
    EXPECT_TRUE(
        text::startsWith(*note,
                         "3 separate tracks are named 'Vox'; identified: track #2, track #3; 1 could not "
                         "be identified (likely inside a collapsed folder); "))
        << *note;
}

}  // namespace
}  // namespace velmora
