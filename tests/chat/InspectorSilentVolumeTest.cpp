/*
 * Asks the chat executor for a volume of minus infinity while the simulated Mixer window cannot
 * open, then checks the outcome in three places: the tool's JSON answer, the fader in the
 * simulated project, and the executor's own listen state. The fixture keeps one executor and one
 * thread id for its whole life, so the state read afterwards belongs to the call just made.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ListenToolState.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/mixer/SimMixer.hpp"

namespace velmora {
namespace {

using json::Json;

// Without the Mixer ("Open Mixer" does nothing) the volume is written on the Inspector's strip.
struct InspectorOnly : testing::ChatFixture {
    InspectorOnly()
        : testing::ChatFixture(
              sim::ScenarioBuilder().project("Song").track("Kick").selected().track("Bass").build()) {
        world.logic.mixer().config().windowOpens = false;
        world.logic.refresh();
    }
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    Json setVolume(const std::string& track, const std::string& value) {
        ChatRequest request;
        request.message = "go";
        const Json args = {{"tracks", Json::array({{{"track_name", track}, {"value", value}}})}};
        auto outputs = executor.executeToolCalls({{"c1", "set_track_volume", args.dump()}}, request, thread,
                                                 0, std::nullopt, used);
        // A non-fatal check, because gtest's fatal assertions cannot be used in a function that
        // returns a value; without an output the caller gets a null Json.
        EXPECT_EQ(outputs.size(), 1u);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
};

TEST(InspectorVolumeWrite, MinusInfinityDrivesTheFaderFullyDownAndLeavesNoFaderNote) {
    InspectorOnly t;
    auto out = t.setVolume("Bass", "-inf dB");
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.world.logic.project().track(2)->volumeDb, -144.0) << "the fader is fully down";
    EXPECT_TRUE(text::contains(out["message"].get<std::string>(), "\u2192 -\u221E dB")) << out;
    // The key is the thread id, a '|' and the track name in lower case.
    EXPECT_EQ(t.executor.listenState().fadersLeftAt.count(t.thread + "|bass"), 0u);
    ASSERT_FALSE(t.used.empty());
    EXPECT_TRUE(t.used.back().succeeded);
}

}  // namespace
}  // namespace velmora
