#include <algorithm>

#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"

namespace velmora {
namespace {

// Whatever refused the install, no track of the project holds a plug-in afterwards.
void expectNothingInserted(testing::MixerWorld& w) {
    for (const auto& t : w.world.logic.project().tracks) EXPECT_TRUE(t.plugins.empty()) << t.name;
    EXPECT_EQ(w.world.logic.component<sim::SimInsertChain>()->pickerOpenings(), 0);
}

TEST(StereoOutInstallRefusals, ATrackMenuWithoutTheOutputItemIsReportedWithItsOwnText) {
    testing::MixerWorld w(
        sim::ScenarioBuilder().project("Song").track("Kick").selected().logicVersion("12.1").build());
    w.world.logic.trackMenu().withoutOutputItem = true;
    w.world.logic.refresh();
    auto installed = w.inspector.installVelmoraOnStereoOut();
    EXPECT_FALSE(installed.ok);
    EXPECT_FALSE(installed.alreadyInstalled);
    EXPECT_TRUE(text::startsWith(installed.message,
                                 "Couldn't show the Stereo Out track: Velmora couldn't find the Master Track "
                                 "item in Logic 12.1's Track menu (Track menu items seen: "))
        << installed.message;
    expectNothingInserted(w);
}

TEST(StereoOutInstallRefusals, AnOutputNameTwoRowsShareIsNotGuessed) {
    // The output channel is listed, and the user's own bounce track carries the same name.
    testing::MixerWorld w(sim::ScenarioBuilder()
                              .project("Song")
                              .track("Kick")
                              .selected()
                              .track("Stereo Out", sim::TrackKind::Output)
                              .track("Stereo Out")
                              .logicVersion("12.1")
                              .build());
    auto installed = w.inspector.installVelmoraOnStereoOut();
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.message, "Couldn't select the Stereo Out track. Click it in Logic and try again.");
    expectNothingInserted(w);
}

TEST(StereoOutInstallRefusals, ARememberedHeaderThatIsNoLongerTheOutputIsRefused) {
    testing::MixerWorld w(sim::ScenarioBuilder()
                              .project("Song")
                              .track("Kick")
                              .selected()
                              .track("Mix")
                              .logicVersion("12.1")
                              .build());
    // The output was once confirmed under the header "Mix"; that name now belongs to an ordinary track.
    w.inspector.outputHeaderName = "Mix";
    auto installed = w.inspector.installVelmoraOnStereoOut();
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(
        installed.message,
        "Couldn't confirm which track is the output. Click the Stereo Out track in Logic and try again.");
    expectNothingInserted(w);
}

TEST(StereoOutInstallRefusals, AnInsertThatFailsIsReportedWithItsOwnMessage) {
    testing::MixerWorld w(
        sim::ScenarioBuilder().project("Song").track("Kick").selected().logicVersion("12.1").build());
    // The plug-in picker finds nothing under the plug-in's name.
    std::erase_if(w.world.logic.component<sim::SimInsertChain>()->config().catalogue,
                  [](const sim::SimCatalogueEntry& e) { return e.name == "Velmora Plugin"; });
    auto installed = w.inspector.installVelmoraOnStereoOut();
    EXPECT_FALSE(installed.ok);
    EXPECT_FALSE(installed.alreadyInstalled);
    EXPECT_TRUE(text::startsWith(installed.message,
                                 "Couldn't add it automatically: Logic's plugin picker showed no results for "
                                 "'Velmora'"))
        << installed.message;
    for (const auto& t : w.world.logic.project().tracks) EXPECT_TRUE(t.plugins.empty()) << t.name;
}

TEST(StereoOutInstallRefusals, AnInsertThatLandsUnderAnotherLabelIsNotCalledDone) {
    testing::MixerWorld w(
        sim::ScenarioBuilder().project("Song").track("Kick").selected().logicVersion("12.1").build());
    // Logic shows the new slot under a placeholder label that never resolves to the plug-in's name.
    const std::string slots = sim::SimInspector::stripKey("selected") + "/insert/";
    w.world.ax.addValueForm([slots](const sim::SimNode& node, const std::string& attribute,
                                    const AXValue& value) -> std::optional<AXValue> {
        if (text::startsWith(node.key, slots) && attribute == "AXDescription" && value.text() &&
            *value.text() == "Velmora Plugin")
            return AXValue("AU Loading");
        return std::nullopt;
    });
    auto installed = w.inspector.installVelmoraOnStereoOut();
    EXPECT_FALSE(installed.ok);
    EXPECT_FALSE(installed.alreadyInstalled);
    EXPECT_EQ(installed.message,
              "The add reported success but the slot didn't show up. Check the Stereo Out chain in Logic.");
    int onOutput = 0;
    for (const auto& t : w.world.logic.project().tracks)
        if (t.kind == sim::TrackKind::Output) onOutput += static_cast<int>(t.plugins.size());
    EXPECT_EQ(onOutput, 1) << "what was inserted is left in place";
}

}  // namespace
}  // namespace velmora
