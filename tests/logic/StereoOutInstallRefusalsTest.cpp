#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"

namespace velmora {
namespace {

// Kick selected on Logic 12.1, with the given tracks after it.
sim::Scenario song(const std::vector<std::pair<std::string, sim::TrackKind>>& more = {}) {
    sim::ScenarioBuilder b;
    b.project("Song").track("Kick").selected();
    for (const auto& [name, kind] : more) b.track(name, kind);
    return b.logicVersion("12.1").build();
}

// Each refusal before anything lands: its own text, and no track of the project holds a plug-in
// afterwards (the picker is opened only by the insert that failed).
TEST(StereoOutInstallRefusals, EachRefusalHasItsOwnTextAndInsertsNothing) {
    struct Case {
        const char* what;
        sim::Scenario scenario;
        std::function<void(testing::MixerWorld&)> setup;
        std::string messageStart;  // the whole message unless `startOnly`
        bool startOnly;
        bool pickerOpened;
    };
    const std::vector<Case> cases{
        {"a Track menu without the output item", song(),
         [](testing::MixerWorld& w) { w.world.logic.trackMenu().withoutOutputItem = true; },
         "Couldn't show the Stereo Out track: Velmora couldn't find the Master Track item in Logic 12.1's "
         "Track menu (Track menu items seen: ",
         true, false},
        // The output channel is listed, and the user's own bounce track carries the same name.
        {"an output name two rows share",
         song({{"Stereo Out", sim::TrackKind::Output}, {"Stereo Out", sim::TrackKind::Audio}}),
         [](testing::MixerWorld&) {},
         "Couldn't select the Stereo Out track. Click it in Logic and try again.", false, false},
        // The output was once confirmed under the header "Mix"; that name now belongs to an ordinary
        // track.
        {"a remembered header that is no longer the output", song({{"Mix", sim::TrackKind::Audio}}),
         [](testing::MixerWorld& w) { w.inspector.outputHeaderName = "Mix"; },
         "Couldn't confirm which track is the output. Click the Stereo Out track in Logic and try again.",
         false, false},
        // The plug-in picker finds nothing under the plug-in's name.
        {"an insert that fails", song(),
         [](testing::MixerWorld& w) {
             std::erase_if(w.world.logic.component<sim::SimInsertChain>()->config().catalogue,
                           [](const sim::SimCatalogueEntry& e) { return e.name == "Velmora Plugin"; });
         },
         "Couldn't add it automatically: Logic's plugin picker showed no results for 'Velmora'", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::MixerWorld w(c.scenario);
        c.setup(w);
        w.world.logic.refresh();
        auto installed = w.inspector.installVelmoraOnStereoOut();
        EXPECT_FALSE(installed.ok);
        EXPECT_FALSE(installed.alreadyInstalled);
        if (c.startOnly)
            EXPECT_TRUE(text::startsWith(installed.message, c.messageStart)) << installed.message;
        else
            EXPECT_EQ(installed.message, c.messageStart);
        for (const auto& t : w.world.logic.project().tracks) EXPECT_TRUE(t.plugins.empty()) << t.name;
        EXPECT_EQ(w.world.logic.component<sim::SimInsertChain>()->pickerOpenings() > 0, c.pickerOpened);
    }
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
