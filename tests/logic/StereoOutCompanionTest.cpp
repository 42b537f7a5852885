/*
 * Installs the Velmora plug-in on the output channel of a simulated Logic 12.1 while another
 * track, Kick, is selected. The first test installs twice in one world, because the second call
 * must find the slot left by the first and add nothing. The second makes the plug-in picker fail
 * and checks the reason given.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"

namespace velmora {
namespace {

struct OutputWorld : testing::MixerWorld {
    OutputWorld()
        : testing::MixerWorld(
              sim::ScenarioBuilder().project("Song").track("Kick").selected().logicVersion("12.1").build()),
          menu(&world.logic.trackMenu()) {}
    // Searches afresh on each call, so it also finds an output track that joins the project later;
    // null while there is none.
    const sim::SimTrack* output() {
        for (const auto& t : world.logic.project().tracks)
            if (t.kind == sim::TrackKind::Output) return &t;
        return nullptr;
    }
    sim::SimTrackMenu* menu;
};

TEST(StereoOutCompanion, AppendedOnceToTheOutputChannel) {
    OutputWorld w;
    auto installed = w.inspector.installVelmoraOnStereoOut();
    EXPECT_TRUE(installed.ok) << installed.message;
    EXPECT_FALSE(installed.alreadyInstalled);
    EXPECT_EQ(installed.message, "Velmora is on your Stereo Out. Press play and I'll start hearing the mix.");
    ASSERT_TRUE(w.output());
    EXPECT_EQ(w.output()->plugins, std::vector<std::string>{"Velmora Plugin"});
    // Kick was selected at the start, so an insert made without moving to the output would land
    // here.
    EXPECT_EQ(w.world.logic.project().track(1)->plugins, std::vector<std::string>{}) << "Kick untouched";
    w.openMixer(w.world.logic.state().mainWindowFrame);
    auto shown = w.inspector.mixerInsertSlots(w.strip("out"));
    ASSERT_EQ(shown.size(), 1u) << "the Mixer shows the new slot too";
    EXPECT_EQ(shown[0].name, "Velmora Plugin");

    auto again = w.inspector.installVelmoraOnStereoOut();
    EXPECT_TRUE(again.ok);
    EXPECT_TRUE(again.alreadyInstalled);
    EXPECT_EQ(again.message, "Velmora is already on Stereo Out.");
    EXPECT_EQ(w.output()->plugins.size(), 1u);
}

TEST(StereoOutCompanion, AFailedInsertionSaysWhy) {
    OutputWorld w;
    w.world.logic.component<sim::SimInsertChain>()->config().listNeverShows = true;
    auto installed = w.inspector.installVelmoraOnStereoOut();
    EXPECT_FALSE(installed.ok);
    // rfind with position 0 matches only at the start, so text may follow the reason.
    EXPECT_EQ(
        installed.message.rfind("Couldn't add it automatically: Logic's plugin picker showed no results for "
                                "'Velmora' twice.",
                                0),
        0u)
        << installed.message;
}

}  // namespace
}  // namespace velmora
