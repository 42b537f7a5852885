#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "adapters/MemoryDefaults.hpp"
#include "base/Text.hpp"
#include "chat/ChatOrchestrator.hpp"
#include "kernel/DisplayValue.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/demo/DemoAgent.hpp"
#include "sim/demo/DemoSong.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/HookedHttpClient.hpp"

namespace velmora {
namespace {

using json::Json;
using sim::StandInBackend;
using Names = std::vector<std::string>;

// Chat turns of the demo agent on the stand-in backend against the demo song on the complete
// simulated Logic, through the whole agent loop and dispatch, on the virtual clock.
struct DemoTurns : testing::ChatFixture {
    DemoTurns() : testing::ChatFixture(sim::DemoSong::scenario()) {
        backend.acceptToken("good");
        sim::ScriptedReply rounds;
        rounds.fromRequest = [this](const sim::RecordedRequest& r) { return agent.reply(r); };
        backend.setDefaultReply(StandInBackend::kChatPath, rounds);
        BackendChatService::Providers p;
        p.authTokenProvider = [] { return std::optional<std::string>("good"); };
        service.setProviders(p);
        orchestrator = std::make_unique<ChatOrchestrator>(
            ChatOrchestrator::Services{service, conversations, memories, inspector, world.notifications,
                                       defaults, world.clock, logger, hooks()},
            ChatOrchestrator::Providers{});
        LearnedRanges::reset(dir.path() / LearnedRanges::kFileName);
        maps.reload();
        orchestrator->toolExecutor().readTools.pluginInspector = &plugins;
    }
    ~DemoTurns() {
        orchestrator.reset();
        LearnedRanges::reset();
    }

    sim::DemoAgent agent;
    StandInBackend backend;
    CurlHttpClient http;
    testing::HookedHttpClient hooked{http};
    BackendChatService service{backend.chatURL(), backend.audioURL(), hooked};
    MemoryDefaults defaults;
    PluginMapStore maps;
    PluginInspector plugins{inspector, maps};
    std::unique_ptr<ChatOrchestrator> orchestrator;
    std::string thread = newThread();

    // One turn; returns the assistant's final message.
    std::string say(const std::string& message, const std::optional<std::string>& readings = std::nullopt) {
        ChatRequest r;
        r.message = message;
        r.analysisSnapshot = readings;
        r.threadID = thread;
        std::string final;
        orchestrator->handleChatStreaming(
            r, {[&](const AgentEvent& e) {
                    if (auto* f = std::get_if<AgentEvent::FinalResponse>(&e.value)) {
                        final = f->response.assistantMessage;
                        toolsUsed = f->response.toolsUsed;
                    }
                },
                [] {}});
        orchestrator->waitForTurns();
        return final;
    }
    std::vector<ToolExecution> toolsUsed;  // the records of the last turn
    // Logic quits just after the first value written once the agent asked for a `tool` call.
    std::atomic<bool> quitArmed{false};
    void quitLogicDuring(const std::string& tool) {
        sim::ScriptedReply rounds;
        rounds.fromRequest = [this, tool](const sim::RecordedRequest& r) {
            auto reply = agent.reply(r);
            if (text::contains(reply.body, "\"" + tool + "\"")) quitArmed = true;
            return reply;
        };
        backend.setDefaultReply(StandInBackend::kChatPath, rounds);
        world.ax.addFault(
            [this](const sim::SimNode&, const std::string& attribute) -> std::optional<AXError> {
                if (attribute == "AXValue" && quitArmed.exchange(false))
                    world.clock.scheduleAfter(std::chrono::milliseconds(1), [this] { world.logic.quit(); });
                return std::nullopt;
            });
    }
    // The last listen output the backend received: the one whose summary reports a capture.
    Json listenOutput() {
        Json output;
        for (const auto& request : backend.requests(StandInBackend::kChatPath)) {
            const Json body = request.json();
            if (!body.is_object() || !body.contains("input") || !body["input"].is_array()) continue;
            for (const auto& item : body["input"]) {
                if (!item.is_object() || item.value("type", "") != "function_call_output") continue;
                auto parsed = json::parse(item.value("output", ""));
                if (parsed && parsed->is_object() &&
                    text::contains(parsed->value("summary", ""), "Audio captured"))
                    output = *parsed;
            }
        }
        return output;
    }
    sim::SimTrack& track(const std::string& name) {
        for (auto& t : world.logic.project().tracks)
            if (t.name == name) return t;
        throw std::runtime_error("no track " + name);
    }
    Names chain(const std::string& name) {
        Names names;
        for (const auto& p : track(name).plugins)
            if (!p.empty()) names.push_back(p);
        return names;
    }
    std::size_t slotOf(const std::string& trackName, const std::string& plugin) {
        auto& plugins = track(trackName).plugins;
        return static_cast<std::size_t>(std::find(plugins.begin(), plugins.end(), plugin) - plugins.begin());
    }
    double compressorThreshold(const std::string& trackName) {
        auto& params = world.logic.pluginWindows().parameters();
        const auto& type = params.type("Compressor");
        const int raw = params.raw(track(trackName).id, slotOf(trackName, "Compressor"), "Compressor", 0);
        return sim::SimPluginParameters::displayValue(type.parameters[0], raw);
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text::contains(text, part);
}

TEST(DemoAgentTurn, FaderPanMuteAndSendChangesLandAndAreReportedFromTheToolOutputs) {
    DemoTurns t;
    auto reply = t.say("Set the bass to -6 dB");
    EXPECT_NEAR(t.track("Bass").volumeDb, -6, 0.3);
    // From what to what, as the fader read back after the write: a level that shows -6 dB within the
    // display's tolerance.
    const std::string bass = "Bass volume: +0.0 dB \u2192 ";
    const auto at = reply.find(bass);
    ASSERT_NE(at, std::string::npos) << reply;
    const auto reported = DisplayValue::parse(reply.substr(at + bass.size(), 8));
    ASSERT_TRUE(reported) << reply;
    EXPECT_TRUE(reported->matches(DisplayValue{-6, "dB"})) << reply;

    const double keysBefore = t.track("Keys").volumeDb;
    reply = t.say("turn the keys up 3 dB");
    EXPECT_NEAR(t.track("Keys").volumeDb, keysBefore + 3, 0.3);
    EXPECT_TRUE(contains(reply, "Keys")) << reply;

    reply = t.say("pan the keys left 30");
    EXPECT_EQ(t.track("Keys").pan, -30);
    EXPECT_TRUE(contains(reply, "Keys")) << reply;
    // A decimal, with the comma German writes, is read whole.
    reply = t.say("pan the keys 12,5 right");
    EXPECT_EQ(t.track("Keys").pan, 12);
    EXPECT_TRUE(contains(reply, "Keys panned 12 right.")) << reply;
    EXPECT_FALSE(contains(reply, "raw")) << reply;

    reply = t.say("mute the snare");
    EXPECT_TRUE(t.track("Snare").muted);
    EXPECT_TRUE(contains(reply, "Snare")) << reply;
    t.say("unmute the snare");
    EXPECT_FALSE(t.track("Snare").muted);
    t.say("solo the lead vox");
    EXPECT_TRUE(t.track("Lead Vox").soloed);

    reply = t.say("send the keys to the vocal verb at -15 dB");
    EXPECT_NEAR(t.world.logic.mixer().sendLevelDb(t.track("Keys").id, sim::DemoSong::kReverbBus), -15, 1.0)
        << reply;
    EXPECT_TRUE(contains(reply, "Keys")) << reply;
}

TEST(DemoAgentTurn, PluginChangesLandOnTheChainAndPutItBackUndoesTheLastOne) {
    DemoTurns t;
    // The song's compressor sits at -20 dB: the request moves it away from there.
    auto reply = t.say("set the compressor threshold on the lead vox to -24 dB");
    EXPECT_NEAR(t.compressorThreshold("Lead Vox"), -24, 0.5);
    EXPECT_TRUE(contains(reply, "Threshold: -20.0 dB \u2192 -24.0 dB")) << reply;

    reply = t.say("bypass the compressor on the lead vox");
    EXPECT_TRUE(
        t.world.logic.pluginWindows().bypassed(t.track("Lead Vox").id, t.slotOf("Lead Vox", "Compressor")));
    EXPECT_TRUE(contains(reply, "bypassed")) << reply;

    reply = t.say("add a limiter to the bass");
    EXPECT_EQ(t.chain("Bass"), (Names{"Channel EQ", "Compressor", "Limiter", "Velmora Plugin"}));
    EXPECT_TRUE(contains(reply, "Added Limiter to Bass")) << reply;
    EXPECT_FALSE(contains(reply, "UNDO")) << "the undo line is the agent's, not the user's: " << reply;

    // Undoing an addition is a removal, which Velmora does only on the user's yes.
    reply = t.say("put it back");
    EXPECT_TRUE(contains(reply, "removing Limiter from Bass")) << reply;
    reply = t.say("yes");
    EXPECT_EQ(t.chain("Bass"), (Names{"Channel EQ", "Compressor", "Velmora Plugin"})) << reply;
    EXPECT_TRUE(contains(reply, "Removed Limiter from Bass")) << reply;

    reply = t.say("mute the kick");
    ASSERT_TRUE(t.track("Kick").muted) << reply;
    reply = t.say("put it back");
    EXPECT_FALSE(t.track("Kick").muted) << reply;

    reply = t.say("move the compressor on the lead vox before the eq");
    EXPECT_EQ(t.chain("Lead Vox"), (Names{"Compressor", "Channel EQ", "DeEsser 2", "Velmora Plugin"}));
    EXPECT_TRUE(contains(reply, "Moved")) << reply;

    reply = t.say("remove the de-esser from the lead vox");
    EXPECT_EQ(t.chain("Lead Vox").size(), 4u) << "a removal waits for the user's yes";
    EXPECT_TRUE(contains(reply, "DeEsser 2")) << reply;
    reply = t.say("yes");
    EXPECT_EQ(t.chain("Lead Vox"), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));
    EXPECT_TRUE(contains(reply, "Removed DeEsser 2 from Lead Vox")) << reply;
}

// Every change whose reply offers "put it back" comes back when the user says so: the agent reads
// the way back from the record of the change the thread keeps.
TEST(DemoAgentTurn, EveryChangeThatOffersToBePutBackIsPutBack) {
    struct Case {
        std::string ask;
        std::function<double(DemoTurns&)> read;  // the setting the change moves
    };
    auto eqGain = [](const std::string& trackName, const std::string& band) {
        return [trackName, band](DemoTurns& t) {
            auto& params = t.world.logic.pluginWindows().parameters();
            const auto& type = params.type("Channel EQ");
            for (std::size_t i = 0; i < type.parameters.size(); ++i)
                if (type.parameters[i].name == band)
                    return sim::SimPluginParameters::displayValue(
                        type.parameters[i], params.raw(t.track(trackName).id,
                                                       t.slotOf(trackName, "Channel EQ"), "Channel EQ", i));
            return std::nan("");
        };
    };
    const std::vector<Case> cases{
        {"set the compressor threshold on the lead vox to -24 dB",
         [](DemoTurns& t) { return t.compressorThreshold("Lead Vox"); }},
        {"set the eq band 1 gain on the keys to -4 dB", eqGain("Keys", "Band 1 Gain")},
        {"send the keys to the vocal verb at -15 dB",
         [](DemoTurns& t) {
             // What the bus hears of the keys: nothing without a send, and nothing from a send
             // at -60 dB or below (off).
             const auto& buses = t.track("Keys").sendBuses;
             if (std::find(buses.begin(), buses.end(), sim::DemoSong::kReverbBus) == buses.end())
                 return -60.0;
             const double db =
                 t.world.logic.mixer().sendLevelDb(t.track("Keys").id, sim::DemoSong::kReverbBus);
             return std::max(db, -60.0);
         }},
        {"pan the keys left 30", [](DemoTurns& t) { return double(t.track("Keys").pan); }},
        {"set the bass to -6 dB", [](DemoTurns& t) { return t.track("Bass").volumeDb; }},
        {"mute the snare", [](DemoTurns& t) { return double(t.track("Snare").muted); }},
        {"solo the lead vox", [](DemoTurns& t) { return double(t.track("Lead Vox").soloed); }},
        {"bypass the compressor on the lead vox",
         [](DemoTurns& t) {
             return double(t.world.logic.pluginWindows().bypassed(t.track("Lead Vox").id,
                                                                  t.slotOf("Lead Vox", "Compressor")));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask);
        DemoTurns t;
        const double before = c.read(t);
        auto reply = t.say(c.ask);
        ASSERT_GT(std::fabs(c.read(t) - before), 0.4) << reply;
        ASSERT_TRUE(contains(reply, "put it back")) << reply;
        reply = t.say("put it back");
        EXPECT_TRUE(contains(reply, "Put back")) << reply;
        EXPECT_NEAR(c.read(t), before, 0.5) << reply;
    }

    // A plan's moves are put back as well, the newest first.
    DemoTurns t;
    auto band3 = eqGain("Lead Vox", "Band 3 Gain");
    const double before = band3(t);
    t.say("make my vocal brighter");
    auto reply = t.say("Do it");
    ASSERT_NEAR(band3(t), before + 3, 0.5) << reply;
    reply = t.say("put it back");  // the compressor's move
    EXPECT_TRUE(contains(reply, "again")) << "one more is left to put back: " << reply;
    reply = t.say("put it back");
    EXPECT_NEAR(band3(t), before, 0.5) << reply;
}

// A plug-in's values are known only to the chat that read them: after the user has talked in another
// chat (or the application has started again), putting a plug-in change back reads the plug-in first.
TEST(DemoAgentTurn, APlugInChangeIsPutBackAfterTheUserTalkedInAnotherChat) {
    DemoTurns t;
    const double before = t.compressorThreshold("Lead Vox");
    auto reply = t.say("set the compressor threshold on the lead vox to -24 dB");
    ASSERT_NEAR(t.compressorThreshold("Lead Vox"), -24, 0.5) << reply;
    const std::string first = t.thread;
    t.thread = t.newThread();
    reply = t.say("set the compressor threshold on the bass to -30 dB");
    ASSERT_NEAR(t.compressorThreshold("Bass"), -30, 0.5) << reply;
    t.thread = first;
    reply = t.say("put it back");
    EXPECT_TRUE(contains(reply, "Put back")) << reply;
    EXPECT_NEAR(t.compressorThreshold("Lead Vox"), before, 0.5) << reply;
    EXPECT_NEAR(t.compressorThreshold("Bass"), -30, 0.5) << "only this chat's change goes back";
}

// The song page's suggested asks each get a read of the tracks, a listen (but for the brighter
// vocal, planned from its chain) and a plan with quick replies; the yes carries out every move of the
// plan and the reply carries the plan as it landed.
TEST(DemoAgentTurn, TheSuggestedAsksListenAnalyseAndProposeAPlanThatLandsOnTheYes) {
    for (const char* ask :
         {"Help my vocal sit better", "Why does this sound muddy?",
          "My drums sound flat. Can you tell me why?", "Make my vocal brighter and more upfront"}) {
        SCOPED_TRACE(ask);
        DemoTurns t;
        auto reply = t.say(ask);
        Names tools;
        for (const auto& used : t.toolsUsed) tools.push_back(used.tool);
        // The ear's words come with the whole demo (the window's test); here the listen is made.
        // "Brighter" is planned from the chain; the others are about how the song sounds.
        const bool listens = !contains(ask, "brighter");
        EXPECT_EQ(std::find(tools.begin(), tools.end(), "listen_to_playback") != tools.end(), listens)
            << reply;
        EXPECT_NE(std::find(tools.begin(), tools.end(), "get_track_details"), tools.end()) << reply;
        auto entries = t.conversations.conversationState(t.thread).entries;
        ASSERT_FALSE(entries.empty());
        const auto proposed = entries.back();
        ASSERT_TRUE(proposed.plan.has_value()) << reply;
        EXPECT_EQ(proposed.plan->state, "proposed");
        ASSERT_GE(proposed.plan->moves.size(), 2u);
        ASSERT_TRUE(proposed.options.has_value());
        EXPECT_EQ(proposed.options->front().label, "Do it");
        // Each move's words name the value it writes, not a change from wherever the control stands.
        for (const auto& move : proposed.plan->moves)
            for (const auto& write : move.writes.value_or(std::vector<TreatmentPlan::Write>{}))
                EXPECT_TRUE(contains(move.change, write.value)) << move.change << " writes " << write.value;
        // A move that writes a value says so as "Set … to …".
        for (const auto& move : proposed.plan->moves) {
            if (!move.writes || move.writes->empty()) continue;
            EXPECT_TRUE(move.change.rfind("Set ", 0) == 0 && contains(move.change, " to ")) << move.change;
        }

        reply = t.say("Do it");
        EXPECT_TRUE(contains(reply, "put it back")) << reply;
        entries = t.conversations.conversationState(t.thread).entries;
        const auto& landed = entries.back();
        ASSERT_TRUE(landed.plan.has_value()) << reply;
        EXPECT_EQ(landed.plan->state, "landed");
        EXPECT_EQ(landed.plan->title, proposed.plan->title);
        ASSERT_EQ(landed.plan->moves.size(), proposed.plan->moves.size());
        // Every move the plan offered is carried out, and the card shows each one done.
        for (std::size_t i = 0; i < landed.plan->moves.size(); ++i) {
            EXPECT_EQ(landed.plan->moves[i].change, proposed.plan->moves[i].change);
            EXPECT_EQ(landed.plan->moves[i].why, proposed.plan->moves[i].why);
            EXPECT_EQ(landed.plan->moves[i].status, "done") << landed.plan->moves[i].change;
        }
        std::size_t writes = 0;
        for (const auto& used : t.toolsUsed) writes += used.tool == "set_plugin_parameters" && used.succeeded;
        EXPECT_GE(writes, 1u) << reply;
        // The proposal keeps the plan it was stored with.
        for (const auto& e : entries) {
            if (e.plan && e.plan->title == proposed.plan->title && e.plan->state == "proposed") {
                EXPECT_EQ(e.plan->moves.size(), proposed.plan->moves.size());
            }
        }
    }
}

// An amount in words is read as typed; one the demo cannot read is asked about; a cut at a frequency
// on the bass's EQ goes to the band there, never to the fader, and asks which band when none sits
// there, offering a step it can take.
TEST(DemoAgentTurn, AmountsInWordsAreReadAndACutAtAFrequencyMovesTheEqBand) {
    DemoTurns t;
    auto reply = t.say("set the keys volume to minus five dB for me, thanks");
    EXPECT_NEAR(t.track("Keys").volumeDb, -5, 0.3) << reply;
    const double keys = t.track("Keys").volumeDb;
    reply = t.say("set the keys volume to loud");
    EXPECT_TRUE(contains(reply, "How much should it move?")) << reply;
    EXPECT_EQ(t.track("Keys").volumeDb, keys);

    auto& params = t.world.logic.pluginWindows().parameters();
    const auto id = t.track("Bass").id;
    const auto slot = t.slotOf("Bass", "Channel EQ");
    const auto& type = params.type("Channel EQ");
    auto shown = [&](const std::string& name) {
        for (std::size_t i = 0; i < type.parameters.size(); ++i)
            if (type.parameters[i].name == name)
                return sim::SimPluginParameters::displayValue(type.parameters[i],
                                                              params.raw(id, slot, "Channel EQ", i));
        ADD_FAILURE() << "no " << name;
        return 0.0;
    };
    const double fader = t.track("Bass").volumeDb;
    const double gain = shown("Band 1 Gain");
    reply = t.say("cut 3 dB at 300 Hz on the bass eq");
    EXPECT_TRUE(contains(reply, "Which band of the Channel EQ on Bass should move?")) << reply;
    EXPECT_TRUE(contains(reply, "set the channel eq band 1 frequency on the bass to 300 Hz")) << reply;
    EXPECT_EQ(shown("Band 1 Gain"), gain);

    reply = t.say("set the channel eq band 1 frequency on the bass to 300 Hz");
    EXPECT_NEAR(shown("Band 1 Frequency"), 300, 15) << reply;
    reply = t.say("cut 3 dB at 300 Hz on the bass eq");
    EXPECT_NEAR(shown("Band 1 Gain"), gain - 3, 0.3) << reply;
    EXPECT_EQ(t.track("Bass").volumeDb, fader);
}

// A level asked above the fader's top stops there, and the reply says so in the user's words, not in
// the words the tool keeps for the model.
TEST(DemoAgentTurn, ALevelAboveTheFadersTopIsReportedInTheUsersWords) {
    DemoTurns t;
    const auto reply = t.say("set the keys to +15.2 dB");
    EXPECT_NEAR(t.track("Keys").volumeDb, 6, 0.3) << reply;
    // Where it stopped is the level the fader read back, not the top it was sent.
    const std::string lead = "Keys volume: +0.0 dB \u2192 ";
    const auto at = reply.find(lead);
    ASSERT_NE(at, std::string::npos) << reply;
    const auto end = reply.find(".\n", at);
    ASSERT_NE(end, std::string::npos) << reply;
    const std::string readBack = reply.substr(at + lead.size(), end - at - lead.size());
    EXPECT_TRUE(contains(reply, "Keys: it stopped at the fader's top, " + readBack + ".")) << reply;
    for (const char* modelWords : {"clamped", "fader max", "add_plugin", "for more boost"})
        EXPECT_FALSE(contains(reply, modelWords)) << reply;
}

// The plan's other quick replies: "Listen first" listens to the tracks the plan acts on and offers the
// plan again; "Not now" (and the card's No) leaves everything as it is.
TEST(DemoAgentTurn, ListenFirstHearsThePlansTracksAndNotNowLeavesTheMixAlone) {
    DemoTurns t;
    t.say("Help my vocal sit better");
    auto entries = t.conversations.conversationState(t.thread).entries;
    ASSERT_TRUE(entries.back().plan.has_value());
    const auto proposed = *entries.back().plan;
    std::set<std::string> planTracks;
    for (const auto& move : proposed.moves)
        if (move.track) planTracks.insert(*move.track);
    ASSERT_EQ(planTracks, (std::set<std::string>{"Lead Vox", "Keys"}));

    auto reply = t.say("Listen first");
    auto listen = std::find_if(t.toolsUsed.begin(), t.toolsUsed.end(),
                               [](const ToolExecution& e) { return e.tool == "listen_to_playback"; });
    ASSERT_NE(listen, t.toolsUsed.end()) << reply;
    const Json listened = t.listenOutput();
    for (const auto& track : planTracks)
        EXPECT_TRUE(contains(listened.value("summary", ""), track)) << listened;
    EXPECT_FALSE(contains(listened.value("summary", ""), "Stereo Out")) << listened;
    entries = t.conversations.conversationState(t.thread).entries;
    const auto& offered = entries.back();
    ASSERT_TRUE(offered.plan.has_value()) << reply;
    EXPECT_EQ(offered.plan->state, "proposed");
    EXPECT_EQ(offered.plan->title, proposed.title);
    ASSERT_EQ(offered.plan->moves.size(), proposed.moves.size());
    for (std::size_t i = 0; i < proposed.moves.size(); ++i)
        EXPECT_EQ(offered.plan->moves[i].change, proposed.moves[i].change);
    ASSERT_TRUE(offered.options.has_value());
    EXPECT_EQ(offered.options->front().label, "Do it");

    const double threshold = t.compressorThreshold("Lead Vox");
    for (const char* answer : {"Not now", "No"}) {
        reply = t.say(answer);
        EXPECT_FALSE(contains(reply, "didn't follow")) << reply;
        EXPECT_TRUE(contains(reply, "left everything as it is")) << reply;
        for (const auto& used : t.toolsUsed) EXPECT_FALSE(text::startsWith(used.tool, "set_")) << used.tool;
    }
    EXPECT_NEAR(t.compressorThreshold("Lead Vox"), threshold, 0.1);
    // Answered with a no, the plan's card offers its yes no more.
    reply = t.say("Do it");
    EXPECT_NEAR(t.compressorThreshold("Lead Vox"), threshold, 0.1) << reply;
    EXPECT_TRUE(contains(reply, "nothing waiting")) << reply;
}

// "Put it back" said again and again undoes the changes one at a time, newest first, while any
// remain; a removal says only that it cannot be undone.
TEST(DemoAgentTurn, PutItBackUndoesTheChangesOneByOneNewestFirst) {
    DemoTurns t;
    const double bass = t.track("Bass").volumeDb;
    const int pan = t.track("Keys").pan;
    t.say("set the bass to -6 dB");
    t.say("mute the kick");
    t.say("pan the keys left 30");
    ASSERT_TRUE(t.track("Kick").muted);

    auto reply = t.say("put it back");
    EXPECT_EQ(t.track("Keys").pan, pan) << reply;
    EXPECT_TRUE(t.track("Kick").muted);
    EXPECT_TRUE(contains(reply, "again")) << reply;
    reply = t.say("put it back");
    EXPECT_FALSE(t.track("Kick").muted) << reply;
    EXPECT_NEAR(t.track("Bass").volumeDb, -6, 0.3);
    reply = t.say("put it back");
    EXPECT_NEAR(t.track("Bass").volumeDb, bass, 0.3) << reply;
    EXPECT_FALSE(contains(reply, "again")) << "nothing is left after this one: " << reply;
    reply = t.say("put it back");
    EXPECT_TRUE(contains(reply, "no change of mine to put back")) << reply;

    // A removal cannot be undone, and its reply does not offer it.
    t.say("remove the de-esser from the lead vox");
    reply = t.say("yes");
    ASSERT_TRUE(contains(reply, "Removed DeEsser 2 from Lead Vox")) << reply;
    EXPECT_FALSE(contains(reply, "put it back")) << reply;
    reply = t.say("put it back");
    EXPECT_TRUE(contains(reply, "can't be undone")) << reply;
    EXPECT_FALSE(contains(reply, "Put back")) << reply;
}

// A control is put back only while it still shows what the change set: after the user (or an
// earlier run) moved it since, the agent says so and leaves it.
TEST(DemoAgentTurn, AControlMovedSinceTheChangeIsNotWrittenOver) {
    DemoTurns t;
    auto reply = t.say("set the compressor threshold on the lead vox to -18 dB");
    ASSERT_NEAR(t.compressorThreshold("Lead Vox"), -18, 0.5) << reply;
    // The user turns it to -20 dB by hand.
    auto& params = t.world.logic.pluginWindows().parameters();
    const auto slot = t.slotOf("Lead Vox", "Compressor");
    params.setRaw(t.track("Lead Vox").id, slot, "Compressor", 0, 400);  // -20 dB
    ASSERT_NEAR(t.compressorThreshold("Lead Vox"), -20, 0.1);
    reply = t.say("put it back");
    EXPECT_NEAR(t.compressorThreshold("Lead Vox"), -20, 0.1) << reply;
    EXPECT_TRUE(contains(reply, "now reads")) << reply;
    EXPECT_FALSE(contains(reply, "Put back.")) << reply;
}

// A restarted application finds the simulated song at its defaults while the chat still holds the
// change: a fader or pan knob that no longer shows what the change left is not written over.
TEST(DemoAgentTurn, AFaderOrPanBackAtItsDefaultIsNotWrittenOverByPutItBack) {
    struct Case {
        const char* ask;
        const char* track;
        std::function<void(sim::SimTrack&)> restartDefault;
        std::function<double(sim::SimTrack&)> value;
        double changed, initial;
        const char* says;
    } cases[] = {
        {"set the bass to -6 dB", "Bass", [](sim::SimTrack& t) { t.volumeDb = 0; },
         [](sim::SimTrack& t) { return t.volumeDb; }, -6, 0, "Bass volume now reads"},
        {"pan the keys left 30", "Keys", [](sim::SimTrack& t) { t.pan = 0; },
         [](sim::SimTrack& t) { return double(t.pan); }, -30, 0, "Keys pan now reads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ask);
        DemoTurns t;
        auto reply = t.say(c.ask);
        ASSERT_NEAR(c.value(t.track(c.track)), c.changed, 0.3) << reply;
        // The song as a restart brings it back: at its defaults.
        c.restartDefault(t.track(c.track));
        t.world.logic.refresh();
        reply = t.say("put it back");
        EXPECT_NEAR(c.value(t.track(c.track)), c.initial, 0.1) << reply;
        EXPECT_TRUE(contains(reply, c.says)) << reply;
        EXPECT_FALSE(contains(reply, "Put back.")) << reply;
        for (const auto& used : t.toolsUsed)
            EXPECT_TRUE(used.tool.rfind("set_", 0) != 0) << used.tool << " was called: " << reply;
    }
}

// Each call of the thread has an id of its own, turn after turn.
TEST(DemoAgentTurn, ToolCallIdsAreUniqueInTheThread) {
    DemoTurns t;
    t.say("list the tracks");
    t.say("mute the snare");
    t.say("unmute the snare");
    std::set<std::string> ids;
    std::size_t calls = 0;
    for (const auto& e : t.conversations.conversationState(t.thread).entries)
        if (e.role == ConversationRole::toolCall && e.toolCallID) {
            ++calls;
            ids.insert(*e.toolCallID);
        }
    EXPECT_GE(calls, 5u);
    EXPECT_EQ(ids.size(), calls);
    // A second agent (the application started again) makes other ids for the same thread.
    sim::DemoAgent second;
    sim::RecordedRequest request;
    request.body =
        R"({"input":[{"role":"user","content":[{"type":"input_text","text":"list the tracks"}]}]})";
    const std::string body = second.reply(request).body;
    for (const auto& id : ids) EXPECT_FALSE(contains(body, "\"" + id + "\"")) << id;
}

TEST(DemoAgentTurn, ErrorsOtherLanguagesAndUnknownRequestsGetAnAnswerOfTheirOwn) {
    DemoTurns t;
    auto reply = t.say("bypass the limiter on the bass");
    EXPECT_TRUE(contains(reply, "didn't go through")) << reply;
    EXPECT_TRUE(contains(reply, "Limiter")) << reply;

    reply = t.say("Sube el bajo, por favor");
    EXPECT_TRUE(contains(reply, "speaks English")) << reply;

    reply = t.say("Write me a song about trains");
    EXPECT_TRUE(contains(reply, "list the tracks")) << reply;

    reply = t.say("list the tracks");
    for (const char* name : {"Kick", "Bass", "Lead Vox", "Vocal Verb"})
        EXPECT_TRUE(contains(reply, name)) << reply;
}

// Everything the simulated Mixer holds that a request could change: each track's fader, pan, mute, solo,
// sends and chain, and every control of every plug-in on it.
std::string mixerState(DemoTurns& t) {
    std::string state;
    auto& params = t.world.logic.pluginWindows().parameters();
    for (const auto& track : t.world.logic.project().tracks) {
        state += track.name + " " + std::to_string(track.volumeDb) + " " + std::to_string(track.pan) + " " +
                 std::to_string(track.muted) + std::to_string(track.soloed);
        for (int bus : track.sendBuses)
            state += " send" + std::to_string(bus) + "=" +
                     std::to_string(t.world.logic.mixer().sendLevelDb(track.id, bus));
        for (std::size_t slot = 0; slot < track.plugins.size(); ++slot) {
            if (track.plugins[slot].empty()) continue;
            state += " [" + track.plugins[slot];
            for (int raw : params.raws(track.id, slot, track.plugins[slot]))
                state += " " + std::to_string(raw);
            state += "]";
        }
        state += "\n";
    }
    return state;
}

// The wordings that once wrote what their words did not say, through the whole chat path on the
// simulated Logic: those no write form reads whole leave the mix exactly as it was and ask; the others
// write exactly what they say, and the reply says what the Mixer holds.
TEST(DemoAgentTurn, ARequestChangesTheMixOnlyAsItsWordsSay) {
    DemoTurns t;
    struct Asked {
        std::string ask;
        std::string says;  // the reply's opening
    };
    const Asked asked[] = {
        {"set the bass to -6.5 dB by the chorus", "I can't tell what to do with \u201Cby the chorus\u201D."},
        {"send the keys to the vocal verb at \u201415 dB", "At what level?"},
        {"turn the keys down 1,000 dB", "How much should it move?"},
        {"turn the keys up 2,500 dB", "How much should it move?"},
        {"set the keys to -1,000 dB", "How much should it move?"},
        {"set the snare to 6.5 dB, the kick to -3 dB",
         "I can't tell what to do with \u201Cthe kick to -3 dB\u201D."},
        {"turn the kick down 2 dB and the snare down 1 dB",
         "I can't tell what to do with \u201Cthe snare down 1 dB\u201D."},
        {"set the bass to 6 dB below the vocal", "I can't tell what to do with \u201Cbelow the vocal\u201D."},
        {"never boost the bass", "I can't tell what to do with"},
        {"do not turn the bass up 3 dB", "I can't tell what to do with"},
        {"don't turn the keys down", "I can't tell what to do with"},
        {"turn the bass down 3 dB but not the keys",
         "I can't tell what to do with \u201Cbut not the keys\u201D. Say for example \u201Cturn the bass up "
         "3 dB\u201D."},
        {"turn the keys down 10^3 dB", "How much should it move?"},
        {"turn the keys down 1e-3 dB", "How much should it move?"},
        {"turn the keys +-6 dB", "How much should it move?"},
        {"set the keys to six dB below zero", "I can't tell what to do with \u201Cbelow zero\u201D."},
        {"raise the keys by 0 dB", "Keys is already at"},
    };
    for (const auto& c : asked) {
        SCOPED_TRACE(c.ask);
        const std::string before = mixerState(t);
        const auto reply = t.say(c.ask);
        EXPECT_EQ(mixerState(t), before) << reply;
        EXPECT_EQ(reply.rfind(c.says, 0), 0u) << reply;
        EXPECT_FALSE(contains(reply, "put it back")) << reply;
        for (const auto& used : t.toolsUsed) EXPECT_NE(used.tool.rfind("set_", 0), 0u) << used.tool;
    }
    // "hertz" is a frequency: the cut goes to the Keys' EQ, never to its fader.
    const double keys = t.track("Keys").volumeDb;
    auto reply = t.say("take 2 dB off the keys at 100 hertz");
    EXPECT_EQ(t.track("Keys").volumeDb, keys) << reply;
    for (const auto& used : t.toolsUsed) EXPECT_NE(used.tool, "set_track_volume") << reply;

    // Written as said.
    reply = t.say("set keys volume -6 dB");
    EXPECT_NEAR(t.track("Keys").volumeDb, -6, 0.3) << reply;
    reply = t.say("set bass volume \u22126 dB");
    EXPECT_NEAR(t.track("Bass").volumeDb, -6, 0.3) << reply;
    reply = t.say("set the backing vox to minus 8");
    EXPECT_NEAR(t.track("Backing Vox").volumeDb, -8, 0.3) << reply;
    reply = t.say("send the keys to the vocal verb at \u201315 dB");
    EXPECT_NEAR(t.world.logic.mixer().sendLevelDb(t.track("Keys").id, sim::DemoSong::kReverbBus), -15, 1.0)
        << reply;
    const double kick = t.track("Kick").volumeDb, snare = t.track("Snare").volumeDb;
    reply = t.say("turn the kick and the snare down 2 dB");
    EXPECT_NEAR(t.track("Kick").volumeDb, kick - 2, 0.3) << reply;
    EXPECT_NEAR(t.track("Snare").volumeDb, snare - 2, 0.3) << reply;
    reply = t.say("pan the bass 30 left");
    EXPECT_EQ(t.track("Bass").pan, -30) << reply;
    EXPECT_EQ(reply.rfind("Bass panned 30 left.", 0), 0u) << reply;

    // To the fader's bottom, and from there: down leaves it, up asks for a level.
    reply = t.say("turn the bass down 1000 dB");
    EXPECT_LT(t.track("Bass").volumeDb, -90) << reply;
    EXPECT_TRUE(contains(reply, "it stopped at the fader's bottom")) << reply;
    for (const char* ask : {"turn the bass down 3 dB", "turn the bass up 3 dB"}) {
        SCOPED_TRACE(ask);
        const std::string before = mixerState(t);
        reply = t.say(ask);
        EXPECT_EQ(mixerState(t), before) << reply;
        EXPECT_FALSE(contains(reply, "couldn't read the fader")) << reply;
        EXPECT_TRUE(
            contains(reply, contains(ask, "down") ? "already at the bottom" : "At what level should it sit?"))
            << reply;
    }
    // A level set from the bottom goes back to the bottom.
    reply = t.say("set the bass to -6 dB");
    ASSERT_NEAR(t.track("Bass").volumeDb, -6, 0.3) << reply;
    reply = t.say("put it back");
    EXPECT_LT(t.track("Bass").volumeDb, -90) << reply;
}

// With a removal or a plan waiting for its yes, words around a yes never carry it out, and the user's no
// or a change made since ends a removal's wait; the plain yes still lands.
TEST(DemoAgentTurn, WhatWaitsIsCarriedOutOnlyOnAPlainYes) {
    auto hasDeEsser = [](DemoTurns& t) {
        const auto chain = t.chain("Lead Vox");
        return std::find(chain.begin(), chain.end(), "DeEsser 2") != chain.end();
    };
    {
        DemoTurns t;
        t.say("remove the de-esser from the lead vox");
        const std::string before = mixerState(t);
        for (const char* ask : {"I can't confirm that yet", "don't confirm anything", "yes? no, don't",
                                "do it later, not now"}) {
            const auto reply = t.say(ask);
            EXPECT_EQ(mixerState(t), before) << ask << ": " << reply;
        }
        t.say("No, keep it");
        const auto reply = t.say("yes");
        EXPECT_EQ(mixerState(t), before) << reply;
        EXPECT_TRUE(contains(reply, "nothing waiting")) << reply;
    }
    {
        DemoTurns t;
        t.say("remove the de-esser from the lead vox");
        t.say("mute the kick");
        const std::string before = mixerState(t);
        auto reply = t.say("Yes, remove it");
        EXPECT_EQ(mixerState(t), before) << reply;
        t.say("remove the de-esser from the lead vox");
        reply = t.say("Yes, remove it");
        EXPECT_FALSE(hasDeEsser(t)) << reply;
    }
    DemoTurns t;
    t.say("make my vocal brighter");
    const std::string before = mixerState(t);
    for (const char* ask : {"can you confirm which tracks the plan touches?", "yesterday it sounded fine",
                            "I can't confirm that", "don't confirm anything", "do it later, not now",
                            "yes? no, don't", "make the lead vox darker"}) {
        const auto reply = t.say(ask);
        EXPECT_EQ(mixerState(t), before) << ask << ": " << reply;
        EXPECT_FALSE(contains(reply, "Here's how I'd")) << ask << ": " << reply;
    }
    // Each of those got a reply of its own: the plan's card no longer offers its yes.
    auto reply = t.say("Do it");
    EXPECT_EQ(mixerState(t), before) << reply;
    EXPECT_TRUE(contains(reply, "nothing waiting")) << reply;
    // Offered again, the plan is carried out on its yes.
    t.say("make my vocal brighter");
    reply = t.say("Do it");
    EXPECT_NE(mixerState(t), before) << "the plan waited for its yes: " << reply;
}

// A put-back is made when asked for plainly: a negation or a question about it leaves the Mixer as it
// is, "revert" with a track puts back that track's newest change, and a question about a level is
// answered.
TEST(DemoAgentTurn, APutBackIsMadeOnlyWhenAskedForPlainly) {
    DemoTurns t;
    const double keys = t.track("Keys").volumeDb, bass = t.track("Bass").volumeDb;
    t.say("turn the keys up 2 dB");
    t.say("set the bass to -6 dB");
    ASSERT_NEAR(t.track("Bass").volumeDb, -6, 0.3);
    const std::string before = mixerState(t);
    for (const char* ask :
         {"don't undo that", "do not put it back", "never undo my changes", "please don't revert anything",
          "why can't you undo?", "don't put it back, turn the keys up 2 dB", "put it back to -20 dB",
          "ok, undo that"}) {
        const auto reply = t.say(ask);
        EXPECT_EQ(mixerState(t), before) << ask << ": " << reply;
        EXPECT_FALSE(contains(reply, "Put back")) << ask << ": " << reply;
    }
    auto reply = t.say("what's the bass level?");
    EXPECT_EQ(mixerState(t), before) << reply;
    EXPECT_EQ(reply, "Bass is at " + text::formatFixed(t.track("Bass").volumeDb, 1) + " dB.");

    reply = t.say("revert the keys");
    EXPECT_NEAR(t.track("Keys").volumeDb, keys, 0.3) << reply;
    EXPECT_NEAR(t.track("Bass").volumeDb, -6, 0.3) << reply;
    reply = t.say("put it back");
    EXPECT_NEAR(t.track("Bass").volumeDb, bass, 0.3) << reply;
    EXPECT_NEAR(t.track("Keys").volumeDb, keys, 0.3) << reply;
    const std::string after = mixerState(t);
    reply = t.say("revert the keys");
    EXPECT_EQ(mixerState(t), after) << reply;
    EXPECT_TRUE(contains(reply, "Which change should I put back?")) << reply;
}

// A change the user asks for that sets a track back where an older change found it is a change of its
// own: "put it back" then undoes it, not an earlier change to another track.
TEST(DemoAgentTurn, AChangeThatMatchesAnOlderPutBackIsStillTheNewest) {
    DemoTurns t;
    t.say("mute the kick");
    t.say("mute the snare");
    auto reply = t.say("unmute the kick");
    ASSERT_FALSE(t.track("Kick").muted) << reply;
    reply = t.say("put it back");
    EXPECT_TRUE(t.track("Kick").muted) << reply;
    EXPECT_TRUE(t.track("Snare").muted) << reply;
}

// The words after a blank line are the user's and are read; the live readings the composer attaches
// after them are not.
TEST(DemoAgentTurn, WordsAfterABlankLineAreReadButTheAttachedReadingsAreNot) {
    DemoTurns t;
    const std::string readings =
        "---\n[INTERNAL \u2014 Velmora plugin stream, NOT pasted by the user.\nLive readings.\n"
        "Kick: LUFS:-14.0, lowMid:20%, highMid:10%, air:2%, width:0%, tilt:-3.0dB\n---";
    const std::string before = mixerState(t);
    for (const char* ask :
         {"set the kick to -20 dB\n\nactually never mind, leave it", "mute the snare\n\njust kidding, don't",
          "turn the keys up 3 dB\n\nno wait, don't"}) {
        const auto reply = t.say(ask, readings);
        EXPECT_EQ(mixerState(t), before) << ask << ": " << reply;
    }
    const auto reply = t.say("set the kick to -20 dB", readings);
    EXPECT_NEAR(t.track("Kick").volumeDb, -20, 0.3) << reply;
}

// Logic quits as a plan's writes begin: the reply says that Logic quit, not the write's FAIL line, and
// the card shows the moves not done.
TEST(DemoAgentTurn, APlanThatLogicQuittingStoppedSaysLogicQuit) {
    // Logic quits while the plan's first step is written: that step may have changed, and every step
    // after it never started. The reply tells each step as its move on the card does.
    for (const char* ask : {"make my vocal brighter", "My drums sound flat. Can you tell me why?"}) {
        SCOPED_TRACE(ask);
        DemoTurns t;
        t.say(ask);
        t.quitLogicDuring("set_plugin_parameters");
        const auto reply = t.say("Do it");
        EXPECT_FALSE(t.world.logic.isRunning()) << reply;
        EXPECT_FALSE(contains(reply, "FAIL")) << reply;
        const auto entries = t.conversations.conversationState(t.thread).entries;
        ASSERT_TRUE(entries.back().plan.has_value()) << reply;
        std::size_t mayHaveChanged = 0, leftAlone = 0;
        std::vector<std::string> seen;
        for (const auto& move : entries.back().plan->moves) {
            if (!move.writes || !move.track) continue;
            const std::string step = move.plugin + " on " + *move.track;
            if (seen.empty()) {
                // The step running when Logic quit: not "left as it was", on the card or in the reply.
                EXPECT_NE(move.status, "failed") << move.change;
                EXPECT_NE(move.status, "done") << move.change;
                EXPECT_TRUE(contains(move.why, "may have changed")) << move.why;
                EXPECT_TRUE(contains(reply, "Logic Pro quit while I was changing the " + step + "."))
                    << reply;
                ++mayHaveChanged;
            } else if (std::find(seen.begin(), seen.end(), step) == seen.end()) {
                EXPECT_EQ(move.status, "failed") << move.change;
                EXPECT_TRUE(
                    contains(reply, "Logic Pro had quit by then, so I left the " + step + " as it was."))
                    << reply;
                ++leftAlone;
            }
            seen.push_back(step);
        }
        EXPECT_EQ(mayHaveChanged, 1u) << reply;
        EXPECT_GE(leftAlone, 1u) << reply;
        std::size_t said = 0;
        for (auto at = reply.find("may have changed"); at != std::string::npos;
             at = reply.find("may have changed", at + 1))
            ++said;
        EXPECT_EQ(said, 1u) << reply;
    }
}

// A plug-in added to a track that already holds one of the same name is put back from the slot it
// landed in, and the song comes back exactly as it was.
TEST(DemoAgentTurn, AnAddedPlugInIsPutBackFromTheSlotItLandedIn) {
    for (const char* putBack : {"put it back", "put the bass back"}) {
        SCOPED_TRACE(putBack);
        DemoTurns t;
        const std::string before = mixerState(t);
        auto reply = t.say("add an EQ to the bass");
        ASSERT_EQ(t.chain("Bass"), (Names{"Channel EQ", "Compressor", "Channel EQ", "Velmora Plugin"}))
            << reply;
        reply = t.say(putBack);
        if (t.chain("Bass").size() == 4) {
            EXPECT_TRUE(contains(reply, "Shall I remove it?")) << reply;
            reply = t.say("yes");
        }
        EXPECT_EQ(mixerState(t), before) << reply;
        for (const char* wrong : {"may have changed", "Multiple", "couldn't"})
            EXPECT_FALSE(contains(reply, wrong)) << reply;
    }
    // The chain changed in Logic since: the reply says how it reads, and nothing is removed.
    DemoTurns t;
    t.say("add an EQ to the bass");
    auto& plugins = t.track("Bass").plugins;
    std::swap(plugins[1], plugins[2]);
    const std::string moved = mixerState(t);
    const auto reply = t.say("put it back");
    EXPECT_EQ(mixerState(t), moved) << reply;
    EXPECT_EQ(reply,
              "Bass's chain has changed since I added the Channel EQ, so I can't tell which one is mine: it "
              "reads Channel EQ, Channel EQ, Compressor, Velmora Plugin. I left it as it is.");
}

// What the demo says after a change, a listen or a plan's yes is built from what Logic shows, in the
// user's words: the tracks it could not hear and why, what landed, and a send it cannot take away.
TEST(DemoAgentTurn, RepliesSayWhatLogicShowsInTheUsersWords) {
    struct Case {
        std::vector<std::string> asks;  // the last one's reply is checked
        std::string says;
        std::string notSays = {};
    };
    const std::vector<Case> cases = {
        {{"listen to the backing vox"}, "Backing Vox has no Velmora plug-in, so I couldn't hear it."},
        // Lead Vox holds Velmora's plug-in: only the track the plug-in could not be added to is said
        // to lack one.
        {{"listen to the vocals"},
         "Backing Vox has no Velmora plug-in, so I couldn't hear it.",
         "Lead Vox has no"},
        {{"mute the kick and the snare"}, "Muted Kick, Snare.\n"},
        {{"solo the lead vox"}, "Soloed Lead Vox.\n"},
        {{"make my vocal brighter", "Do it", "put it back"},
         "Put back. Lead Vox: Compressor Attack 29.9 ms \u2192 20.5 ms"},
        {{"add an EQ to the bass"},
         "Added Channel EQ to Bass. Its chain now reads Channel EQ, Compressor, Channel EQ, Velmora Plugin."},
        {{"make my vocal brighter", "Do it"}, "Lead Vox: Channel EQ Band 3 Gain 0.0 dB \u2192 +3.0 dB"},
        {{"send the keys to the vocal verb at -15 dB", "put it back"},
         "The send from Keys to Bus 1 is at -\u221E dB, silent as before; the send itself stays, as I can't "
         "remove a send."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asks.back());
        DemoTurns t;
        std::string reply;
        for (const auto& ask : c.asks) reply = t.say(ask);
        EXPECT_TRUE(contains(reply, c.says)) << reply;
        if (!c.notSays.empty()) {
            EXPECT_FALSE(contains(reply, c.notSays)) << reply;
        }
        for (const char* text : {"TRACK STATUS", "NOT MONITORED", "ANY track", "writes succeeded",
                                 "error_kind", "Do not", "Tell the user", "OK ", "FAIL", "slot"})
            EXPECT_FALSE(contains(reply, text)) << reply;
    }
}

// A yes answers only the question the demo's newest reply asks: a removal's question or a plan's card
// that another reply has followed waits no more, "Yes, remove it" answers a removal only, and asking
// the demo to confirm is a question.
TEST(DemoAgentTurn, AYesAnswersOnlyTheNewestQuestion) {
    struct Case {
        std::vector<std::string> before;       // the asks before the mix is taken
        std::vector<std::string> asks;         // none of these changes the mix, unless...
        std::string says;                      // the last reply's opening, when it matters
        std::vector<std::string> sameAs = {};  // ...they leave the mix these asks leave on a fresh song
    };
    const std::vector<Case> cases = {
        {{"remove the de-esser from the lead vox"}, {"no thanks, but boost the keys 1 dB", "yes"}, ""},
        {{"remove the de-esser from the lead vox"}, {"absolutely not", "ok"}, ""},
        {{"remove the de-esser from the lead vox"}, {"don't remove it, bypass it instead", "yes"}, ""},
        {{"remove the de-esser from the lead vox"},
         {"can you confirm?"},
         "Should I? Say \u201Cconfirm\u201D and I will."},
        {{"make my vocal brighter"}, {"what's the bass level?", "yes"}, "There's nothing waiting for a yes."},
        {{"make my vocal brighter"}, {"no thanks, but boost the keys 1 dB", "yes"}, ""},
        {{"make my vocal brighter"}, {"will you do it?"}, "Should I? Say \u201Cdo it\u201D and I will."},
        {{"make my vocal brighter"},
         {"Yes, remove it"},
         "There's no removal waiting for a yes. To carry out the plan, say \u201CYes, do it\u201D."},
        // A reply that names a yes leaves that yes answering what waits for one; with nothing waiting it
        // names none.
        {{"remove the de-esser from the lead vox"},
         {"can you confirm?", "confirm"},
         "",
         {"remove the de-esser from the lead vox", "yes"}},
        {{"make my vocal brighter"},
         {"will you do it?", "do it"},
         "",
         {"make my vocal brighter", "Yes, do it"}},
        {{}, {"can you confirm?"}, "There's nothing waiting for a yes."},
        {{"add an EQ to the bass", "put it back", "make my vocal brighter"},
         {"Yes, remove it", "Yes, do it"},
         "",
         {"add an EQ to the bass", "make my vocal brighter", "Yes, do it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asks.front());
        DemoTurns t;
        for (const auto& ask : c.before) t.say(ask);
        const std::string before = mixerState(t);
        std::string reply;
        for (const auto& ask : c.asks) reply = t.say(ask);
        if (c.sameAs.empty()) {
            EXPECT_EQ(mixerState(t), before) << reply;
        } else {
            DemoTurns expected;
            for (const auto& ask : c.sameAs) expected.say(ask);
            EXPECT_NE(mixerState(t), before) << reply;
            EXPECT_EQ(mixerState(t), mixerState(expected)) << reply;
        }
        if (!c.says.empty()) {
            EXPECT_EQ(reply.rfind(c.says, 0), 0u) << reply;
        }
    }
    // A plan proposed again after the note about no removal is carried out by "Yes, do it".
    DemoTurns t;
    t.say("make my vocal brighter");
    const std::string before = mixerState(t);
    t.say("Yes, remove it");
    t.say("make my vocal brighter");
    const auto reply = t.say("Yes, do it");
    EXPECT_NE(mixerState(t), before) << reply;
}

// Questions about a track are answered from what Logic shows, with words around them or without; what
// the demo cannot take as said is asked about in a question the user can answer.
TEST(DemoAgentTurn, QuestionsAreAnsweredAndAskedSoTheUserCanAnswer) {
    DemoTurns t;
    const std::string before = mixerState(t);
    EXPECT_EQ(t.say("what's on the lead vox?"),
              "Lead Vox has Channel EQ, Compressor, DeEsser 2, Velmora Plugin, in that order.");
    const auto level = t.say("what's the bass level?");
    EXPECT_EQ(t.say("how loud is the bass right now"), level);
    EXPECT_EQ(level.rfind("Bass is at ", 0), 0u) << level;
    EXPECT_EQ(mixerState(t), before);

    // What it cannot take as said is asked about, naming what it read, and nothing moves.
    const std::pair<std::string, std::string> asked[] = {
        {"can you make the snare -8 dB?",
         "Set Snare to -8 dB, or move it down 8 dB? Say \u201Cset the snare to -8 dB\u201D or \u201Cturn the "
         "snare down 8 dB\u201D."},
        {"pan the keys left 100",
         "Where should it sit? The pan knob runs from L64 to R63, so I can't place \u201C100\u201D."},
        {"pan the bass 90 right",
         "Where should it sit? The pan knob runs from L64 to R63, so I can't place \u201C90\u201D."},
        {"send the lead vox to the vocal verb at 10 ms",
         "At what level? I can't read \u201C10 ms\u201D as an amount in dB."},
    };
    for (const auto& [ask, says] : asked) {
        const auto reply = t.say(ask);
        EXPECT_EQ(reply.rfind(says, 0), 0u) << reply;
        EXPECT_EQ(mixerState(t), before) << reply;
    }
    // A send's bare figure is in dB.
    const auto reply = t.say("send the lead vox to the vocal verb at -18");
    EXPECT_NEAR(t.world.logic.mixer().sendLevelDb(t.track("Lead Vox").id, sim::DemoSong::kReverbBus), -18,
                0.5)
        << reply;
}

// A rename is put back by renaming the track back, and nothing else moves.
TEST(DemoAgentTurn, ARenameIsPutBackByRenamingTheTrackBack) {
    DemoTurns t;
    t.say("set the keys to -6 dB");
    const std::string before = mixerState(t);
    auto reply = t.say("rename the bass to Sub");
    EXPECT_TRUE(contains(mixerState(t), "\nSub ")) << reply;
    EXPECT_TRUE(contains(reply, "put it back")) << reply;
    reply = t.say("put it back");
    EXPECT_EQ(mixerState(t), before) << reply;
    EXPECT_FALSE(contains(reply, "_")) << reply;

    // Named by its new name, the renamed track's rename is put back, past a newer change elsewhere.
    t.say("rename the bass to Sub");
    t.say("mute the kick");
    const std::string muted = mixerState(t);
    reply = t.say("revert the sub");
    EXPECT_EQ(mixerState(t), text::replaceAll(muted, "\nSub ", "\nBass ")) << reply;
    EXPECT_TRUE(t.track("Kick").muted) << reply;
    // The rename is gone then: the next put-back is the kick's.
    reply = t.say("put it back");
    EXPECT_FALSE(t.track("Kick").muted) << reply;
    EXPECT_TRUE(contains(mixerState(t), "\nBass ")) << reply;
}

// Logic quits while a plug-in control is written: the reply says Logic quit and that the control may
// have changed, in its own words, never the write's words for the model.
TEST(DemoAgentTurn, LogicQuittingMidWriteIsSaidInPlainWords) {
    DemoTurns t;
    t.quitLogicDuring("set_plugin_parameter");
    const auto reply = t.say("set the compressor threshold on the lead vox to -30 dB");
    EXPECT_FALSE(t.world.logic.isRunning()) << reply;
    EXPECT_EQ(reply.rfind("Logic Pro quit while I was changing Threshold of the Compressor on Lead Vox.", 0),
              0u)
        << reply;
    EXPECT_TRUE(contains(reply, "may have changed")) << reply;
    for (const char* forTheModel : {"do not tell", "NOT", "FAIL", "user", "_"})
        EXPECT_FALSE(contains(reply, forTheModel)) << reply;
}

// A write Logic refuses is read again and said in plain words, the Mixer left as it was; one Logic quits
// during says Logic quit and what may have changed, a put-back included, never the tool's own words.
TEST(DemoAgentTurn, AFailedWriteIsReadAgainAndSaidInPlainWords) {
    const auto plain = [](const std::string& reply) {
        for (const char* forTheModel : {"No changes applied", "Verified", "NOT", "user", "_", "retry"})
            EXPECT_FALSE(contains(reply, forTheModel)) << reply;
    };
    {
        DemoTurns t;
        const std::string before = mixerState(t);
        const auto reply = t.say("set the eq band 1 gain on the keys to 10 ms");
        EXPECT_EQ(mixerState(t), before) << reply;
        EXPECT_EQ(
            reply,
            "That didn't go through as asked. I read it again: Band 1 Gain of the Channel EQ on Keys still "
            "reads 0.0 dB: that change didn't land.");
        plain(reply);
    }
    {
        DemoTurns t;
        t.quitLogicDuring("set_track_volume");
        const auto reply = t.say("set the bass to -6 dB");
        EXPECT_FALSE(t.world.logic.isRunning()) << reply;
        EXPECT_EQ(
            reply.rfind("Logic Pro quit while I was changing the fader of Bass. I couldn't read it back, so "
                        "it may have changed.",
                        0),
            0u)
            << reply;
        plain(reply);
    }
    {
        DemoTurns t;
        auto reply = t.say("set the keys to -6 dB");
        ASSERT_NEAR(t.track("Keys").volumeDb, -6, 0.3) << reply;
        t.quitLogicDuring("set_track_volume");
        reply = t.say("put it back");
        EXPECT_FALSE(t.world.logic.isRunning()) << reply;
        EXPECT_EQ(
            reply.rfind("Logic Pro quit while I was putting back the fader of Keys. I couldn't read it back, "
                        "so it may have changed.",
                        0),
            0u)
            << reply;
        plain(reply);
    }
}

// A fader sent a level it has no step for reads back where it was: the reply says it stayed and offers
// nothing to put back, and "put it back" passes over it to the change before.
TEST(DemoAgentTurn, AWriteTheFaderReadBackUnmovedIsNotPutBack) {
    DemoTurns t;
    auto reply = t.say("set the kick to -0.5 dB");
    ASSERT_LT(t.track("Kick").volumeDb, -0.2) << reply;
    const std::string set = mixerState(t);
    reply = t.say("raise the kick 0.1 dB");
    EXPECT_EQ(mixerState(t), set) << reply;
    EXPECT_EQ(reply.rfind("Kick's fader stayed where it was, at -0.4 dB: it has no step that fine.", 0), 0u)
        << reply;
    EXPECT_FALSE(contains(reply, "put it back")) << reply;
    reply = t.say("put it back");
    EXPECT_NEAR(t.track("Kick").volumeDb, 0, 0.1) << reply;
    EXPECT_EQ(reply.rfind("Put back. Kick volume: -0.4 dB \u2192 ", 0), 0u) << reply;
}

// A change asked for while the song's tracks cannot be read says so and changes nothing.
TEST(DemoAgentTurn, AChangeWithTheTrackListUnreadSaysSo) {
    DemoTurns t;
    const std::string before = mixerState(t);
    t.world.logic.quit();
    const auto reply = t.say("set the snare to -6 dB");
    EXPECT_TRUE(contains(reply, "couldn't read the tracks of the song")) << reply;
    EXPECT_FALSE(contains(reply, "\u201Cthe snare")) << reply;
    EXPECT_EQ(mixerState(t), before) << reply;
}

// With Logic quit, a put-back or a plan says Logic isn't running and writes nothing, never that a control may
// have changed; answers that need no track (a no to a waiting removal, an undo with nothing to undo) still
// come.
TEST(DemoAgentTurn, APutBackWithLogicNotRunningSaysSoAndChangesNothing) {
    DemoTurns t;
    t.say("set the bass to -6 dB");
    t.say("remove the de-esser from the lead vox");
    t.world.logic.quit();
    const std::string before = mixerState(t);
    auto reply = t.say("No, keep it");
    EXPECT_EQ(reply, "All right, I left everything as it is.");
    reply = t.say("put it back");
    EXPECT_EQ(mixerState(t), before) << reply;
    EXPECT_EQ(
        reply,
        "Logic Pro isn't running, so I couldn't put back the fader of Bass. I changed nothing; ask again "
        "once Logic shows the song.");

    // A plan waiting for its yes: nothing is written, and the reply says why.
    DemoTurns p;
    p.say("make my vocal brighter");
    p.world.logic.quit();
    const std::string planned = mixerState(p);
    reply = p.say("Do it");
    EXPECT_EQ(mixerState(p), planned) << reply;
    EXPECT_EQ(reply,
              "Logic Pro isn't running, so I couldn't read the Channel EQ on Lead Vox and left it alone.\n\n"
              "Logic Pro isn't running, so I couldn't read the Compressor on Lead Vox and left it alone.");
}

// A chat's title comes back as a short title, not as a turn, even when the reply lists requests.
TEST(DemoAgentTurn, ATitleRequestIsAnsweredWithTheFirstWordsOfTheMessage) {
    DemoTurns t;
    const std::string help = sim::DemoAgent::helpText();
    struct Case {
        std::string message, title;
    } cases[] = {
        {"The lead vocal sounds harsh, can you fix it?", "The lead vocal sounds harsh"},
        {"set the compressor threshold on the lead vox to -24 dB", "Set the compressor threshold on the"},
        {"?", "Mixing chat"}};
    for (const auto& c : cases) {
        auto title = t.service.generateTitle(c.message, help);
        ASSERT_TRUE(title.ok()) << c.message;
        EXPECT_EQ(title.value(), c.title);
    }
}

// The listen tool needs a starting bar; the demo listens from the playhead and reports in words.
TEST(DemoAgentTurn, ListeningToTheMixIsAcceptedAndReportedAsText) {
    DemoTurns t;
    const auto reply = t.say("listen to the mix");
    EXPECT_FALSE(contains(reply, "start_bar")) << reply;
    EXPECT_FALSE(contains(reply, "couldn't listen")) << reply;
    EXPECT_FALSE(contains(reply, "{\"")) << reply;
    const auto listen = std::find_if(t.toolsUsed.begin(), t.toolsUsed.end(),
                                     [](const ToolExecution& e) { return e.tool == "listen_to_playback"; });
    ASSERT_NE(listen, t.toolsUsed.end()) << reply;
    EXPECT_TRUE(listen->succeeded) << listen->summary;
    const Json output = t.listenOutput();
    EXPECT_EQ(output.value("status", ""), "ok") << output;
    // What the listen reported is what the reply tells the user, in the user's words: the demo song's
    // plug-ins send nothing on the stand-in, so no audio comes through, and the reply gives the advice
    // meant for the user, never the tool's words.
    const std::string summary = output.value("summary", "");
    ASSERT_FALSE(summary.empty()) << output;
    ASSERT_TRUE(contains(summary, "lost contact")) << summary;
    EXPECT_EQ(
        reply,
        "I listened, but no audio came through. Velmora lost its link to its plug-in in Logic, so nothing "
        "came through. Quit Velmora and open it again, then quit Logic and open it again with the song, "
        "and ask me again.");
}

// With Logic quit, a listen stops at the track list it reads first, and says Logic isn't running in the
// user's words.
TEST(DemoAgentTurn, AListenWithLogicNotRunningSaysSoInTheUsersWords) {
    DemoTurns t;
    t.world.logic.quit();
    const auto reply = t.say("listen to the keys");
    EXPECT_TRUE(contains(reply, "Logic Pro isn't running, so I couldn't read the tracks of the song."))
        << reply;
    EXPECT_FALSE(contains(reply, "Tell the user")) << reply;
    EXPECT_FALSE(contains(reply, "Play/Stop")) << reply;
    const auto listen = std::find_if(t.toolsUsed.begin(), t.toolsUsed.end(),
                                     [](const ToolExecution& e) { return e.tool == "listen_to_playback"; });
    if (listen != t.toolsUsed.end()) {
        EXPECT_EQ(listen->summary, "Logic Pro is not running.");
    }
}

// A listen goes on to the ear, as the model does: the capture, then analyze_audio on what was
// captured (the output for the mix, the named tracks otherwise), and the closing words are the
// ear's description, which the stand-in makes from the measurements each clip carries.
TEST(DemoAgent, AListenGoesOnToTheEarAndClosesWithItsDescription) {
    const Json tracks = {{"tracks", Json::array({{{"name", "Bass"}}, {{"name", "Lead Vox"}}})}};
    const Json captured = {{"status", "ok"},
                           {"summary",
                            "Audio captured for analyze_audio: Bass, Lead Vox, Stereo Out. Nothing has been "
                            "heard yet: this listen returns no diagnostic information."}};
    struct Case {
        std::string ask;
        Names analysed;
    };
    for (const auto& c : {Case{"listen to the mix", {"Stereo Out"}}, Case{"listen to the bass", {"Bass"}}}) {
        sim::DemoAgent::Turn turn;
        turn.ask.message = c.ask;
        ASSERT_EQ(sim::DemoAgent::next(turn).calls.at(0).name, "list_tracks");
        turn.outputs.emplace_back("list_tracks", tracks);
        ASSERT_EQ(sim::DemoAgent::next(turn).calls.at(0).name, "listen_to_playback");
        turn.outputs.emplace_back("listen_to_playback", captured);
        auto step = sim::DemoAgent::next(turn);
        ASSERT_EQ(step.calls.size(), 1u) << c.ask << ": " << step.prose;
        EXPECT_EQ(step.calls[0].name, "analyze_audio");
        EXPECT_EQ(step.calls[0].arguments["tracks"].get<Names>(), c.analysed) << c.ask;

        const std::string name = c.analysed.front();
        turn.outputs.emplace_back("analyze_audio",
                                  Json{{"status", "ok"},
                                       {"text", "== " + name +
                                                    " ==\n[Audio] Tonal. Measured: crest 3.1 dB.\n[DSP] "
                                                    "crest: 3.1dB\n== MEASURED SAMPLE PEAKS ==\n" +
                                                    name + " -9 dBFS"}});
        step = sim::DemoAgent::next(turn);
        ASSERT_TRUE(step.calls.empty());
        EXPECT_TRUE(contains(step.prose, name + ": Tonal. Measured: crest 3.1 dB.")) << step.prose;
        EXPECT_FALSE(contains(step.prose, "[DSP]")) << step.prose;
    }

    // An ear that failed is said as such, not as a description.
    sim::DemoAgent::Turn turn;
    turn.ask.message = "listen to the mix";
    turn.outputs = {{"list_tracks", tracks},
                    {"listen_to_playback", captured},
                    {"analyze_audio", Json{{"status", "error"}, {"message", "ear_unavailable: timed out"}}}};
    auto step = sim::DemoAgent::next(turn);
    EXPECT_TRUE(contains(step.prose, "didn't come back")) << step.prose;
    EXPECT_FALSE(contains(step.prose, "ear_unavailable")) << step.prose;

    // The stand-in's ear describes the measured summary the request carried, without the notes that
    // are meant for the model.
    const std::string described = sim::DemoAgent::describeMeasurements(
        "peaks: 82Hz prom=+12.0dB(above floor) Q\u22485.0 sustain=90% (on pitched sources these are "
        "typically the notes' own harmonics) \u00B7 sibilance: -48.2dB \u00B7 crest: 3.1dB \u00B7 "
        "flatness: 0.02 \u00B7 transients/s: 0.0");
    EXPECT_EQ(
        described,
        "Tonal, dense and steady. Measured: strongest peaks at 82 Hz; sibilance -48.2 dB; crest 3.1 dB; "
        "flatness 0.02; transients/s 0.0.");
    EXPECT_TRUE(contains(sim::DemoAgent::describeMeasurements(""), "No measurements"));
}

TEST(DemoAgentTurn, ABrighterVocalGetsAPlanCardAndQuickReplies) {
    DemoTurns t;
    auto reply = t.say("make my vocal brighter");
    EXPECT_TRUE(contains(reply, "Lead Vox")) << reply;
    auto entries = t.conversations.conversationState(t.thread).entries;
    ASSERT_FALSE(entries.empty());
    const auto& last = entries.back();
    ASSERT_TRUE(last.plan.has_value());
    EXPECT_FALSE(last.plan->moves.empty());
    EXPECT_EQ(last.plan->moves.front().track, "Lead Vox");
    ASSERT_TRUE(last.options.has_value());
    EXPECT_EQ(last.options->front().label, "Do it");

    // The user's yes carries the plan out: the top band of the vocal's Channel EQ goes up.
    auto& params = t.world.logic.pluginWindows().parameters();
    const auto id = t.track("Lead Vox").id;
    const auto slot = t.slotOf("Lead Vox", "Channel EQ");
    const auto& type = params.type("Channel EQ");
    std::size_t band = type.parameters.size();
    for (std::size_t i = 0; i < type.parameters.size(); ++i)
        if (type.parameters[i].name == "Band 3 Gain") band = i;
    ASSERT_LT(band, type.parameters.size());
    auto gain = [&] {
        return sim::SimPluginParameters::displayValue(type.parameters[band],
                                                      params.raw(id, slot, "Channel EQ", band));
    };
    const double before = gain();
    reply = t.say("Yes, do it");
    EXPECT_NEAR(gain(), before + 3, 0.5) << reply;
    EXPECT_FALSE(contains(reply, "nothing waiting")) << reply;
    // Each written control is named once on its line.
    EXPECT_TRUE(contains(reply, "Lead Vox: Channel EQ Band 3 Gain 0.0 dB \u2192 +3.0 dB")) << reply;
    EXPECT_FALSE(contains(reply, "Band 3 Gain Band 3 Gain")) << reply;
    reply = t.say("yes");
    EXPECT_TRUE(contains(reply, "nothing waiting")) << "a plan is carried out once: " << reply;
}

TEST(DemoAgent, UndoLinesAreReadBackIntoTheCallsTheyName) {
    // Only the agent's closing words matter to the user; what it calls next is read from the UNDO
    // line the last change left in the thread.
    sim::DemoAgent::Turn turn;
    turn.ask.message = "put it back";
    turn.ask.historyTexts = {
        "[tool ok] add_plugin | args: {\"track_name\":\"Bass\"} | result: Added Limiter to Bass at slot 2.\n"
        "UNDO: remove_plugin track_name \"Bass\" plugin_index 2 plugin_name \"Limiter\""};
    // The chain is read first: the slot must still hold what was added.
    auto step = sim::DemoAgent::next(turn);
    ASSERT_EQ(step.calls.size(), 1u);
    ASSERT_EQ(step.calls[0].name, "get_track_details");
    Json plugins = Json::array();
    for (const char* name : {"Channel EQ", "Compressor", "Limiter", "Velmora Plugin"})
        plugins.push_back({{"index", plugins.size()}, {"name", name}, {"isBypassed", false}});
    turn.outputs.emplace_back("get_track_details",
                              Json{{"tracks", {{{"trackName", "Bass"}, {"plugins", plugins}}}}});
    step = sim::DemoAgent::next(turn);
    ASSERT_EQ(step.calls.size(), 1u);
    EXPECT_EQ(step.calls[0].name, "remove_plugin");
    EXPECT_EQ(step.calls[0].arguments, (Json{{"track_name", "Bass"},
                                             {"plugin_index", 2},
                                             {"plugin_name", "Limiter"},
                                             {"user_confirmed", true}}))
        << "asking to put it back is the yes to the removal";

    turn = {};
    turn.ask.message = "undo";
    turn.ask.historyTexts = {
        "[tool ok] set_track_mute | args: {\"enabled\":true,\"track_names\":[\"Snare\"]}"};
    step = sim::DemoAgent::next(turn);
    ASSERT_EQ(step.calls.size(), 1u);
    EXPECT_EQ(step.calls[0].arguments["enabled"], false);

    turn = {};
    turn.ask.message = "put it back";
    step = sim::DemoAgent::next(turn);
    EXPECT_TRUE(step.calls.empty());
    EXPECT_FALSE(step.prose.empty());
}

}  // namespace
}  // namespace velmora
