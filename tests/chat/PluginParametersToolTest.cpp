/*
 * Drives the `get_plugin_parameters` tool through the chat executor against a simulated Logic
 * song, and checks the JSON output, the recorded summary and whether a plug-in counts as read
 * before it may be written. The fixture connects the inspector, the plug-in maps and the capture
 * store to the executor and begins a turn. Tests then change the project, the window behaviour or
 * the clock before they call the tool; edits to tracks are followed by a refresh. The last two
 * tests skip the tool call and exercise the enrichment of a finished read and the slot resolver
 * directly.
 */
#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/PluginSlotResolver.hpp"
#include "chat/TurnCancellation.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// Track order matters because tests address Bass as `#2`. Plug-in chains are filled in by track
// name after the build; Delay Bus and Pad get none, which gives the tests an empty chain to read.
sim::Scenario song() {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .region("Kick", 1, 9)
                        .track("Bass")
                        .selected()
                        .region("Bass line", 1, 9)
                        .track("Keys")
                        .region("Keys", 1, 5)
                        .track("Delay Bus")
                        .track("Pad")
                        .build();
    for (auto& track : scenario.project.tracks) {
        if (track.name == "Kick") track.plugins = {"Velmora Plugin"};
        if (track.name == "Bass") {
            track.volumeDb = -6;
            // The companion plug-in holds slot 0, so Channel EQ is index 1 and Compressor index 2
            // in the expected outputs.
            track.plugins = {"Velmora Plugin", "Channel EQ", "Compressor"};
        }
        if (track.name == "Keys") track.plugins = {"Noise Gate", "Stereo Delay"};
    }
    return scenario;
}

// The simulated song with the shipped plug-in maps, a plug-in inspector on the executor's read tools
// and a store of the companion plug-in's captures.
struct PluginTool : ChatFixture {
    PluginTool() : ChatFixture(song()) {
        // Learned ranges are static state shared by the whole process, so they are pointed at a
        // file in this test's own directory before the maps are loaded.
        LearnedRanges::reset(dir.path() / LearnedRanges::kFileName);
        maps.reload();
        executor.readTools.pluginInspector = &plugins;
        executor.readTools.audioSnapshots = &snapshots;
        executor.beginTurn(thread, "What is on the bass?");
    }
    // This body runs before the base class is torn down, so the shared ranges are reset while the
    // temporary directory member still exists.
    ~PluginTool() { LearnedRanges::reset(); }

    sim::SimMixer* mixer = &world.logic.mixer();
    // The inspector wrapper takes `maps`, and the executor is given pointers to the wrapper and
    // the snapshot store, so these are declared first and outlive it.
    PluginMapStore maps;
    PluginInspector plugins{inspector, maps};
    // The store shares the simulated clock, so a test ages a capture by advancing that clock
    // instead of waiting.
    AudioSnapshotStore snapshots{world.clock};
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // Returns the output text untouched so that it can be compared byte for byte; `run` parses the
    // same text. Each call adds its record to `used`, which is why tests look at `used.back()` or
    // clear the list first. No output gives an empty string.
    std::string raw(const std::string& args) {
        ChatRequest request;
        auto outputs = executor.executeToolCalls({{"p1", "get_plugin_parameters", args}}, request, thread, 0,
                                                 std::string("Song"), used);
        return outputs.empty() ? std::string() : outputs[0].outputJSON;
    }
    Json run(const std::string& args) { return parsed(raw(args)); }
};

// Binary mode keeps line endings as stored. A file that cannot be opened yields an empty string,
// so a missing golden file shows up as a failed comparison rather than an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A sine of the given peak (full scale 1) at 8 kHz.
std::vector<std::int16_t> sine(double peak, double hz, double seconds) {
    // Four seconds give 4 * 8000 = 32000 samples. With a peak of 0.5 the largest sample is 0.5 *
    // 32767 = 16383.5, rounded to 16384, about -6.0 dBFS. The peak must not exceed 1, or the value
    // no longer fits in 16 bits.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * 8000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] =
            static_cast<std::int16_t>(std::lround(peak * 32767 * std::sin(2 * M_PI * hz * i / 8000.0)));
    return samples;
}

TEST(GetPluginParameters, ReadsTheCompressorWithItsDisplayTextsAndUnits) {
    PluginTool t;
    // The added newline belongs to the stored file as well, so both sides of the comparison end
    // the same way.
    const std::string produced = t.raw(R"({"track_name":"Bass","plugin_name":"Compressor"})") + "\n";
    const std::string golden = std::string(VELMORA_TEST_DATA_DIR) + "/tools/compressor-read.json";
    // With the variable set, the golden file is rewritten first. The temporary stream closes at
    // the end of this statement, so the comparison below already reads the new content and passes;
    // the checks after it still test the output itself.
    if (std::getenv("VELMORA_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << produced;
    EXPECT_EQ(produced, readFile(golden));
    const auto out = ChatFixture::parsed(produced);
    for (const auto& p : out["parameters"]) {
        // `editorAX` is left out of the tool's output, and on the compressor every parameter is
        // expected to be available.
        EXPECT_FALSE(p["def"].contains("editorAX")) << p["def"]["label"];
        EXPECT_FALSE(p.contains("unavailable")) << p["def"]["label"];
    }
    ASSERT_EQ(t.used.size(), 1u);
    EXPECT_EQ(t.used[0].summary, "Read 10 parameters from Compressor on Bass (mapped).");
    EXPECT_TRUE(t.used[0].succeeded);
    // A rejection is returned only while a plug-in has not been read. Reading the compressor
    // clears it for that plug-in alone, so the equaliser on the same track is still refused.
    EXPECT_FALSE(t.executor.blindWriteRejection(t.thread, "Bass", "Compressor")) << "marked as read";
    EXPECT_TRUE(t.executor.blindWriteRejection(t.thread, "Bass", "Channel EQ"));

    // By number and by slot index: the label carries the number, the output the same read.
    auto byIndex = t.run(R"({"track_name":"#2","plugin_index":2})");
    EXPECT_EQ(byIndex["pluginName"], "Compressor");
    EXPECT_EQ(byIndex["parameters"][0]["currentDisplay"], "-20.0 dB");
    EXPECT_EQ(t.used.back().summary, "Read 10 parameters from Compressor on #2 Bass (mapped).");
}

TEST(GetPluginParameters, AReadByTrackNumberKeepsTheWindowItOpened) {
    PluginTool t;
    int openings = 0;
    t.world.logic.pluginWindows().setOnWindow(
        [&openings](const sim::SimTrack&, const std::string&, bool open) {
            // The callback also fires when a window closes, so only openings are counted.
            if (open) ++openings;
        });
    ChatRequest request;
    const std::string args = R"({"track_name":"#2","plugin_name":"Compressor"})";
    // Both reads go out in one batch of tool calls. The second must find the window already open
    // even though the track is given as `#2` and not by its name.
    auto outputs = t.executor.executeToolCalls(
        {{"p1", "get_plugin_parameters", args}, {"p2", "get_plugin_parameters", args}}, request, t.thread, 0,
        std::string("Song"), t.used);
    // The callback refers to the local `openings`, which is destroyed before `t`. Detaching it
    // keeps window events during teardown from reaching a dead variable.
    t.world.logic.pluginWindows().setOnWindow({});
    ASSERT_EQ(outputs.size(), 2u);
    for (const auto& output : outputs)
        EXPECT_EQ(ChatFixture::parsed(output.outputJSON)["pluginName"], "Compressor") << output.outputJSON;
    EXPECT_EQ(t.used.back().summary, "Read 10 parameters from Compressor on #2 Bass (mapped).");
    EXPECT_EQ(openings, 1) << "the second read uses the window the first one opened";
}

TEST(GetPluginParameters, ACompressorOnACapturedTrackGainsTheReductionEstimate) {
    PluginTool t;
    t.snapshots.appendChunk("id-bass", "Bass", 8000, sine(0.5, 110, 4), 0, std::nullopt);
    t.snapshots.finalizeSnapshot("id-bass", "Bass", 5, 4, t.world.clock.now(), false, false,
                                 SnapshotOrigin::Listen);
    // The capture was finalized at the current simulated time, so this step is what makes
    // `captureAgeSeconds` 30.
    t.world.clock.advanceSeconds(30);
    // Part of a name is enough when it fits a single slot: `compr` finds Compressor.
    auto out = t.run(R"({"track_name":"Bass","plugin_name":"compr"})");
    const auto& estimate = out["gainReductionEstimate"];
    // Peak -6.0 dBFS over a -20 dB threshold at 4:1: 14 dB above, three quarters of it taken off.
    EXPECT_EQ(estimate["capturePeakDbfs"], -6.0);
    EXPECT_EQ(estimate["estimatedReductionDb"], 10.5);
    EXPECT_EQ(estimate["captureAgeSeconds"], 30);
    EXPECT_EQ(t.used.back().summary,
              "Read 10 parameters from Compressor on Bass (mapped). Estimated reduction on the last capture: "
              "10.5 dB.");
    EXPECT_FALSE(
        t.run(R"({"track_name":"Keys","plugin_name":"Noise Gate"})").contains("gainReductionEstimate"))
        << "only compressors";
}

TEST(GetPluginParameters, TheWholeChainSkipsTheCompanionAndMarksWhatTheModeDoesNotOffer) {
    PluginTool t;
    // The word for the whole chain is recognised in any letter case and with blanks or tabs around
    // it.
    auto out = t.run(R"({"track_name":"Bass","plugin_name":" ALL\t"})");
    EXPECT_EQ(out["status"], "ok");
    EXPECT_EQ(out["trackName"], "Bass");
    ASSERT_EQ(out["plugins"].size(), 2u);
    EXPECT_EQ(out["plugins"][0]["pluginName"], "Channel EQ");
    EXPECT_EQ(out["plugins"][0]["pluginIndex"], 1) << "counted with the companion's slot";
    EXPECT_EQ(out["plugins"][1]["pluginIndex"], 2);
    EXPECT_EQ(out["plugins"][1]["isBypassed"], false);
    // Comparing with an empty array also proves that the key is present when nothing failed.
    EXPECT_EQ(out["failures"], Json::array());
    std::vector<std::string> unavailable;
    // Parameters that the current mode does not offer stay in the list and carry a reason. Here
    // Band 2 is Unused, so its frequency, gain and Q are marked while the other parameters have no
    // `unavailable` key.
    for (const auto& p : out["plugins"][0]["parameters"])
        if (p.contains("unavailable")) {
            unavailable.push_back(p["def"]["label"]);
            EXPECT_EQ(p["unavailable"],
                      "not offered while Band 2 Used is Unused; exists only on Used. Do not write it.");
        }
    EXPECT_EQ(unavailable, (std::vector<std::string>{"Band 2 Frequency", "Band 2 Gain", "Band 2 Q"}));
    // The message names a plug-in only if some of its parameters are unavailable, so the
    // compressor is counted among the 2 but not mentioned.
    EXPECT_EQ(
        out["message"],
        "Read 2 plugins on Bass in one call. Channel EQ [1]: Not available on the current circuit (do not "
        "write): Band 2 Frequency, Band 2 Gain, Band 2 Q.");
    EXPECT_EQ(t.used.back().summary, out["message"]);
    EXPECT_TRUE(t.used.back().succeeded);
    // A chain read lifts the write refusal for each plug-in it read, just as separate reads would.
    EXPECT_FALSE(t.executor.blindWriteRejection(t.thread, "Bass", "Channel EQ"));
    EXPECT_FALSE(t.executor.blindWriteRejection(t.thread, "Bass", "Compressor"));

    // A bypassed plug-in is listed without being opened; read alone, it is opened and read.
    t.world.ax.performAction(t.world.ax.elementFor(t.world.ax.nodeByKey(
                                 sim::SimLogic::kPid, "inspector/strip/selected/insert/2/bypass")),
                             "AXPress");
    // `chain` asks for the whole chain, like `all` and `*`. The bypassed slot keeps its place and
    // index in `plugins` with an empty parameter list, and is not reported as a failure.
    out = t.run(R"({"track_name":"Bass","plugin_name":"chain"})");
    ASSERT_EQ(out["plugins"].size(), 2u);
    EXPECT_EQ(out["plugins"][1],
              Json({{"pluginName", "Compressor"},
                    {"pluginIndex", 2},
                    {"isBypassed", true},
                    {"parameters", Json::array()},
                    {"note",
                     "bypassed, so it is doing nothing to the sound and was not opened; read "
                     "it on its own if turning it on is part of the plan"}}));
    EXPECT_EQ(t.run(R"({"track_name":"Bass","plugin_name":"Compressor"})")["parameters"].size(), 10u);
}

TEST(GetPluginParameters, TracksWithoutThePlugInAndCallsWithoutATrack) {
    PluginTool t;
    // `succeeded` is checked twice: against the status in the JSON and against the flag in the
    // recorded execution.
    struct Case {
        std::string args;
        std::string message;
        bool succeeded;
    };
    // `chains` is not one of the whole-chain words, so it is looked up as a plug-in name and not
    // found. A chain with nothing to read is a success, since the track was found. A track name
    // that is a number, and arguments that are not JSON, both end as a missing track name.
    for (const auto& c : std::vector<Case>{
             {R"({"track_name":"Keys","plugin_name":"Compressor"})",
              "Plugin 'Compressor' not found on Keys. Available: [0] Noise Gate, [1] Stereo Delay", false},
             // A blank name names every slot.
             {R"({"track_name":"Keys","plugin_name":""})",
              "Multiple plugins matching '' on Keys. Use plugin_index to disambiguate: [0] Noise Gate, [1] "
              "Stereo "
              "Delay",
              false},
             {R"({"track_name":"Keys","plugin_name":"chains"})",
              "Plugin 'chains' not found on Keys. Available: [0] Noise Gate, [1] Stereo Delay", false},
             {R"({"track_name":"Kick","plugin_name":"*"})",
              "No plugins besides Velmora on Kick; nothing to read. Add one with add_plugin if the user "
              "wants "
              "processing here.",
              true},
             {R"({"track_name":"Pad","plugin_name":"all"})",
              "No plugins besides Velmora on Pad; nothing to read. Add one with add_plugin if the user wants "
              "processing here.",
              true},
             {R"({"plugin_name":"all"})", "Missing track_name parameter.", false},
             {R"({"track_name":7})", "Missing track_name parameter.", false},
             {"not json", "Missing track_name parameter.", false},
         }) {
        // Clearing the list lets each case prove that its call left exactly one record, also when
        // the arguments could not be parsed.
        t.used.clear();
        auto out = t.run(c.args);
        EXPECT_EQ(out["message"], c.message) << c.args;
        EXPECT_EQ(out["status"], c.succeeded ? "ok" : "error") << c.args;
        ASSERT_EQ(t.used.size(), 1u) << c.args;
        EXPECT_EQ(t.used[0].succeeded, c.succeeded) << c.args;
        if (c.succeeded) {
            EXPECT_EQ(out["plugins"], Json::array()) << c.args;
        }
    }
    auto missing = t.run(R"({"track_name":"Horns","plugin_name":"all"})");
    EXPECT_EQ(missing["status"], "error");
    // `rfind` starting at position 0 can match only there, so this checks how the message begins
    // and leaves the rest of the track list open.
    EXPECT_EQ(
        missing["message"].get<std::string>().rfind("Track 'Horns' not found. Available: Kick, Bass", 0), 0u);

    // The executor can run without an inspector; the call must then return an error and be
    // recorded as failed.
    t.executor.readTools.pluginInspector = nullptr;
    auto unwired = t.run(R"({"track_name":"Bass","plugin_name":"all"})");
    EXPECT_EQ(unwired["status"], "error") << "a handler that cannot read says so";
    EXPECT_FALSE(t.used.back().succeeded);
}

TEST(GetPluginParameters, OnlyTheCompanionsNameAsLogicWritesItIsSkippedInAChainRead) {
    PluginTool t;
    // Slot 0 differs from the companion's name only in letter case and has to be read; slot 1 has
    // the exact name and is skipped. That leaves one plug-in, with index 0.
    for (auto& track : t.world.logic.project().tracks)
        if (track.name == "Pad") track.plugins = {"velmora plugin", "Velmora Plugin"};
    // The tracks were edited directly in the project, so the simulation is refreshed before the
    // tool looks at them.
    t.world.logic.refresh();
    auto out = t.run(R"({"track_name":"Pad","plugin_name":"chain"})");
    EXPECT_EQ(out["message"], "Read 1 plugins on Pad in one call.") << out;
    ASSERT_EQ(out["plugins"].size(), 1u) << out;
    EXPECT_EQ(out["plugins"][0]["pluginIndex"], 0);
    ASSERT_EQ(t.used.size(), 1u);
    EXPECT_TRUE(t.used[0].succeeded);
}

TEST(GetPluginParameters, AChainReadThatReadNothingSucceedsOnlyWhenEverySlotIsTheCompanion) {
    // `succeeded` is the flag on the recorded execution. The JSON status is `ok` in all four
    // cases, so the flag is what tells a chain holding just the companion from one whose plug-ins
    // failed to open.
    struct Case {
        std::vector<std::string> chain;
        bool succeeded;
    };
    for (const auto& c :
         std::vector<Case>{{{"Velmora"}, true},  // a narrow slot shows the companion's name cut short
                           {{"Velmora", "Velmora Plugin"}, true},
                           {{"velmora plugin"}, false},  // the name in another letter case is another plug-in
                           {{"Velmora Plugin", "Compressor"}, false}}) {
        SCOPED_TRACE(text::join(c.chain, ", "));
        // Each case gets a new fixture, so altered chains, window settings and read marks do not
        // carry over.
        PluginTool t;
        for (auto& track : t.world.logic.project().tracks)
            if (track.name == "Pad") track.plugins = c.chain;
        // `Velmora Plugin` is not in this list: if the chain read opened it instead of skipping
        // it, the check for empty `plugins` below would fail. The other names cannot be opened, so
        // no case can return parameters.
        t.world.logic.pluginWindows().config().neverOpens = {"Velmora", "velmora plugin", "Compressor"};
        t.world.logic.refresh();
        auto out = t.run(R"({"track_name":"Pad","plugin_name":"chain"})");
        EXPECT_EQ(out["status"], "ok") << out;
        EXPECT_EQ(out["plugins"], Json::array()) << out;
        ASSERT_EQ(t.used.size(), 1u);
        EXPECT_EQ(t.used[0].succeeded, c.succeeded) << out;
    }
}

TEST(GetPluginParameters, AFailedReadIsListedNotDropped) {
    PluginTool t;
    // Only the compressor's window refuses to open, so the same call has one slot that succeeds
    // and one that fails.
    t.world.logic.pluginWindows().config().neverOpens = {"Compressor"};
    auto out = t.run(R"({"track_name":"Bass","plugin_name":"*"})");
    ASSERT_EQ(out["plugins"].size(), 1u);
    ASSERT_EQ(out["failures"].size(), 1u);
    const auto& failure = out["failures"][0];
    EXPECT_EQ(failure["pluginIndex"], 2);
    EXPECT_EQ(failure["pluginName"], "Compressor");
    // The conversion to a string below throws for any other JSON type, so the test stops here if
    // the reason is not text.
    ASSERT_TRUE(failure["error"].is_string());
    // The reason is taken from the chain read and reused in the expected message of the single
    // read further down: both must report the same cause for the same window.
    const std::string reason = failure["error"];
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(out["message"].get<std::string>().rfind(
                  "Read 1 plugins on Bass in one call; 1 could not be read (see failures).", 0),
              0u);
    // One plug-in read is enough for the call to count as a success. The failed one stays refused
    // for writing, since its values were never seen.
    EXPECT_TRUE(t.used.back().succeeded) << "the EQ was read";
    EXPECT_TRUE(t.executor.blindWriteRejection(t.thread, "Bass", "Compressor")) << "not marked as read";

    auto single = t.run(R"({"track_name":"Bass","plugin_name":"Compressor"})");
    EXPECT_EQ(single["status"], "error");
    EXPECT_EQ(single["message"],
              "Failed to read plugin 'Compressor' on 'Bass': " + reason +
                  ". Retry once; if it fails again, tell the user which plugin window would "
                  "not open.");
    EXPECT_FALSE(t.used.back().succeeded);

    // Nothing of the chain opens: every slot is listed and the call is a failure.
    t.world.logic.pluginWindows().config().neverOpens = {"Compressor", "Channel EQ"};
    // With both windows refusing, nothing was read. The two slots are still listed under
    // `failures`, but the record now says the call failed.
    out = t.run(R"({"track_name":"Bass","plugin_name":"*"})");
    EXPECT_EQ(out["failures"].size(), 2u);
    EXPECT_FALSE(t.used.back().succeeded);
}

TEST(GetPluginParameters, AChainReadStoppedByTheUserReportsWhatItReadBeforeTheStop) {
    PluginTool t;
    // The callback below captures this object by copy and the executor is given the original, so
    // the test relies on copies sharing one stop state.
    TurnCancellation stop;
    // The user stops the turn while the equaliser's window is open: the compressor after it stays unread.
    t.world.logic.pluginWindows().setOnWindow(
        [stop](const sim::SimTrack&, const std::string& plugin, bool open) {
            // Cancelling on the opening event puts the stop in the middle of the equaliser's read,
            // before the compressor's turn comes.
            if (open && plugin == "Channel EQ") stop.cancel();
        });
    ChatRequest request;
    auto outputs = t.executor.executeToolCalls(
        {{"p1", "get_plugin_parameters", R"({"track_name":"Bass","plugin_name":"*"})"}}, request, t.thread, 0,
        std::string("Song"), t.used, stop);
    t.world.logic.pluginWindows().setOnWindow({});
    ASSERT_EQ(outputs.size(), 1u);
    auto out = ChatFixture::parsed(outputs[0].outputJSON);
    EXPECT_EQ(out["status"], "ok");
    ASSERT_EQ(out["plugins"].size(), 1u);
    EXPECT_EQ(out["plugins"][0]["pluginIndex"], 1);
    // The read in progress is finished, not thrown away: the equaliser comes back with its
    // parameters although the stop arrived while its window was open. The stop takes effect before
    // the next slot.
    EXPECT_FALSE(out["plugins"][0]["parameters"].empty());
    EXPECT_EQ(out["failures"], Json::array()) << "the unread compressor is no failure";
    EXPECT_EQ(out["message"].get<std::string>().rfind("Read 1 plugins on Bass in one call.", 0), 0u)
        << out["message"];
    ASSERT_FALSE(t.used.empty());
    EXPECT_TRUE(t.used.back().succeeded);
    // The user sees the same text that the tool returned, also for a read cut short.
    EXPECT_EQ(t.used.back().summary, out["message"].get<std::string>());
    EXPECT_FALSE(t.executor.blindWriteRejection(t.thread, "Bass", "Channel EQ")) << "the read EQ is seen";
    EXPECT_TRUE(t.executor.blindWriteRejection(t.thread, "Bass", "Compressor")) << "never read";
}

TEST(GetPluginParameters, AStripOnlyInTheMixerIsReadThereAndTheMixerSessionEnds) {
    PluginTool t;
    sim::SimTrack aux;
    aux.id = 90;
    aux.name = "Verb Bus";
    aux.kind = sim::TrackKind::Aux;
    // A strip that is not in the arrangement can be found only through the Mixer, so this lookup
    // has to open a Mixer session.
    aux.inArrange = false;
    aux.plugins = {"Noise Gate"};
    t.world.logic.project().tracks.push_back(aux);
    t.world.logic.refresh();
    auto out = t.run(R"({"track_name":"Verb Bus","plugin_name":"all"})");
    EXPECT_EQ(out["trackName"], "Verb Bus");
    // The simulated Mixer's slots open no plug-in window: the read fails, and says so.
    ASSERT_EQ(out["failures"].size(), 1u);
    EXPECT_EQ(out["failures"][0]["pluginName"], "Noise Gate");
    // The depth counts nested sessions and must return to 0; a session left open here would carry
    // over into the next call.
    EXPECT_EQ(t.inspector.mixerSessionDepth, 0) << "the session the lookup opened has ended";
    EXPECT_TRUE(t.inspector.mixerSnapshotValuesDirty);

    // This request fails at name matching, before any plug-in is opened, so it covers the early
    // way out of the lookup.
    t.run(R"({"track_name":"Verb Bus","plugin_name":"Reverb"})");
    EXPECT_EQ(t.used.back().summary, "Plugin 'Reverb' not found on Verb Bus. Available: [0] Noise Gate");
    EXPECT_EQ(t.inspector.mixerSessionDepth, 0) << "also on an error";
}

TEST(PluginReadEnrichment, NotesOnDisplayUnitsAndLearnedRangesForRuntimeReads) {
    PluginTool t;
    // The two texts are kept whole because a read may earn either, both or neither; when both
    // apply, they are joined by one space with this one first.
    const std::string units =
        "Values are the plugin's DISPLAY units and that is what you write back: a control showing 0.3 is 30% "
        "and "
        "takes 0.3 (or 30%), never the raw slider number.";
    const std::string learned =
        "Each parameter's displayMin/displayMax is that control's real range on this plugin (learned live); "
        "write "
        "inside it.";
    // Builds one parameter that differs only in its display text and optional maximum. `editorAX`
    // is filled in so that the check below proves it is removed and was not merely absent.
    auto entry = [](std::string display, std::optional<double> displayMax = std::nullopt) {
        ParameterEntry e;
        e.def.id = "mix";
        e.def.label = "Mix";
        e.def.displayMax = displayMax;
        e.def.editorAX = AXTarget{};
        e.currentDisplay = std::move(display);
        return e;
    };
    struct Case {
        std::vector<ParameterEntry> parameters;
        bool mapped;
        // `notes` are those the read already carries, while `note` is the text that enrichment is
        // expected to add.
        std::optional<std::vector<std::string>> notes;
        std::optional<std::string> note;
    };
    // A fraction such as `0,35`, with a comma as decimal sign, earns the units text, while `0` and
    // `1` do not. It is withheld when the read already calls its values raw knob positions, or
    // when a map was applied. A known maximum earns the learned-range text: `12%` with maximum 100
    // gets that alone, and `0.5` with maximum 1 gets both.
    for (const auto& c : std::vector<Case>{
             {{entry("80%"), entry("0,35")}, false, std::nullopt, units},
             {{entry("1")}, false, std::nullopt, std::nullopt},
             {{entry("0")}, false, std::nullopt, std::nullopt},
             {{entry("0.35")},
              false,
              std::vector<std::string>{"These are raw 0 to 1 knob positions."},
              std::nullopt},
             {{entry("0.35")}, true, std::nullopt, std::nullopt},
             {{entry("12%", 100.0)}, false, std::nullopt, learned},
             {{entry("0.5", 1.0)}, false, std::nullopt, units + " " + learned},
         }) {
        PluginReadResult read;
        read.pluginName = "Widget";
        read.mapApplied = c.mapped;
        read.parameters = c.parameters;
        read.notes = c.notes;
        // The read result is made by hand, so no window is involved and only the enrichment step
        // is tested. It returns the JSON and the optional note as a pair.
        auto [dict, note] = t.executor.enrichPluginRead(read, PluginSlot{"Widget", {}, false}, "Bass");
        EXPECT_EQ(note, c.note) << c.parameters.front().currentDisplay.value_or("");
        EXPECT_FALSE(dict["parameters"][0]["def"].contains("editorAX"));
        EXPECT_FALSE(dict.contains("gainReductionEstimate"));
    }
}

TEST(PluginSlotResolution, IndexAndNamePickOneSlotOrSayWhy) {
    // Two names contain `comp`, which makes a partial name ambiguous, while the full `Compressor`
    // still fits one slot.
    const std::vector<PluginSlot> chain = {{"Velmora Plugin", {}, false},
                                           {"Channel EQ", {}, false},
                                           {"Compressor", {}, false},
                                           {"Comp Bus", {}, true}};
    // Each case expects either a slot or an error. An empty `error` means that the resolver must
    // return a slot.
    struct Case {
        Json args;
        std::optional<std::string> slot;
        std::string error;
    };
    // An index of 0 or more picks the slot, and a name given with it must agree, in any letter
    // case: index 2 with `compressor` works, index 1 with `Compressor` is refused instead of
    // guessing. An index of -1 hands the choice to the name. With four slots the valid range is 0
    // to 3, so 4 is rejected and the current chain is shown. An index sent as the text `"2"` does
    // not count as an index.
    for (const auto& c : std::vector<Case>{
             {{{"plugin_index", 1}}, "Channel EQ", ""},
             {{{"plugin_index", 2}, {"plugin_name", "compressor"}}, "Compressor", ""},
             {{{"plugin_index", -1}, {"plugin_name", " Channel EQ "}}, "Channel EQ", ""},
             {{{"plugin_name", "eq"}}, "Channel EQ", ""},
             {{{"plugin_name", "velmora"}}, "Velmora Plugin", ""},
             {{{"plugin_name", "Compressor"}}, "Compressor", ""},
             {{{"plugin_index", 4}},
              std::nullopt,
              "Plugin index 4 out of range (0-3) on #2 Bass: the chain has fewer plugins than you last read "
              "(the "
              "user may have removed some). Current chain: [0] Velmora Plugin, [1] Channel EQ, [2] "
              "Compressor, [3] "
              "Comp Bus. Use the matching index, or plugin_index -1 to match by name."},
             {{{"plugin_index", 1}, {"plugin_name", "Compressor"}},
              std::nullopt,
              "Chain mismatch: index 1 on #2 Bass is 'Channel EQ', not 'Compressor'. Either this chain "
              "changed "
              "since you read it, or that index came from a DIFFERENT track with the same name (address "
              "same-named "
              "tracks by '#N' and keep their chains apart). Current chain here: [0] Velmora Plugin, [1] "
              "Channel "
              "EQ, [2] Compressor, [3] Comp Bus. Use the matching index, or plugin_index -1 to match by "
              "name."},
             {{{"plugin_name", "comp"}},
              std::nullopt,
              "Multiple plugins matching 'comp' on #2 Bass. Use plugin_index to disambiguate: [2] "
              "Compressor, [3] "
              "Comp Bus"},
             {{{"plugin_name", "Reverb"}},
              std::nullopt,
              "Plugin 'Reverb' not found on #2 Bass. Available: [0] Velmora Plugin, [1] Channel EQ, [2] "
              "Compressor, [3] Comp Bus"},
             {{{"plugin_index", "2"}}, std::nullopt, "Missing plugin_name or plugin_index parameter."},
             {Json::object(), std::nullopt, "Missing plugin_name or plugin_index parameter."},
         }) {
        // The result holds either the slot or the error text, so at most one of the two pointers
        // below is set.
        auto resolved = PluginSlotResolver::resolve(c.args, chain, "#2 Bass");
        const auto* slot = std::get_if<PluginSlot>(&resolved);
        const auto* error = std::get_if<std::string>(&resolved);
        EXPECT_EQ(slot ? std::optional<std::string>(slot->name) : std::nullopt, c.slot) << c.args.dump();
        EXPECT_EQ(error ? *error : "", c.error) << c.args.dump();
    }
    // The requested name comes first and may be a connected part of the actual one, so `Velmora`
    // fits `Velmora Plugin`. Abbreviations do not fit: `Chan EQ` is not a connected part of
    // `Channel EQ`, and `Compressor` does not match a name shortened to `Cmprssr`.
    for (const auto& [expected, actual, match] : std::vector<std::tuple<std::string, std::string, bool>>{
             {"Channel EQ", "Channel EQ", true},
             {"Chan EQ", "Channel EQ", false},
             {"Compressor", "Cmprssr", false},
             {"Velmora", "Velmora Plugin", true},
             {"", "Compressor", true},  // a blank request names no plug-in in particular
         })
        EXPECT_EQ(PluginSlotResolver::nameMatches(expected, actual), match) << expected << " / " << actual;
}

}  // namespace
}  // namespace velmora
