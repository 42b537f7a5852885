// The simulated workstation and the demo agent run inside the application, which takes the C
// library's locale from the environment: the numbers they write and read take a point in every
// language.
#include <gtest/gtest.h>

#include <string>

#include "sim/demo/DemoAgent.hpp"
#include "sim/logic/plugins/SimPluginParameters.hpp"
#include "testing/DecimalCommaLocale.hpp"

namespace velmora {
namespace {

using Json = nlohmann::json;

TEST(DecimalCommaLocale, PlugInDisplaysAndTheDemoAgentsLevelsTakeAPoint) {
    velmora::testing::DecimalCommaLocale german;
    ASSERT_TRUE(german.built()) << "localedef could not build de_DE.UTF-8";
    ASSERT_TRUE(german.active()) << "the built locale did not take effect";

    sim::SimPluginParameters catalogue;
    const auto& comp = catalogue.type("Compressor").parameters;
    EXPECT_EQ(sim::SimPluginParameters::displayText(comp[0], 400), "-20.0 dB");
    EXPECT_EQ(sim::SimPluginParameters::displayText(comp[3], 1000), "5.00 s");
    EXPECT_EQ(sim::SimPluginParameters::positionText(comp[0], 150), "0.25");

    sim::DemoAgent::Turn turn;
    turn.ask.message = "set the bass to -6.5 dB";
    turn.outputs.emplace_back("list_tracks",
                              Json{{"tracks", Json::array({{{"name", "Bass"}}, {{"name", "Keys"}}})}});
    // The fader is read first, then written.
    const auto read = sim::DemoAgent::next(turn);
    ASSERT_EQ(read.calls.size(), 1u) << read.prose;
    EXPECT_EQ(read.calls[0].name, "get_track_details");
    turn.outputs.emplace_back(
        "get_track_details",
        Json{{"tracks",
              Json::array({{{"trackName", "Bass"}, {"volumeDb", 0.0}, {"volumeDisplay", "0.0 dB"}}})}});
    const auto step = sim::DemoAgent::next(turn);
    ASSERT_EQ(step.calls.size(), 1u) << step.prose;
    EXPECT_EQ(step.calls[0].name, "set_track_volume");
    EXPECT_EQ(step.calls[0].arguments["tracks"][0]["value"], "-6.5 dB") << step.calls[0].arguments.dump();
}

}  // namespace
}  // namespace velmora
