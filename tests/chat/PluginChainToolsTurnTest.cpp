#include <memory>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/HookedHttpClient.hpp"

namespace velmora {
namespace {

using json::Json;
using Names = std::vector<std::string>;
using sim::StandInBackend;

// Kick is the selected track here and the tools are asked to work on the Bass, so they have to
// reach a track that is not selected.
sim::Scenario song() {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .selected()
                        .track("Bass")
                        .logicVersion("12.0.1")
                        .build();
    scenario.project.tracks[1].plugins = {"Compressor", "Velmora Plugin"};
    return scenario;
}

// Chat turns of the stand-in's scripted agent against the simulated mix, through the whole agent
// loop and dispatch.
struct ChainTurns : testing::ChatFixture {
    ChainTurns() : testing::ChatFixture(song()) {
        backend.acceptToken("good");
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
        orchestrator = std::make_unique<ChatOrchestrator>(
            ChatOrchestrator::Services{service, conversations, memories, inspector, world.notifications,
                                       defaults, world.clock, logger, hooks()},
            ChatOrchestrator::Providers{});
    }
    // The order of these members matters: hooked wraps http, the service is given hooked, and the
    // orchestrator comes after the objects it works with. Destruction runs the other way, so the
    // orchestrator goes first.
    StandInBackend backend;
    CurlHttpClient http;
    testing::HookedHttpClient hooked{http};
    BackendChatService service{backend.chatURL(), backend.audioURL(), hooked};
    MemoryDefaults defaults;
    std::unique_ptr<ChatOrchestrator> orchestrator;
    std::string thread = newThread();

    // One turn: the calls of one round, then the reply.
    void turn(const std::string& message, std::vector<StandInBackend::FunctionCall> calls) {
        backend.enqueueChatKind("agent", StandInBackend::functionCalls("r", std::move(calls)));
        // The second queued reply is a respond call, which ends the turn. Without it the agent
        // loop would have no answer waiting once the tool outputs were sent back.
        backend.enqueueChatKind(
            "agent", StandInBackend::functionCalls("r", {{"done", "respond", {{"prose", "Done."}}}}));
        ChatRequest r;
        r.message = message;
        // Both turns use one thread, so the yes in the second belongs to the conversation in which
        // the removal was refused.
        r.threadID = thread;
        orchestrator->handleChatStreaming(r, {[](const AgentEvent&) {}, [] {}});
        // The checks that follow read the simulation and the recorded requests, so the turn has to
        // be over before this method returns.
        orchestrator->waitForTurns();
    }
    // Every tool output the agent loop has sent back so far, by call id.
    std::map<std::string, Json> outputs() {
        // The requests of all turns are searched, and an output that is sent again simply replaces
        // its earlier entry. Call ids must therefore be unique within a test. Each output is JSON
        // held as text inside the request's JSON, so it is parsed a second time.
        std::map<std::string, Json> out;
        for (const auto& request : backend.requests(StandInBackend::kChatPath)) {
            const Json body = request.json();
            for (const auto& item : body["input"])
                if (item.value("type", "") == "function_call_output")
                    out[item["call_id"].get<std::string>()] = parsed(item["output"].get<std::string>());
        }
        return out;
    }
    Names bass() {
        Names names;
        for (const auto& name : world.logic.project().track(2)->plugins)
            if (!name.empty()) names.push_back(name);
        return names;
    }
};

TEST(PluginChainToolsTurn, TheScriptedAgentAddsReordersAndRemovesAChannelEq) {
    ChainTurns t;
    // The calls run in order, each on the chain the one before it left. The add gives Compressor,
    // Channel EQ, companion, and o1 brings Channel EQ to slot 0. Then o2 aims at the companion's
    // slot 2 and x1 comes without a yes from a later turn, so both are refused.
    t.turn("Put a Channel EQ on the bass, first in the chain",
           {{"d1", "get_track_details", {{"track_names", Json::array({"Bass"})}}},
            {"a1", "add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}}},
            {"o1", "reorder_plugin", {{"track_name", "Bass"}, {"from_index", 1}, {"to_index", 0}}},
            {"o2", "reorder_plugin", {{"track_name", "Bass"}, {"from_index", 0}, {"to_index", 2}}},
            {"x1",
             "remove_plugin",
             {{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}, {"user_confirmed", true}}}});

    // Read back from the simulated workstation after the turn.
    EXPECT_EQ(t.bass(), (Names{"Channel EQ", "Compressor", "Velmora Plugin"}));
    auto out = t.outputs();
    EXPECT_EQ(out["a1"]["status"], "ok") << out["a1"];
    EXPECT_EQ(out["a1"]["message"], "Added Channel EQ to Bass at slot 1.");
    EXPECT_EQ(out["o1"]["message"], "Moved plugin on Bass from slot 1 to slot 0.");
    EXPECT_EQ(out["o1"]["updatedPlugins"][0]["name"], "Channel EQ");
    EXPECT_EQ(out["o2"]["guard"], "velmora_last");
    EXPECT_EQ(out["x1"]["guard"], "remove_needs_yes") << "the yes has to come in a later turn";

    t.turn(
        "Yes, take the Channel EQ off again, and the Limiter too",
        {{"x2",
          "remove_plugin",
          {{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}, {"user_confirmed", true}}},
         {"x3",
          "remove_plugin",
          {{"track_name", "Bass"}, {"plugin_name", "Limiter"}, {"user_confirmed", true}}},
         {"x4", "remove_plugin", {{"track_name", "Bass"}, {"plugin_index", 1}, {"user_confirmed", true}}}});
    // Compressor is still there, which shows how x4 was read. Shifted by the removal of slot 0,
    // its index 1 would have become 0 and Compressor would have been removed.
    EXPECT_EQ(t.bass(), (Names{"Compressor", "Velmora Plugin"}));
    // The map is a copy taken after the first turn, so it has to be collected again to include x2
    // to x4.
    out = t.outputs();
    EXPECT_EQ(out["x2"]["status"], "ok");
    EXPECT_EQ(out["x2"]["message"], "Removed Channel EQ from Bass.");
    EXPECT_EQ(out["x3"]["status"], "error");
    EXPECT_EQ(out["x3"]["message"],
              "Plugin 'Limiter' not found on Bass. Available: [0] Compressor, [1] Velmora Plugin");
    // x3's answer listed the chain as it is now, so x4's index is taken as it stands, not shifted
    // by the removal before: slot 1 is the companion plug-in, which stays.
    EXPECT_EQ(out["x4"]["guard"], "velmora_stays");
}

}  // namespace
}  // namespace velmora
