/*
 * Runs the get_track_details tool against a simulated song and checks which source each answer
 * comes from, the Mixer or the Inspector. The song has a shared track name, sends to three buses
 * and an aux fed by one of them. A fixture makes the tool call and hands back its parsed output,
 * keeping one executor and one chat thread for the whole test, so a later call can use what an
 * earlier one learned. Tests alter the simulated accessibility layer or the Mixer before a call to
 * force a particular path.
 */
#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/mixer/SimMixer.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// 1 Kick, 2 Vox (-3 dB), 3 Bass (sends to Bus 1, 2 and 3), 4 Vox (-6 dB), 5 Verb (an aux on Bus 1).
sim::Scenario song() {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .selected()
                        .track("Vox")
                        .track("Bass")
                        .track("Vox")
                        .track("Verb", sim::TrackKind::Aux)
                        .build();
    // Levels and routing are filled in by track id after the build. The two Vox tracks get
    // different volumes so that a result shows which of them was read.
    for (auto& t : scenario.project.tracks) {
        if (t.id == 2) t.volumeDb = -3;
        if (t.id == 4) t.volumeDb = -6;
        if (t.id == 3) {
            t.sendBuses = {1, 2, 3};
            t.sendDb = {{1, -6}, {2, -12}, {3, -20}};
        }
        // This input makes Verb the destination of Bass's send to Bus 1; Buses 2 and 3 have no aux
        // listening.
        if (t.id == 5) t.input = "Bus 1";
    }
    return scenario;
}

// The base is constructed with the song before the members, which matters because the executor and
// the thread are both made from it.
struct Details : ChatFixture {
    Details() : ChatFixture(song()) {}
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;
    // The cancellation is passed by value, so a test that cancels its own object during the call
    // relies on copies sharing their state.
    Json run(const std::string& args, TurnCancellation cancellation = {}) {
        ChatRequest request;
        auto outputs = executor.executeToolCalls({{"c1", "get_track_details", args}}, request, thread, 0,
                                                 std::string("Song"), used, cancellation);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    // Reduces each track to its name with volume and its number. A missing volume becomes empty
    // text and a missing number a default Json, so a gap shows up as a mismatch.
    static std::vector<std::pair<std::string, Json>> placed(const Json& out) {
        std::vector<std::pair<std::string, Json>> list;
        for (const auto& t : out["tracks"])
            list.emplace_back(
                t["trackName"].get<std::string>() + " " + t.value("volumeDisplay", std::string()),
                t.value("trackNumber", Json()));
        return list;
    }
};

TEST(TrackDetailsSources, ASharedNameIsReadByNumberAndNeverGuessed) {
    Details t;
    // "#4" and "#4 Vox" both lead to track 4 and give an entry each, since repeats aren't merged.
    // Plain "Vox" fits tracks 2 and 4, so it fails with advice instead of picking one.
    auto out = t.run(R"({"track_names":["#4","#4 Vox","Vox","#2"]})");
    EXPECT_EQ(Details::placed(out), (std::vector<std::pair<std::string, Json>>{
                                        {"Vox -6.0 dB", 4}, {"Vox -6.0 dB", 4}, {"Vox -3.0 dB", 2}}))
        << out;
    EXPECT_EQ(
        out["failures"],
        Json::array({{{"track", "Vox"},
                      {"error",
                       "DUPLICATE_TRACK_NAME: 'Vox' is shared by tracks #2, #4. Target one directly by "
                       "passing its number as the track name (e.g. '#2'). If it isn't clear which one the "
                       "user means, ask them."}}}))
        << out;
    EXPECT_EQ(t.used.back().summary, "Read details for Vox, Vox, Vox. Failed: Vox");
    // One failed name among several that were read still counts as a successful call.
    EXPECT_TRUE(t.used.back().succeeded);
}

TEST(TrackDetailsSources, AStopBeforeTheInspectorPhaseKeepsTheMixersTracksAndListsNoFailure) {
    Details t;
    TurnCancellation cancellation;
    // The user stops the turn while the Mixer is being read.
    t.world.ax.addFault([&](const sim::SimNode& node, const std::string&) -> std::optional<AXError> {
        // Touching any strip cancels the turn, but returning no error lets the read itself go on,
        // so the Mixer phase can still deliver Bass.
        if (text::startsWith(node.key, "mixer/strip/")) cancellation.cancel();
        return std::nullopt;
    });
    auto out = t.run(R"({"track_names":["Vox","Bass"]})", cancellation);
    // Confirms that the hook fired; without a real stop the checks below would prove nothing about
    // it.
    ASSERT_TRUE(cancellation.isCancelled());
    ASSERT_EQ(out["tracks"].size(), 1u) << out;
    EXPECT_EQ(out["tracks"][0]["trackName"], "Bass");
    EXPECT_FALSE(out.contains("failures")) << "the name left for the Inspector is neither read nor failed";
    EXPECT_EQ(t.used.back().summary, "Read details for Bass.");
}

TEST(TrackDetailsSources, AnAuxReadInTheInspectorNamesWhereSendsGoInThisAndLaterCalls) {
    Details t;
    t.world.logic.mixer().config().windowOpens = false;  // every name goes through the Inspector
    auto out = t.run(R"({"track_names":["Verb","Bass"]})");
    ASSERT_EQ(out["tracks"].size(), 2u) << out;
    EXPECT_EQ(out["tracks"][0]["inputBus"], "Bus 1");
    EXPECT_EQ(out["tracks"][1]["sends"], Json::array({"Bus 1", "Bus 2", "Bus 3"}));
    // Only buses with a known aux are listed, so Bus 2 and Bus 3 are absent although Bass sends to
    // them.
    EXPECT_EQ(out["tracks"][1]["sendTargets"], Json({{"Bus 1", "Verb"}}));
    EXPECT_FALSE(out["tracks"][1].contains("sendLevels")) << "levels come from the Mixer only";

    // Later, with the Mixer at hand, the track is placed from there and the learned aux still shows.
    t.world.logic.mixer().config().windowOpens = true;
    // Verb isn't requested this time, so its link to Bus 1 has to carry over from the first call
    // on the same executor and thread.
    auto later = t.run(R"({"track_names":["Bass"]})");
    ASSERT_EQ(later["tracks"].size(), 1u) << later;
    EXPECT_EQ(later["tracks"][0]["sendTargets"], Json({{"Bus 1", "Verb"}}));
    EXPECT_EQ(later["tracks"][0]["sendLevels"]["Bus 1"], "-6.0 dB");
}

TEST(TrackDetailsSources, ABypassedSendIsMarkedAndASendWithoutAShownLevelIsOnlyListed) {
    Details t;
    t.world.ax.addValueForm(
        [](const sim::SimNode& node, const std::string& attribute, const AXValue&) -> std::optional<AXValue> {
            // Reports the bypass switch of Bass's second send as on; for every other value the
            // empty result leaves the simulated one in place.
            if (node.key == sim::SimMixer::stripKey("3") + "/send/2/bypass" && attribute == "AXValue")
                return AXValue(1);
            return std::nullopt;
        });
    // Bus 3's knob shows no level: its value description cannot be read.
    t.world.ax.failAttribute(sim::SimMixer::stripKey("3") + "/sendknob/3", "AXValueDescription",
                             AXError::NoValue);
    auto out = t.run(R"({"track_names":["Bass"]})");
    ASSERT_EQ(out["tracks"].size(), 1u) << out;
    EXPECT_EQ(out["tracks"][0]["sends"], Json::array({"Bus 1", "Bus 2", "Bus 3"}));
    // Bus 3 is set to -20 dB in the song but has no readable level, so it's left out here while
    // still appearing among the sends. Bus 2 keeps its level and gains the bypass mark.
    EXPECT_EQ(out["tracks"][0]["sendLevels"], Json({{"Bus 1", "-6.0 dB"}, {"Bus 2", "-12.0 dB (bypassed)"}}));
}

}  // namespace
}  // namespace velmora
