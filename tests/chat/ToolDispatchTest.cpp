/*
 * Drives ChatToolExecutor against a simulated Logic and checks what tool calls leave behind: their
 * JSON outputs, the execution records, the order of the hooks, and the state kept per turn, thread
 * and project. Most tests send batches through Dispatch::run and then compare outputs with the
 * records collected in `used`. Failures are provoked through accessibility faults, throwing
 * callbacks and failing allocations. An executor carries state from one batch to the next, and
 * beginTurn or a change of project clears parts of it, so the order of steps inside a test
 * matters.
 */
#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/AtomicFile.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "logic/MixerSnapshot.hpp"
#include "sim/logic/Scenario.hpp"
#include "testing/AllocationFailure.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// The default arguments are a valid empty object, so a call that leaves them out can fail for a
// missing value but not for unreadable JSON.
AgentToolCall call(const std::string& id, const std::string& name, const std::string& args = "{}") {
    return {id, name, args};
}

ChatRequest requestIn(ChatModePreferences::Mode mode, const std::string& message = "hi") {
    ChatRequest r;
    r.message = message;
    r.chatMode = mode;
    return r;
}

// Every tool the model may call, as the model names it.
const std::vector<std::string>& everyToolName() {
    // Kept by hand instead of being read from the executor, so it can be used to check the
    // executor's own sets. A new tool has to be added here as well, or the routing test does not
    // cover it and the set test rejects its name.
    static const std::vector<std::string> tools = {"list_tracks",
                                                   "get_transport",
                                                   "get_track_details",
                                                   "get_plugin_parameters",
                                                   "read_skill",
                                                   "study_track",
                                                   "get_arrangement",
                                                   "control_transport",
                                                   "remember",
                                                   "forget",
                                                   "set_folder_expanded",
                                                   "expand_folder",
                                                   "collapse_folder",
                                                   "listen_to_playback",
                                                   "analyze_audio",
                                                   "list_installed_plugins",
                                                   "set_track_solo",
                                                   "set_track_mute",
                                                   "set_track_volume",
                                                   "set_track_pan",
                                                   "set_plugin_bypass",
                                                   "set_plugin_parameter",
                                                   "set_plugin_parameters",
                                                   "rename_track",
                                                   "set_send_level",
                                                   "ensure_bus_track",
                                                   "set_track_output",
                                                   "ensure_master_track",
                                                   "add_plugin",
                                                   "set_plugin_sidechain",
                                                   "remove_plugin",
                                                   "reorder_plugin",
                                                   "respond",
                                                   "update_track_description",
                                                   "update_song_brief"};
    return tools;
}

// One executor with one conversation thread on top of the simulated world. The ChatFixture base is
// built before the members and destroyed after them, so the services handed to the executor
// outlive it.
struct Dispatch : ChatFixture {
    Dispatch() = default;
    explicit Dispatch(sim::Scenario scenario) : ChatFixture(std::move(scenario)) {}

    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // Runs a batch on the fixture's thread. Nothing here empties `used`, so after several runs a
    // test must clear it, look at its back, or count the earlier records. Tests that call this
    // more than once pass increasing rounds where the rules for a round matter.
    std::vector<AgentToolOutputPayload> run(const std::vector<AgentToolCall>& calls,
                                            ChatModePreferences::Mode mode = ChatModePreferences::Mode::full,
                                            std::int64_t round = 0, const TurnCancellation& cancel = {}) {
        return executor.executeToolCalls(calls, requestIn(mode), thread, round, std::nullopt, used, cancel);
    }
};

// The exact sizes make each addition or removal a deliberate change in two places. The sets
// overlap: their sizes add up to 66, while there are 35 tool names, so one tool can fall under
// several rules.
TEST(ToolTable, SetsAreFixedAndEveryMemberIsRouted) {
    using E = ChatToolExecutor;
    EXPECT_EQ(E::writeToolNames().size(), 15u);
    EXPECT_EQ(E::logicBlockingTools().size(), 19u);
    // A size alone would not notice one name swapped for another, so the tools that must stay out
    // are checked by name, here and further down.
    for (const char* name :
         {"study_track", "control_transport", "set_folder_expanded", "expand_folder", "collapse_folder"})
        EXPECT_FALSE(E::logicBlockingTools().count(name)) << name;
    EXPECT_EQ(E::pluginWindowTools().size(), 4u);
    EXPECT_EQ(E::logicWriteTools().size(), 14u);
    EXPECT_EQ(E::soundShapingTools().size(), 10u);
    EXPECT_EQ(E::mixerOnlyTools().size(), 4u);
    EXPECT_FALSE(E::writeToolNames().count("ensure_master_track"));
    EXPECT_FALSE(E::logicBlockingTools().count("ensure_master_track"));
    EXPECT_FALSE(E::logicWriteTools().count("rename_track"));
    EXPECT_FALSE(E::soundShapingTools().count("ensure_bus_track"));
    const auto& tools = everyToolName();
    // The list holds pointers, so the loop reads the executor's own sets without copying them. A
    // misspelled member would keep the right size but match no call, and this search is what
    // catches it.
    for (const auto* set : {&E::writeToolNames(), &E::logicBlockingTools(), &E::pluginWindowTools(),
                            &E::logicWriteTools(), &E::soundShapingTools(), &E::mixerOnlyTools()})
        for (const auto& name : *set)
            EXPECT_TRUE(std::find(tools.begin(), tools.end(), name) != tools.end()) << name;
}

TEST(ToolTable, EveryToolIsRoutedToItsHandlerAndAnUnknownNameIsNot) {
    const auto& tools = everyToolName();
    Dispatch d;
    for (const auto& name : tools) {
        // Without this, the records checked below would include those of the tools before.
        d.used.clear();
        // Arguments that no handler accepts keep each call short; the answer must come from the
        // tool's own handler, never from the unknown-tool fallback.
        auto outputs = d.run({call("c1", name, "not json")});
        ASSERT_EQ(outputs.size(), 1u) << name;
        EXPECT_EQ(outputs[0].outputJSON.find("unknown tool"), std::string::npos) << name;
        for (const auto& u : d.used) EXPECT_EQ(u.summary.find("unknown tool"), std::string::npos) << name;
    }
    // One letter more than a real tool, so a lookup by prefix or by nearest name would be caught
    // here.
    auto outputs = d.run({call("c1", "set_track_volumes", "not json")});
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_NE(outputs[0].outputJSON.find("Model requested unknown tool: set_track_volumes"),
              std::string::npos);
}

// The first call is refused before it runs; the second is no write, so it reaches its handler and
// fails there, because "[]" is valid JSON but not an object. A refused call still gets an output
// and a failed record, which keeps the two lists paired.
TEST(ToolDispatch, ReadOnlyGuardRefusesWritesOnlyAndKeepsTheShieldForTheBatch) {
    Dispatch d;
    auto outputs =
        d.run({call("c1", "set_track_volume", R"({"track_name":"Bass"})"), call("c2", "respond", "[]")},
              ChatModePreferences::Mode::readOnly);
    ASSERT_EQ(outputs.size(), 2u);
    // The whole text is compared, so an extra key added to a refusal fails here just as changed
    // wording does.
    EXPECT_EQ(
        outputs[0].outputJSON,
        R"({"guard":"read_only","message":"Rejected: read-only mode is on, and 'set_track_volume' changes the )"
        R"(mix. Give the user the exact manual move instead (plugin, parameter, value). They can switch the )"
        R"(mode next to the chat box when they want changes made for them.","status":"error"})");
    ASSERT_EQ(d.used.size(), 2u);
    EXPECT_EQ(d.used[0].tool, "set_track_volume");
    EXPECT_FALSE(d.used[0].succeeded);
    EXPECT_EQ(d.used[1].tool, "respond") << "a non-write tool is routed in read-only mode";
    // The shield goes up once for the batch, even though the one call that would need it is
    // refused. The plug-in window is closed before the shield comes down.
    EXPECT_EQ(d.hookCalls, (std::vector<std::string>{"shield up", "close plug-in", "shield down"}));
    EXPECT_EQ(ChatFixture::parsed(outputs[1].outputJSON)["message"], "Malformed arguments.");
    EXPECT_FALSE(ChatFixture::parsed(outputs[1].outputJSON).contains("tool")) << "respond is never enriched";
}

// ensure_master_track belongs to neither the write set nor the Logic-blocking set, as the table
// test pins, so read-only mode lets it run through to success.
TEST(ToolDispatch, SurfacingTheOutputTrackIsNotAChangeToTheMix) {
    Dispatch d;
    auto outputs = d.run({call("c1", "ensure_master_track")}, ChatModePreferences::Mode::readOnly);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_FALSE(ChatFixture::parsed(outputs[0].outputJSON).contains("guard")) << outputs[0].outputJSON;
    ASSERT_EQ(d.used.size(), 1u);
    EXPECT_EQ(d.used[0].tool, "ensure_master_track");
    EXPECT_TRUE(d.used[0].succeeded) << d.used[0].summary;
    EXPECT_TRUE(std::find(d.hookCalls.begin(), d.hookCalls.end(), "shield up") == d.hookCalls.end())
        << "the shield is raised only for tools that drive Logic's mix";
}

TEST(ToolDispatch, DialogGuardRefusesLogicBlockingToolsOnly) {
    Dispatch d;
    d.openDialog("Project Settings");
    // One batch with three fates. get_track_details is stopped by the dialog. set_track_mute could
    // be stopped by either guard, and its answer shows which one is asked first. read_skill passes
    // both and fails in its own handler for want of arguments.
    auto outputs =
        d.run({call("c1", "get_track_details"), call("c2", "set_track_mute"), call("c3", "read_skill")},
              ChatModePreferences::Mode::readOnly);
    ASSERT_EQ(outputs.size(), 3u);
    auto first = ChatFixture::parsed(outputs[0].outputJSON);
    EXPECT_EQ(first["guard"], "dialog");
    EXPECT_EQ(
        first["message"],
        "Logic is showing a dialog right now: \"Logic's 'Project Settings' window is open in front of the "
        "project\". Nothing can be read or changed reliably until it is dismissed. Stop calling tools, tell "
        "the "
        "user exactly what the dialog says, and ask them to close it in Logic, then continue.");
    // Enrichment would add a `tool` key, as it does for the third call below.
    EXPECT_EQ(first.size(), 3u) << "no enrichment for a dialog refusal";
    EXPECT_EQ(ChatFixture::parsed(outputs[1].outputJSON)["guard"], "read_only")
        << "read-only is tested first";
    auto third = ChatFixture::parsed(outputs[2].outputJSON);
    EXPECT_FALSE(third.contains("guard")) << "read_skill does not wait for Logic's dialog";
    EXPECT_EQ(third["tool"], "read_skill") << "the handler's error is enriched";
    EXPECT_EQ(third["status"], "error");
}

// An error thrown outside a call's handler (here Logic's accessibility answering a read with one)
// never costs a call its output or the batch its later calls: before the handler it becomes the call's
// error output, after the handler the call keeps its own, and the shield comes down at the batch end.
TEST(ToolDispatch, AnErrorOutsideAHandlerKeepsEveryOutputAndTheBatch) {
    struct Case {
        const char* name;
        bool afterTheHandler;  // the first read once the call has its record throws, else the first read
        std::string status;    // the first call's output
        bool succeeded;
    };
    const std::vector<Case> cases{{"the dialog check before the call", false, "error", false},
                                  {"a step after the call", true, "ok", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dispatch d(sim::ScenarioBuilder().project("Song").track("Kick").selected().track("Bass").build());
        bool thrown = false;
        // The conditions place the throw exactly. Hook calls exist only once the batch has raised
        // the shield, so earlier reads pass untouched. After that, an empty `used` means the first
        // call has no record yet, and a size of 1 means its handler is done. Returning nullopt
        // leaves a read as it is.
        d.world.ax.addFault([&](const sim::SimNode&, const std::string&) -> std::optional<AXError> {
            if (!thrown && !d.hookCalls.empty() && d.used.size() == (c.afterTheHandler ? 1u : 0u)) {
                // Set before throwing, so the fault strikes once. In the second case `used` still
                // has one record while list_tracks runs, and without the flag that call's reads
                // would throw too.
                thrown = true;
                throw std::runtime_error("accessibility broke");
            }
            return std::nullopt;
        });
        std::vector<AgentToolOutputPayload> outputs;
        EXPECT_NO_THROW(outputs =
                            d.run({call("c1", "set_track_mute", R"({"track_names":["Bass"],"enabled":true})"),
                                   call("c2", "list_tracks")}));
        // `thrown` is declared after `d` and so dies first, while the fault refers to it. Taking
        // the fault out here keeps it from outliving what it captured.
        d.world.ax.clearFaults();
        ASSERT_TRUE(thrown);
        ASSERT_EQ(outputs.size(), 2u);
        ASSERT_EQ(d.used.size(), 2u);
        const auto first = ChatFixture::parsed(outputs[0].outputJSON);
        EXPECT_EQ(first["status"], c.status) << outputs[0].outputJSON;
        if (!c.succeeded) {
            EXPECT_EQ(
                first["message"],
                "Velmora hit an internal error while running this tool, so it stopped before finishing.");
        }
        EXPECT_EQ(d.used[0].succeeded, c.succeeded);
        // Read from the simulated project and not from the output, so a success reported without
        // any effect on the track would fail.
        bool bassMuted = false;
        for (const auto& track : d.world.logic.project().tracks)
            if (track.name == "Bass") bassMuted = track.muted;
        EXPECT_EQ(bassMuted, c.succeeded) << "the mute landed only if it ran";
        EXPECT_TRUE(d.used[1].succeeded) << "the next call ran: " << outputs[1].outputJSON;
        EXPECT_EQ(d.hookCalls, (std::vector<std::string>{"shield up", "close plug-in", "shield down"}));
    }
}

// A call whose error output cannot be made either (memory ran out even for its message) leaves the
// batch for the turn's failure exit, and Logic's plug-in window is closed and the shield lowered on
// its way out.
TEST(ToolDispatch, AnErrorLeavingTheBatchLowersTheShieldFirst) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    Dispatch d;
    d.hookCalls.reserve(8);  // the hooks then record without memory
    // By the time this runs, the first call has raised the shield. The 4096-byte string then fails
    // to allocate, and since the shortage is not limited to one failure, building the error output
    // fails as well, which is what drives the exception out of the batch.
    d.executor.onUpdateTrackDescription = [](const std::string&, const std::string& description) {
        testing::failAllocationsOnThisThread();
        std::string copy(4096, ' ');
        copy += description;
    };
    bool escaped = false;
    {
        // Enough for the smallest pieces (the hooks' records, the log line), not for the output's message.
        testing::FailLargeAllocations shortage(64, testing::FailLargeAllocations::Threads::thoseThatAsk);
        try {
            d.run({call("c1", "set_track_mute", R"({"track_names":["Bass"],"enabled":true})"),
                   call("c2", "update_track_description", R"({"trackName":"Bass","description":"x"})")});
        } catch (const std::bad_alloc&) {
            escaped = true;
        }
    }
    // The shortage ended with the scope above, so these expectations can allocate again.
    EXPECT_TRUE(escaped);
    EXPECT_EQ(d.hookCalls, (std::vector<std::string>{"shield up", "close plug-in", "shield down"}));
}

// Two rules meet here: one listen in a round, and at most two identical listens in a turn. Round 0
// runs the first and refuses a second, round 1 repeats the first, and round 2 is the third
// attempt, refused with a count of 2.
TEST(ToolDispatch, ListenGuards) {
    Dispatch d;
    // The same values with another key order and other spacing. Both must count as one listen, so
    // the comparison cannot be made on the raw text.
    const std::string listen = R"({"start_bar": 5, "duration_seconds": 8})";
    const std::string sameListen = R"({"duration_seconds":8,"start_bar":5})";
    // The second call has different arguments, so its refusal comes from sharing the round and not
    // from repeating a listen.
    auto outputs = d.run({call("a", "listen_to_playback", listen), call("b", "listen_to_playback", "{}")});
    ASSERT_EQ(outputs.size(), 2u);
    auto second = ChatFixture::parsed(outputs[1].outputJSON);
    EXPECT_EQ(second["guard"], "one_listen_per_round");
    EXPECT_EQ(
        second["message"],
        "Rejected: listen_to_playback was already called in this round. Only ONE listen per round \u2014 the "
        "playback head and solo state are shared, so parallel listens would race. Listen to one track at a "
        "time across multiple rounds, observing each result before the next listen.");
    EXPECT_EQ(second["tool"], "listen_to_playback") << "listen refusals are enriched";
    EXPECT_TRUE(second.contains("recovery"));

    // Each later call gets a round of its own, which keeps the rule of one listen per round from
    // answering before the rule under test.
    d.run({call("c", "listen_to_playback", sameListen)}, ChatModePreferences::Mode::full, 1);
    outputs = d.run({call("d", "listen_to_playback", listen)}, ChatModePreferences::Mode::full, 2);
    auto third = ChatFixture::parsed(outputs[0].outputJSON);
    EXPECT_EQ(third["guard"], "identical_listen");
    EXPECT_EQ(third["message"],
              "Rejected: this exact listen (same bars, tracks and solo) already ran 2 times this turn and "
              "nothing in "
              "Logic has changed since, so the audio is the same. Re-listening will not produce a different "
              "capture. Use the capture you have (analyze_audio), change something, or call respond.");
    EXPECT_EQ(d.used.back().summary, third["message"]) << "the record carries the refusal text";
    // Only the guard is looked at. The missing key reads as "", so the check holds whether the
    // listen itself succeeds or fails.
    EXPECT_EQ(ChatFixture::parsed(
                  d.run({call("e", "listen_to_playback", R"({"start_bar":5,"duration_seconds":9})")},
                        ChatModePreferences::Mode::full, 3)[0]
                      .outputJSON)
                  .value("guard", ""),
              "")
        << "another value is another listen";

    // The call after this has the very arguments refused in round 2, so it gets past the guard
    // only if the count of earlier listens is gone.
    d.executor.beginTurn(d.thread, "next");
    EXPECT_EQ(ChatFixture::parsed(d.run({call("f", "listen_to_playback", listen)})[0].outputJSON)
                  .value("guard", ""),
              "")
        << "a new turn forgets its listens";
}

// Five calls cover the ways a name or its arguments can miss: the second uses `track_name` where
// the tool wants `trackName`, the fourth differs from a real tool only in its capital letter, and
// the fifth has no name. Each still gets an output and a record in the order of the calls.
TEST(ToolDispatch, RoutingAnswersTheToolsItOwnsAndUnknownNames) {
    Dispatch d;
    std::vector<std::pair<std::string, std::string>> described;
    d.executor.onUpdateTrackDescription = [&](const std::string& t, const std::string& text) {
        described.emplace_back(t, text);
    };
    auto outputs =
        d.run({call("1", "update_track_description", R"({"trackName":"Bass","description":"DI bass"})"),
               call("2", "update_track_description", R"({"track_name":"Bass","description":"x"})"),
               call("3", "update_song_brief", R"({"brief":"Warm indie"})"), call("4", "List_tracks"),
               call("5", "")});
    ASSERT_EQ(outputs.size(), 5u);
    EXPECT_EQ(outputs[0].outputJSON, R"({"ok":true})");
    // One entry only: the second call was turned down before it could reach the callback.
    EXPECT_EQ(described, (std::vector<std::pair<std::string, std::string>>{{"Bass", "DI bass"}}));
    EXPECT_EQ(d.used[0].summary, "Saved description for Bass: DI bass");
    EXPECT_EQ(ChatFixture::parsed(outputs[1].outputJSON)["message"], "Invalid arguments");
    EXPECT_EQ(outputs[2].outputJSON, R"({"ok":true})");
    EXPECT_EQ(d.conversations.songBrief(d.thread), "Warm indie");
    EXPECT_EQ(ChatFixture::parsed(outputs[3].outputJSON)["message"],
              "Model requested unknown tool: List_tracks");
    EXPECT_EQ(ChatFixture::parsed(outputs[4].outputJSON)["message"], "Model requested unknown tool: ");
    // Three of the five calls failed, but just the two unknown names leave an entry in the
    // conversation. The invalid arguments of the second call are told to the model alone, through
    // its output.
    auto entries = d.conversations.conversationState(d.thread).entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].role, ConversationRole::tool);
    EXPECT_EQ(entries[0].content, "Model requested unknown tool: List_tracks");
    std::vector<bool> succeeded;
    for (const auto& e : d.used) succeeded.push_back(e.succeeded);
    EXPECT_EQ(succeeded, (std::vector<bool>{true, false, true, false, false}));
    for (std::size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(d.used[i].callID, outputs[i].callID);
}

// Whatever a call lets escape becomes that call's error output and failed record; the batch goes on.
TEST(ToolDispatch, AnExceptionThatEscapesACallBecomesItsErrorAndTheBatchGoesOn) {
    struct Case {
        // Run from inside the handler. Running out of memory has a message of its own, while the
        // text of another exception ("broken") does not appear in what the model is told.
        std::function<void()> fail;
        const char* message;
    };
    const std::vector<Case> cases{
        {[] { throw std::bad_alloc(); },
         "Velmora ran out of memory while running this tool, so it stopped before finishing."},
        {[] { throw std::runtime_error("broken"); },
         "Velmora hit an internal error while running this tool, so it stopped before finishing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Dispatch d;
        // update_track_description hands its arguments to this callback, which gives the test a
        // place to throw in the middle of a handler.
        d.executor.onUpdateTrackDescription = [&](const std::string&, const std::string&) { c.fail(); };
        auto outputs =
            d.run({call("1", "update_track_description", R"({"trackName":"Bass","description":"x"})"),
                   call("2", "list_tracks")});
        ASSERT_EQ(outputs.size(), 2u);
        EXPECT_EQ(outputs[0].callID, "1");
        const auto failed = ChatFixture::parsed(outputs[0].outputJSON);
        EXPECT_EQ(failed["status"], "error");
        EXPECT_EQ(failed["message"], c.message);
        // The error made from the exception is enriched with the tool's name, like an error the
        // handler returns itself.
        EXPECT_EQ(failed["tool"], "update_track_description");
        ASSERT_EQ(d.used.size(), 2u);
        EXPECT_EQ(d.used[0].summary, c.message);
        EXPECT_FALSE(d.used[0].succeeded);
        EXPECT_EQ(d.used[0].callID, "1");
        EXPECT_TRUE(d.used[1].succeeded) << "the next call ran";
        EXPECT_EQ(outputs[1].callID, "2");
    }
}

// Which argument names the thing touched depends on the tool. ensure_bus_track lends its
// `source_track` and ignores `track_name`, rename_track lends the current name and not the new
// one, and update_track_description reads `trackName` even when `track_name` is there too. A key
// under the wrong name, such as `plugin`, lends nothing.
TEST(ToolMemories, EachToolLendsOnlyTheArgumentsThatNameWhatItTouches) {
    struct Case {
        std::string tool;
        Json args;
        std::vector<std::string> plugins, tracks;
    };
    // Names are trimmed and blanks dropped, so "Bass,, ,Vox," yields Bass and Vox. In the array
    // for set_track_mute the number 3 is skipped, and in `tracks` for set_track_volume only
    // objects with a `track_name` count. listen_to_playback takes its tracks from a
    // comma-separated string, and an array there yields none.
    const std::vector<Case> cases = {
        {"add_plugin", {{"plugin_name", " Channel EQ\t"}, {"track_name", "Bass"}}, {"Channel EQ"}, {"Bass"}},
        {"get_plugin_parameters", {{"plugin", "Channel EQ"}, {"track_name", "Bass"}}, {}, {"Bass"}},
        {"reorder_plugin", {{"plugin_name", "Channel EQ"}, {"track_name", "Bass"}}, {}, {"Bass"}},
        {"set_folder_expanded", {{"track_name", "Drums"}}, {}, {"Drums"}},
        {"ensure_bus_track", {{"source_track", "Vox"}, {"track_name", "Aux 1"}}, {}, {"Vox"}},
        {"rename_track", {{"current_name", "Gtr"}, {"new_name", "Lead"}}, {}, {"Gtr"}},
        {"update_track_description", {{"trackName", "Keys"}, {"track_name", "Bass"}}, {}, {"Keys"}},
        {"set_track_mute",
         {{"track_names", Json::array({"Kick", " Snare\t", 3, "  "})}},
         {},
         {"Kick", "Snare"}},
        {"set_track_volume",
         {{"tracks", Json::array({{{"track_name", "Bass"}}, {{"value", "-3 dB"}}, "Vox"})}},
         {},
         {"Bass"}},
        {"listen_to_playback", {{"tracks", "Bass,, ,Vox,"}}, {}, {"Bass", "Vox"}},
        {"listen_to_playback", {{"tracks", Json::array({"Bass"})}}, {}, {}},
        {"respond", {{"visual", {{"tracks", "Kick, Bass"}}}}, {}, {"Kick", "Bass"}},
        {"study_track", {{"track_name", "Bass"}}, {}, {}},
        {"expand_folder", {{"track_name", "Drums"}}, {}, {}},
        {"get_arrangement", {{"track_name", "Bass"}}, {}, {}},
    };
    for (const auto& c : cases) {
        auto keys = ChatToolExecutor::memoryKeysFromArgs(c.tool, c.args);
        EXPECT_EQ(keys.pluginKeys, c.plugins) << c.tool << " " << c.args;
        EXPECT_EQ(keys.trackKeys, c.tracks) << c.tool << " " << c.args;
    }

    Dispatch d;
    // The key ties the note to one track in one project, so the project name has to be passed
    // along to find it.
    d.memories.add("track:Bass@Song", "The DI is noisy");
    // "Bass" and "bass" lead to the same memory, which must be returned once and not once for each
    // spelling.
    auto twice = d.executor.resolveMemoriesForToolCall("set_track_mute", R"({"track_names":["Bass","bass"]})",
                                                       std::string("Song"));
    ASSERT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice[0].note, "The DI is noisy");
    // The same track and project as above, but study_track lends no keys, so the note is not
    // looked up.
    EXPECT_TRUE(
        d.executor.resolveMemoriesForToolCall("study_track", R"({"track_name":"Bass"})", std::string("Song"))
            .empty());
}

TEST(ToolDispatch, MemoriesAreAttachedAndCallsAreLogged) {
    Dispatch d;
    d.memories.add("plugin:Channel EQ", "Keep the low cut at 40 Hz");
    // Both calls name the same plug-in, yet only the first gets the note: remember is a tool that
    // memories are not attached to.
    auto outputs = d.run({call("c1", "get_plugin_parameters", R"({"plugin_name":"Channel EQ"})"),
                          call("c2", "remember", R"({"plugin_name":"Channel EQ"})")});
    auto first = ChatFixture::parsed(outputs[0].outputJSON);
    ASSERT_TRUE(first.contains("memories")) << outputs[0].outputJSON;
    EXPECT_EQ(first["memories"][0]["note"], "Keep the low cut at 40 Hz");
    EXPECT_FALSE(ChatFixture::parsed(outputs[1].outputJSON).contains("memories"));
    d.logger.flush();
    auto dirs = std::vector<std::filesystem::path>();
    for (const auto& e : std::filesystem::directory_iterator(d.logger.logsDir())) dirs.push_back(e.path());
    EXPECT_TRUE(dirs.empty()) << "no turn is open, so no file is written";
    d.logger.beginTurn("hi", d.thread);
    d.run({call("c3", "list_tracks"), call("c4", "control_transport")});
    d.logger.flush();
    // Counts the files recognised below. Without it, a missing or renamed log file would skip its
    // checks and the test would still pass.
    int found = 0;
    // The walk promises no order, so files are recognised by name: the call's place in the turn as
    // two digits, then the tool. The turn was opened just before this batch, so numbering starts
    // at 01.
    for (const auto& e : std::filesystem::recursive_directory_iterator(d.logger.logsDir())) {
        auto j = ChatFixture::parsed(readWholeFile(e.path()).value_or(""));
        if (e.path().filename() == "01_list_tracks.json") {
            ++found;
            EXPECT_EQ(j["callId"], "c3");
            EXPECT_EQ(j["succeeded"], true);
            EXPECT_EQ(j["output"]["tracks"].size(), 3u);
        } else if (e.path().filename() == "02_control_transport.json") {
            ++found;
            EXPECT_EQ(j["succeeded"], false);
            EXPECT_EQ(j["output"]["status"], "error");
            EXPECT_FALSE(j["output"].contains("tool")) << "the log holds the output before enrichment";
        }
    }
    EXPECT_EQ(found, 2);
}

// The cancellation is set before the batch begins, so no call gets an output or a record. A caller
// therefore cannot count on one output per call once a turn is cancelled.
TEST(ToolDispatch, CancellationStopsBeforeTheNextCall) {
    Dispatch d;
    TurnCancellation cancel;
    cancel.cancel();
    EXPECT_TRUE(d.run({call("c1", "get_track_details"), call("c2", "list_tracks")},
                      ChatModePreferences::Mode::full, 0, cancel)
                    .empty());
    EXPECT_TRUE(d.used.empty());
    EXPECT_TRUE(d.hookCalls.empty()) << "the shield is not touched";
}

// control_transport without an `action` fails, so five calls give five failures, of which only the
// first three are reported. The hooks are changed before the executor is built from the services.
TEST(ToolDispatch, FailureReportsAreCappedPerTurn) {
    ChatFixture fx;
    auto services = fx.executorServices();
    services.hooks.shareConversations = [] { return true; };
    services.hooks.axStateDump = [](std::size_t) { return std::string("tree"); };
    // Guards the vector while reports may arrive from another thread. It is read without the lock
    // only after the scope below has ended and the executor is destroyed.
    std::mutex m;
    std::vector<std::string> reports;
    {
        ChatToolExecutor executor(services);
        executor.reportToolFailure = [&](const std::string&, const std::string& tool, const std::string&,
                                         const std::string& output) {
            std::lock_guard lock(m);
            // Keeps the diagnostics at the end of the output, which makes the expected text short.
            // If the marker were missing, find would give npos and substr would throw.
            reports.push_back(tool + ":" + output.substr(output.find("AX_DIAGNOSTICS")));
        };
        std::vector<ToolExecution> used;
        std::vector<AgentToolCall> calls;
        for (int i = 0; i < 5; ++i) calls.push_back(call(std::to_string(i), "control_transport"));
        executor.executeToolCalls(calls, requestIn(ChatModePreferences::Mode::full), fx.newThread(), 0,
                                  std::nullopt, used);
    }
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "control_transport:AX_DIAGNOSTICS:\ntree");
}

// A failed call's report is diagnostics: when memory runs out making it (the state dump is the large
// part), the report is given up, the call keeps its own error and the batch goes on; once memory is
// back, the next failed call of the turn is reported. The second case is a call that itself runs out
// of memory and whose report then does too.
TEST(ToolDispatch, AReportThatRunsOutOfMemoryIsGivenUpAndTheBatchGoesOn) {
    if (!testing::canFailAllocations()) GTEST_SKIP() << "a sanitizer owns operator new";
    struct Case {
        const char* name;
        AgentToolCall failing;
        std::string message;  // the failing call's error, when it is memory running out
    };
    const std::vector<Case> cases{
        {"the dump runs out", call("c1", "control_transport"), ""},
        {"the call and then the dump run out",
         call("c1", "update_track_description", R"({"trackName":"Bass","description":"x"})"),
         "Velmora ran out of memory while running this tool, so it stopped before finishing."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChatFixture fx;
        auto services = fx.executorServices();
        // Memory runs out for the next kilobyte the turn's thread asks for once the first report is
        // begun.
        auto reports = std::make_shared<int>(0);
        // Asked when a report begins, so the first report arms one failure and the state dump runs
        // into it. With `once`, memory is back for the calls that follow, and the second report
        // finds a count of 2 and arms nothing. The count sits behind a shared pointer, so copies
        // of the hook share it.
        services.hooks.shareConversations = [reports] {
            if (++*reports == 1) testing::failAllocationsOnThisThread(testing::Failing::once);
            return true;
        };
        services.hooks.axStateDump = [&fx](std::size_t maxChars) {
            return fx.inspector.axStateDump(maxChars);
        };
        std::mutex m;
        std::vector<std::string> reported;
        std::vector<AgentToolOutputPayload> outputs;
        std::vector<ToolExecution> used;
        bool escaped = false;
        {
            ChatToolExecutor executor(services);
            executor.reportToolFailure = [&](const std::string&, const std::string& tool, const std::string&,
                                             const std::string&) {
                std::lock_guard lock(m);
                reported.push_back(tool);
            };
            // Only the second case gets here. The 4096-byte string exceeds the limit and the call
            // fails, but the 82-character error message fits below 1024 bytes. That is why this
            // call can still answer, while in the test with a limit of 64 the error leaves the
            // batch.
            executor.onUpdateTrackDescription = [](const std::string&, const std::string& description) {
                testing::failAllocationsOnThisThread();
                std::string copy(4096, ' ');
                copy += description;
            };
            testing::FailLargeAllocations shortage(1024,
                                                   testing::FailLargeAllocations::Threads::thoseThatAsk);
            try {
                outputs = executor.executeToolCalls(
                    {c.failing, call("c2", "list_tracks"), call("c3", "control_transport")},
                    requestIn(ChatModePreferences::Mode::full), fx.newThread(), 0, std::nullopt, used);
            } catch (...) {
                escaped = true;
            }
        }
        ASSERT_FALSE(escaped);
        ASSERT_EQ(outputs.size(), 3u);
        ASSERT_EQ(used.size(), 3u);
        EXPECT_FALSE(used[0].succeeded);
        if (!c.message.empty()) {
            EXPECT_EQ(ChatFixture::parsed(outputs[0].outputJSON)["message"], c.message);
        }
        EXPECT_TRUE(used[1].succeeded) << "the next call ran: " << outputs[1].outputJSON;
        EXPECT_FALSE(used[2].succeeded);
        // In the first case c1 and c3 are the same tool, so it is the single entry that shows the
        // first report was given up. In the second case the name shows it as well.
        EXPECT_EQ(reported, std::vector<std::string>{"control_transport"}) << "only the third call's report";
    }
}

// An empty batch still compares the open project with the one remembered, so run({}) is enough to
// trigger the reset. The test passes through three situations: no project remembered yet, the same
// project again, and another project.
TEST(ToolDispatch, ProjectChangeResetsPerProjectState) {
    Dispatch d;
    // Filled before the first run, to show that storing the first project's name clears nothing.
    d.inspector.busToTrackCache["Bus 1"] = "Reverb";
    d.inspector.lastMixerSnapshot = MixerSnapshot{};
    d.run({});
    EXPECT_EQ(d.executor.state().lastProjectForActivityMap, d.world.logic.project().name);
    EXPECT_EQ(d.inspector.busToTrackCache.size(), 1u) << "the first key is only stored";
    // What the executor learned about this project, and what it keeps for the application's run.
    d.executor.beginTurn(d.thread, "m");
    PluginSlot companion;
    companion.name = "Velmora";
    d.executor.updateVelmoraCache("Bass", {companion});
    d.executor.recordSendOffer("Bass", "Bus 1");
    d.executor.noteLogicWrite("set_track_volume", R"({"track_name":"Bass","volume_db":-6})", "{}");
    d.executor.noteChainSeen("Bass");
    d.run({});
    // A reference, not a copy: the expectations after the switch to Song B read the executor's
    // present state through it.
    const auto& state = d.executor.state();
    EXPECT_EQ(state.velmoraPresenceCache.size(), 1u) << "the same project keeps what was learned";
    EXPECT_FALSE(state.unheardChanges.isEmpty());
    // The project's name is taken from the window title, so "Song B - Tracks" makes the remembered
    // project "Song B".
    d.world.logic.state().mainWindowTitle = "Song B - Tracks";
    d.world.logic.refresh();
    d.run({});
    EXPECT_EQ(state.lastProjectForActivityMap, "Song B");
    EXPECT_TRUE(d.inspector.busToTrackCache.empty());
    EXPECT_FALSE(d.inspector.lastMixerSnapshot);
    EXPECT_TRUE(state.velmoraPresenceCache.empty());
    EXPECT_TRUE(state.sendOffers.empty());
    EXPECT_TRUE(state.unheardChanges.isEmpty());
    EXPECT_EQ(state.chainFirstSeenTurn.size(), 1u) << "kept for the application's run";
    EXPECT_TRUE(state.lastLogicWriteAt.has_value()) << "kept for the application's run";
    // A single entry proves two things: the first and the repeated project cause no reset, and an
    // empty batch does not raise the shield.
    EXPECT_EQ(d.hookCalls, (std::vector<std::string>{"reset activity map"}));
}

// State is cleared at different moments. A new turn empties the parameter adjustments and the
// written tracks, a change of thread also drops the unheard changes, and the turn in which a chain
// was first seen stays as it was.
TEST(ToolExecutorState, TurnStartResetsTurnFieldsAndThreadChangeForgetsUnheardChanges) {
    Dispatch d;
    d.executor.beginTurn("t1", "first");
    d.executor.markPluginSeen("t1", " Bass ", "Channel EQ Pro");
    // No rejection means the write may go ahead. Track names are compared trimmed and without
    // regard to case, and "channel eq" is enough to match the seen "Channel EQ Pro".
    EXPECT_EQ(d.executor.blindWriteRejection("t1", "bass", "channel eq"), std::nullopt);
    // rfind with position 0 tests for a prefix: it gives 0 when the text starts with the phrase
    // and npos otherwise. The track was seen, but not with this plug-in, so the write is refused.
    EXPECT_NE(d.executor.blindWriteRejection("t1", "Bass", "Compressor")
                  .value_or("")
                  .rfind("Blind write refused: ", 0),
              std::string::npos);
    d.executor.recordParameterAdjustment("t1", "k", "1");
    d.executor.noteChainSeen("Bass");
    d.executor.noteLogicWrite("set_track_volume", R"({"track_name":"Bass","volume_db":-6})", "{}");
    ASSERT_FALSE(d.executor.state().unheardChanges.isEmpty());
    ASSERT_FALSE(d.executor.state().tracksWrittenThisTurn.empty());
    d.executor.beginTurn("t1", "second");
    d.executor.noteChainSeen("Bass");
    EXPECT_EQ(d.executor.state().turnCounter, 2);
    // The key joins the thread and the lower-case track name. Bass is noted again in turn 2, but
    // the value stays 1.
    EXPECT_EQ(d.executor.state().chainFirstSeenTurn.at("t1|bass"), 1) << "first sighting only";
    // The adjustments are emptied but the thread keeps its entry; `at` would throw if the entry
    // itself were gone.
    EXPECT_TRUE(d.executor.state().paramAdjustmentsThisTurn.at("t1").empty());
    EXPECT_TRUE(d.executor.state().tracksWrittenThisTurn.empty());
    EXPECT_FALSE(d.executor.state().unheardChanges.isEmpty()) << "the same thread still has changes to hear";
    d.executor.beginTurn("t2", "third");
    EXPECT_TRUE(d.executor.state().unheardChanges.isEmpty()) << "another thread forgets them";
    EXPECT_EQ(d.executor.blindWriteRejection("t2", "bass", "channel eq pro").has_value(), true)
        << "another thread starts its own seen set";
}

// The result is a pair of a window and a reason, and each situation here fills one side. The
// reasons go from the most specific to the plainest: another language, a window that cannot be
// found, and Logic not running.
TEST(MainWindowCheck, FindsTheWindowOrExplainsWhyNot) {
    Dispatch d;
    d.executor.beginTurn(d.thread, "m");
    auto [window, failure] = d.executor.mainWindowOrFailure();
    EXPECT_TRUE(window);
    EXPECT_FALSE(failure);

    d.world.logic.state().language = "de";
    d.world.logic.state().mainWindowInAccessibility = false;
    d.world.logic.refresh();
    // Measured on the world's clock. Five waits adding up to 2.5 seconds are half a second each,
    // spent before the window is given up.
    auto start = d.world.clock.now();
    auto hidden = d.executor.mainWindowOrFailure();
    EXPECT_FALSE(hidden.first);
    EXPECT_EQ(hidden.second.value_or("").rfind("Logic Pro is running in another language (code 'de')", 0),
              0u);
    EXPECT_NEAR(Clock::toSeconds(d.world.clock.now() - start), 2.5, 0.2) << "five short waits";

    // The window is still missing, but a regional form of English does not count as another
    // language, so the general reason takes the place of the language hint.
    d.world.logic.state().language = "en-GB";
    d.world.logic.refresh();
    EXPECT_EQ(d.executor.mainWindowOrFailure().second.value_or("").rfind(
                  "Logic responded, but its project window", 0),
              0u);

    d.world.logic.quit();
    EXPECT_EQ(d.executor.mainWindowOrFailure().second, "Logic Pro is not running.");
}

// Two counts decide when to stop asking. Stalls in a row are limited to three and start again once
// a window is found; stalls in the turn are limited to six and start again only with a new turn.
// The first half reaches six without three in a row, and the second reaches three in a row with no
// more than three in the turn.
TEST(MainWindowCheck, StallsAreCountedPerTurnAndPastTheLimitLogicIsNotAskedAgain) {
    Dispatch d;
    d.executor.beginTurn(d.thread, "Play it.");
    bool stalled = false;
    // A stalled Logic answers no read of its windows.
    d.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            if (stalled && attribute == "AXWindows" && node.role() == "AXApplication")
                return AXError::CannotComplete;
            return std::nullopt;
        });
    auto transport = [&] {
        auto outputs = d.run({call("t", "get_transport")}, ChatModePreferences::Mode::full, 1);
        return outputs.empty() ? Json() : ChatFixture::parsed(outputs[0].outputJSON);
    };
    // Compared as a prefix by isStall below, since the message goes on after this sentence. The
    // text from `limit` is compared whole, which is how the two answers are told apart.
    const std::string stall = "Logic is not responding to Velmora's interface reads right now (AX error " +
                              std::to_string(axCode(AXError::CannotComplete)) + ").";
    auto limit = [](int n) {
        return "Logic is still not responding to Velmora (" + std::to_string(n) +
               " reads timed out this turn). No more Logic tools this turn: stop, tell the user Logic looks "
               "busy (a big plugin window loading, or a dialog open) or its project window is hidden, and "
               "ask "
               "them to bring it forward and try again.";
    };
    auto isStall = [&](const Json& out) {
        return out["status"] == "error" && out["message"].get<std::string>().rfind(stall, 0) == 0;
    };

    // Two stalls, then a found window: the stalls in a row count again from 0, the turn's do not.
    for (int round = 0; round < 2; ++round) {
        stalled = true;
        EXPECT_TRUE(isStall(transport())) << round;
        EXPECT_TRUE(isStall(transport())) << round;
        stalled = false;
        EXPECT_EQ(transport()["status"], "ok") << round;
    }
    stalled = true;
    // The two rounds left four stalls in the turn and none in a row. These two bring the counts to
    // six and two.
    EXPECT_TRUE(isStall(transport()));
    EXPECT_TRUE(isStall(transport()));
    // Six stalls in the turn with two in a row: the limit, naming the larger count, and without
    // waiting for a window that does not come.
    const auto sleepsBefore = d.world.clock.sleepCount();
    auto out = transport();
    EXPECT_EQ(out["message"], limit(6)) << out;
    EXPECT_EQ(d.world.clock.sleepCount(), sleepsBefore);
    // Logic would answer now, so getting the limit once more shows that it is decided from the
    // counts before any read.
    stalled = false;
    EXPECT_EQ(transport()["message"], limit(6)) << "Logic is not asked again this turn";

    // Three in a row are a limit of their own; the next turn starts over.
    d.executor.beginTurn(d.thread, "Again.");
    EXPECT_EQ(transport()["status"], "ok");
    stalled = true;
    // Each of the three still gets the ordinary stall message; the limit is announced by the call
    // after them.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isStall(transport())) << i;
    EXPECT_EQ(transport()["message"], limit(3));
}

// executeRespond is called directly, so neither guards nor enrichment shape its output. The five
// calls go from unreadable arguments to a finished chart, and each adds a record to the local
// `used`, including the failed ones.
TEST(RespondTool, ProseAndVisuals) {
    Dispatch d;
    std::vector<ToolExecution> used;
    auto& ex = d.executor;
    EXPECT_EQ(ChatFixture::parsed(ex.executeRespond("r", "[]", "t", used).outputJSON)["message"],
              "Malformed arguments.");
    EXPECT_EQ(
        ChatFixture::parsed(ex.executeRespond("r", R"({"prose":" \n "})", "t", used).outputJSON)["message"],
        "`prose` is required and cannot be empty.");
    // The prose is trimmed. A visual whose `tracks` is an array is passed over without a word,
    // unlike the next call, where a well-formed request lacking data is answered with
    // `droppedVisual`. In neither case is the prose lost.
    EXPECT_EQ(ex.executeRespond("r", R"({"prose":" Done. ","visual":{"type":"x","tracks":["a"]}})", "t", used)
                  .outputJSON,
              R"({"prose":"Done.","status":"ok"})");
    EXPECT_EQ(ChatFixture::parsed(
                  ex.executeRespond("r", R"({"prose":"p","visual":{"type":"freq_curve","tracks":"Kick"}})",
                                    "t", used)
                      .outputJSON)["droppedVisual"],
              "no recent listen_to_playback data for Kick");

    // Only the snare's loudness is set, so the Kick's -100 and 1 further down are the defaults for
    // values left unfilled.
    AudioAnalysisToolResult::TrackAnalysisInfo kick, bass, snare;
    kick.trackName = "Kick";
    bass.trackName = "Bass";
    snare.trackName = "SNARE";
    snare.shortTermLufs = -14;
    ex.noteListenAnalysis("t", {kick, bass});
    // The second pass takes the place of the first. Bass was only in the first, so its data is not
    // used although the chart asks for it.
    ex.noteListenAnalysis("t", {snare, kick});
    auto out = ChatFixture::parsed(
        ex.executeRespond("r",
                          R"({"prose":"p","visual":{"type":"band_energy","tracks":" Kick, snare,,Bass "}})",
                          "t", used)
            .outputJSON);
    // The summary repeats the tracks as requested, Bass included, while the data follows the pass:
    // "snare" finds "SNARE" without regard to case, and it comes first because the pass lists it
    // first.
    EXPECT_EQ(out["diagramSummary"], "Band Energy \u2014 Kick, snare, Bass");
    EXPECT_EQ(out["metric"], "freq");
    ASSERT_EQ(out["tracks"].size(), 2u) << "the newest pass alone supplies the data";
    EXPECT_EQ(out["tracks"][0]["trackName"], "SNARE");
    EXPECT_EQ(out["tracks"][0]["shortTermLufs"], -14);
    EXPECT_EQ(out["tracks"][1]["shortTermLufs"], -100);
    EXPECT_EQ(out["tracks"][1]["phaseCorrelation"], 1);
    ASSERT_EQ(used.size(), 5u);
    EXPECT_FALSE(used[0].succeeded);
    EXPECT_EQ(used[2].summary, "Done.");
}

// A chat stays open while Logic opens another song: a chart of its Kick is not drawn from what the
// listen heard in the song before.
TEST(RespondTool, AChartIsNotDrawnFromTheListenOfTheSongBefore) {
    Dispatch d;
    const std::string chart = R"({"prose":"p","visual":{"type":"band_energy","tracks":"Kick"}})";
    // Makes the executor remember the present project. The first project seen is only stored, so
    // without this batch the later switch might not count as a change.
    d.run({call("r0", "respond", R"({"prose":"Heard."})")});
    AudioAnalysisToolResult::TrackAnalysisInfo kick;
    kick.trackName = "Kick";
    d.executor.noteListenAnalysis(d.thread, {kick});
    // Shows that the chart can be drawn before the switch, so the refusal at the end can only come
    // from the change of song.
    ASSERT_FALSE(
        ChatFixture::parsed(d.run({call("r1", "respond", chart)})[0].outputJSON).contains("droppedVisual"));

    d.world.logic.project().name = "Other Song";
    d.world.logic.refresh();
    auto out = ChatFixture::parsed(d.run({call("r2", "respond", chart)})[0].outputJSON);
    EXPECT_EQ(out["droppedVisual"], "no recent listen_to_playback data for Kick") << out;
}

// Unlike the titles of tool calls, a doubled underscore leaves two spaces here: "low_mID__air"
// becomes "Low MID  Air". The accented rows cover one letter stored as a single character and as a
// letter followed by its accent; the accent must stay attached to the capital.
TEST(RespondTool, EachWordOfAnOtherChartTypeStartsWithItsWholeCharacterCapitalised) {
    Dispatch d;
    AudioAnalysisToolResult::TrackAnalysisInfo kick;
    kick.trackName = "Kick";
    d.executor.noteListenAnalysis(d.thread, {kick});
    struct Case {
        std::string type;
        std::string title;
    };
    for (const auto& c :
         std::vector<Case>{{"\u00E9bauche_x", "\u00C9bauche X"},
                           {"e\u0301tat_du_mix", "E\u0301tat Du Mix"},  // a letter and its combining accent
                           {"low_mID__air", "Low MID  Air"}}) {         // the rest of a word stays as written
        // Built as JSON and then dumped, so the accented types are encoded by the library and not
        // by hand.
        const Json args = {{"prose", "p"}, {"visual", {{"type", c.type}, {"tracks", "Kick"}}}};
        auto out = ChatFixture::parsed(d.run({call("r", "respond", args.dump())})[0].outputJSON);
        EXPECT_EQ(out["diagramSummary"], c.title + " \u2014 Kick") << c.type;
        EXPECT_EQ(out["diagramType"], c.type);
    }
}

// A single setting of the target reduction is turned into a `params` list with one entry, the form
// a batch write takes. The name is matched trimmed and without regard to case, but passed on as
// written.
TEST(ToolRouting, TargetReductionIsReshapedForTheBatchWrite) {
    using E = ChatToolExecutor;
    // A `params` value already present is replaced, so the 1 inside it disappears. The other
    // arguments stay, here `track_name`.
    EXPECT_EQ(E::reshapedTargetReductionArguments(
                  R"({"track_name":"Vox","parameter_name":"  TARGET Reduction ","value":-4,"params":[1]})"),
              R"({"params":[{"parameter_name":"  TARGET Reduction ","value":-4}],"track_name":"Vox"})");
    // The short name is accepted too, and a missing value becomes an empty string, so the entry
    // has both keys in either case.
    EXPECT_EQ(E::reshapedTargetReductionArguments(R"({"parameter_name":"reduction"})"),
              R"({"params":[{"parameter_name":"reduction","value":""}]})");
    // Another parameter gives nullopt, meaning the arguments are not reshaped.
    EXPECT_EQ(E::reshapedTargetReductionArguments(R"({"parameter_name":"Threshold","value":-20})"),
              std::nullopt);
    // Sorted keys and no spacing give equal arguments an equal signature, whatever order the model
    // wrote them in. Text that cannot be parsed serves as its own signature.
    EXPECT_EQ(E::listenSignature(R"({"b": 1, "a": [2]})"), R"({"a":[2],"b":1})");
    EXPECT_EQ(E::listenSignature("not json"), "not json");
}

}  // namespace
}  // namespace velmora
