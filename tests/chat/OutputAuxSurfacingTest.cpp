#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "sim/logic/Scenario.hpp"

namespace velmora {
namespace {

// Kick to the main output, Bass selected and routed to Bus 4, whose aux Logic calls "Aux 1" and does
// not yet list as a track.
sim::Scenario busSong() {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .track("Bass")
                        .selected()
                        .output("Bus 4")
                        .track("Vox")
                        .build();
    scenario.project.addAuxForBus(4);
    return scenario;
}

struct AuxSurfacing : testing::ChatFixture {
    AuxSurfacing() : testing::ChatFixture(busSong()) {
        // Presses of an automation power checkbox that Logic does not act on.
        world.ax.addFault(
            [this](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (text::endsWith(node.key, "/automation/power") && attribute == "AXPress" && pressesLost)
                    return AXError::CannotComplete;
                return std::nullopt;
            });
    }
    std::vector<std::string> arrangeNames() {
        std::vector<std::string> names;
        for (const auto* t : world.logic.project().shownTracks()) names.push_back(t->name);
        return names;
    }
    AXElement window() {
        auto found = inspector.findMainWindow();
        EXPECT_TRUE(found);
        return found.value_or(AXElement());
    }
    ChatToolExecutor executor{executorServices()};
    bool pressesLost = false;
};

// The aux that surfaces is the first track that was not listed before, whatever it is called: the
// caller's name for it is only a fallback.
TEST(OutputAuxSurfacing, TheNewTrackIsTakenEvenWhenItsNameDiffersFromTheAuxName) {
    AuxSurfacing t;
    const auto window = t.window();
    auto [name, error] = t.executor.arrangeTrackForOutputAux("Bass", {"Bus 4", "Reverb Bus"}, window);
    EXPECT_EQ(name, std::optional<std::string>("Aux 1"));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(t.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Vox", "Aux 1"}));
}

// A surfacing that fails comes back as it is, and the track list is not watched for an aux after it:
// the call waits no more than the surfacing itself does.
TEST(OutputAuxSurfacing, ASurfacingErrorIsReturnedWithoutWatchingTheTrackList) {
    AuxSurfacing t;
    // Kick feeds the main output: the Inspector's right-hand strip is the output channel, which has no
    // automation power to toggle.
    t.world.logic.project().selectedTrackId = 1;
    t.world.logic.refresh();
    const auto window = t.window();
    const std::string error = "Could not find automation power checkbox on right Inspector strip";
    t.world.clock.resetCounters();
    EXPECT_EQ(t.inspector.surfaceRightInspectorStrip("Kick", "Bus 4"), (json::Json{{"error", error}}));
    const auto surfacingSleeps = t.world.clock.sleepCount();
    ASSERT_GT(surfacingSleeps, 0u);

    t.world.clock.resetCounters();
    auto [name, aux] = t.executor.arrangeTrackForOutputAux("Kick", {"Bus 4", "Aux 1"}, window);
    EXPECT_EQ(name, std::nullopt);
    EXPECT_EQ(aux, std::optional<std::string>(error));
    EXPECT_EQ(t.world.clock.sleepCount(), surfacingSleeps) << "no wait for a track after the error";
    EXPECT_EQ(t.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Vox"}));
}

// Surfacing that Logic did not act on: no track shows up, and after the wait the answer names the
// source, the bus and the aux.
TEST(OutputAuxSurfacing, AnAuxThatNeverAppearsIsReportedWithItsSourceBusAndName) {
    AuxSurfacing t;
    t.pressesLost = true;
    const auto window = t.window();
    auto [name, error] = t.executor.arrangeTrackForOutputAux("Bass", {"Bus 4", "Verb"}, window);
    EXPECT_EQ(name, std::nullopt);
    EXPECT_EQ(error,
              std::optional<std::string>(
                  "Bass outputs to Bus 4 ('Verb'), but that aux did not appear in the track list after "
                  "surfacing it. Tell the user plainly; do not ask them to rebuild their routing."));
    EXPECT_EQ(t.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Vox"}));
}

// A send level asked for a track that cannot be selected: its sends read as none, and the answer is
// the missing-send guidance, not a failure to read them.
TEST(SendLevelRoutines, ATrackThatCannotBeSelectedHasNoSends) {
    AuxSurfacing t;
    const std::string thread = t.newThread();
    t.executor.beginTurn(thread, "go");
    ChatRequest request;
    request.message = "go";
    std::vector<ToolExecution> used;
    auto outputs = t.executor.executeToolCalls(
        {{"c1", "set_send_level", R"({"track_name":"Tuba","bus_label":"Bus 3","target_db":-12})"}}, request,
        thread, 1, std::nullopt, used);
    ASSERT_EQ(outputs.size(), 1u);
    auto out = testing::ChatFixture::parsed(outputs[0].outputJSON);
    EXPECT_EQ(out["status"], "error") << outputs[0].outputJSON;
    EXPECT_TRUE(text::startsWith(out.value("message", std::string()),
                                 "Tuba has no send to Bus 3. Tuba has no sends. The bus map could not be "
                                 "read on this pass. If the user asked for this routing, call again with "
                                 "create: true and a target_db"))
        << outputs[0].outputJSON;
    ASSERT_FALSE(used.empty());
    EXPECT_FALSE(used.back().succeeded);
}

}  // namespace
}  // namespace velmora
