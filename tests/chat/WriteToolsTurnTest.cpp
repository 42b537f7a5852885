#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/HookedHttpClient.hpp"

namespace velmora {
namespace {

using json::Json;
using sim::StandInBackend;

// Track ids count from 1 in building order: Kick 1, Bass 2, Vox 3, Gtr 4. The `tracks` vector
// counts from 0, so `tracks[1]` below is Bass, which the tests reach as `track(2)`.
sim::Scenario song() {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .selected()
                        .track("Bass")
                        .track("Vox")
                        .track("Gtr")
                        .build();
    scenario.project.addAuxForBus(4).name = "Verb";
    // The order here gives the slot numbers the test relies on: Channel EQ is slot 0 and
    // Compressor slot 1.
    scenario.project.tracks[1].plugins = {"Channel EQ", "Compressor"};
    scenario.project.tracks[1].sendBuses = {4};
    // The send starts 10 dB below the -10 the agent asks for, far outside the test's tolerance of
    // 1 dB, so an unchanged send cannot pass.
    scenario.project.tracks[1].sendDb[4] = -20;
    return scenario;
}

// One chat turn of the stand-in's scripted agent against the simulated mix, through the whole
// agent loop and dispatch.
struct MixTurn : testing::ChatFixture {
    // The scenario goes to the base fixture, which is built before the members below. The token
    // given to the backend and the one the provider returns must be the same.
    explicit MixTurn(sim::Scenario scenario = song()) : testing::ChatFixture(std::move(scenario)) {
        backend.acceptToken("good");
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
        // Built last, in the constructor body, once the service has its token provider.
        orchestrator = std::make_unique<ChatOrchestrator>(
            ChatOrchestrator::Services{service, conversations, memories, inspector, world.notifications,
                                       defaults, world.clock, logger, hooks()},
            ChatOrchestrator::Providers{});
    }
    // Declaration order matters: members are initialised from top to bottom, and the service takes
    // its URLs from the backend and sends through `hooked`, which wraps `http`. Destruction runs
    // the other way, so the orchestrator goes before the service it was given.
    StandInBackend backend;
    CurlHttpClient http;
    testing::HookedHttpClient hooked{http};
    BackendChatService service{backend.chatURL(), backend.audioURL(), hooked};
    MemoryDefaults defaults;
    std::unique_ptr<ChatOrchestrator> orchestrator;
    std::string thread = newThread();

    // Both callbacks do nothing, because the tests look at results and not at streamed events.
    // Waiting for the turn is what makes it sound to read the project and the requests straight
    // afterwards.
    void run(const std::string& message) {
        ChatRequest r;
        r.message = message;
        r.threadID = thread;
        orchestrator->handleChatStreaming(r, {[](const AgentEvent&) {}, [] {}});
        orchestrator->waitForTurns();
    }
    // The id must belong to a track in the scenario, as the lookup's result is dereferenced
    // directly.
    sim::SimTrack& track(int id) { return *world.logic.project().track(id); }
    // The outputs the agent loop sent back for the calls of the first round, by call id.
    std::map<std::string, Json> outputsOfRound(std::size_t request) {
        std::map<std::string, Json> out;
        auto requests = backend.requests(StandInBackend::kChatPath);
        // Requests count from 0: request 0 opens the turn and request 1 carries the outputs of the
        // first reply's calls. If the turn stopped early, the map comes back empty.
        if (request >= requests.size()) return out;
        const Json body = requests[request].json();
        // The input also holds items of other types, which are passed over. An output is a string
        // that itself contains JSON, hence the second parse.
        for (const auto& item : body["input"])
            if (item.value("type", "") == "function_call_output")
                out[item["call_id"].get<std::string>()] = parsed(item["output"].get<std::string>());
        return out;
    }
};

TEST(WriteToolsTurn, TheScriptedAgentsWritesLandOnTheSimulatedMix) {
    MixTurn t;
    // Seven calls in one reply. w6 names a plugin that Bass does not have, and w8 follows it, so
    // the test also shows that one failed call does not keep the others from landing.
    t.backend.enqueueChatKind(
        "agent",
        StandInBackend::functionCalls(
            "r1",
            {{"w1", "set_send_level", {{"track_name", "Bass"}, {"bus_label", "Bus 4"}, {"target_db", -10}}},
             {"w2", "set_track_output", {{"tracks", Json::array({"Vox"})}, {"output", "Bus 4"}}},
             {"w3",
              "set_plugin_bypass",
              {{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}, {"bypassed", true}}},
             {"w4", "rename_track", {{"current_name", "Gtr"}, {"new_name", "Guitar"}}},
             {"w5", "ensure_bus_track", {{"source_track", "Bass"}, {"bus_label", "Bus 4"}}},
             {"w6", "set_plugin_bypass", {{"track_name", "Bass"}, {"plugin_name", "Limiter"}}},
             {"w8",
              "set_plugin_sidechain",
              {{"track_name", "Bass"}, {"plugin_name", "Compressor"}, {"source", "Kick"}}}}));
    // Asking for this second reply is what sends the first round's outputs back. Its `respond`
    // call closes the turn.
    t.backend.enqueueChatKind("agent",
                              StandInBackend::functionCalls("r2", {{"w7", "respond", {{"prose", "Done."}}}}));
    t.run("Send the bass to the verb, put the vox through it too, bypass the bass EQ and call Gtr Guitar");

    // Read back from the simulated workstation after the turn.
    EXPECT_NEAR(t.track(2).sendDb[4], -10, 1.0);
    EXPECT_EQ(t.track(3).output, "Bus 4");
    // The arguments are track id and plugin slot: Bass is 2 and Channel EQ is slot 0.
    EXPECT_TRUE(t.world.logic.pluginWindows().bypassed(2, 0));
    EXPECT_EQ(t.track(4).name, "Guitar");
    EXPECT_TRUE(t.world.logic.project().auxOfBus(4)->inArrange);

    auto outputs = t.outputsOfRound(1);
    // w7 belongs to the second reply and is not counted. The assertion stops the test here on a
    // wrong count, because `operator[]` below would quietly add a null entry for a missing id.
    ASSERT_EQ(outputs.size(), 7u);
    EXPECT_EQ(t.world.logic.pluginWindows().sideChain(2, 1), "Kick");
    EXPECT_EQ(outputs["w8"]["message"], "Compressor on Bass: Side Chain: Internal \u2192 Kick");
    EXPECT_EQ(outputs["w1"]["status"], "ok");
    EXPECT_NEAR(outputs["w1"]["afterDb"].get<double>(), -10, 1.0);
    EXPECT_EQ(outputs["w2"]["status"], "ok");
    // Only this part of the message is pinned. It names the output Vox had before the write, which
    // is what a later undo needs.
    EXPECT_NE(outputs["w2"]["message"].get<std::string>().find(
                  "UNDO: set_track_output tracks [\"Vox\"] output \"Stereo Output\""),
              std::string::npos);
    EXPECT_EQ(outputs["w3"]["message"], "Bass: Channel EQ: enabled \u2192 bypassed");
    EXPECT_EQ(outputs["w4"]["new_name"], "Guitar");
    EXPECT_EQ(outputs["w5"]["arrange_track_name"], "Verb");
    EXPECT_EQ(outputs["w6"]["status"], "error");
    // The error lists the plugins that are there with their slots, in the order `song()` set them.
    EXPECT_EQ(outputs["w6"]["message"],
              "Bass: FAILED: Plugin 'Limiter' not found on Bass. Available: [0] Channel EQ, [1] Compressor");
}

// Two folders share a name: the user's is open, the agent opens the other by its number. At the turn's
// end the name alone cannot tell which folder the agent opened, so both stay as they are.
TEST(WriteToolsTurn, AFolderNameTwoFoldersShareIsLeftOpenAtTheTurnsEnd) {
    // Folders and their contents share one numbering: Drums 1, Kick 2, Snare 3, Drums 4, Perc 5,
    // Keys 6, Piano 7, Bass 8. The last argument says whether the folder starts open, so only
    // folder 1 does.
    MixTurn t(sim::ScenarioBuilder()
                  .project("Song")
                  .folder(
                      "Drums", [](sim::ScenarioBuilder& f) { f.track("Kick").track("Snare"); }, true)
                  .folder(
                      "Drums", [](sim::ScenarioBuilder& f) { f.track("Perc"); }, false)
                  .folder(
                      "Keys", [](sim::ScenarioBuilder& f) { f.track("Piano"); }, false)
                  .track("Bass")
                  .selected()
                  .build());
    // "#4" picks the second Drums by number, where the name would fit two folders. Keys is unique
    // and is opened by name.
    t.backend.enqueueChatKind(
        "agent", StandInBackend::functionCalls("r1", {{"f1", "expand_folder", {{"folder_name", "#4"}}},
                                                      {"f2", "expand_folder", {{"folder_name", "Keys"}}}}));
    t.backend.enqueueChatKind("agent",
                              StandInBackend::functionCalls("r2", {{"f3", "respond", {{"prose", "Done."}}}}));
    t.run("balance the drums against the keys");

    auto outputs = t.outputsOfRound(1);
    EXPECT_EQ(outputs["f1"]["message"], "Expanded folder 'Drums'.");
    EXPECT_EQ(outputs["f2"]["message"], "Expanded folder 'Keys'.");
    // Folders 4 and 6 both started closed and were both opened by the agent. Finding 4 open and 6
    // closed therefore shows that the clean-up ran and passed over the shared name.
    EXPECT_TRUE(t.track(1).open) << "the user's Drums folder stays open";
    EXPECT_TRUE(t.track(4).open) << "the name does not say which Drums the agent opened";
    EXPECT_FALSE(t.track(6).open) << "a folder with a name of its own is closed again";
}

}  // namespace
}  // namespace velmora
