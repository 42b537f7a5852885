/*
 * Drives the add, reorder and remove plug-in tools through the executor against a simulated mix,
 * then compares each JSON answer with the chain the simulation holds and with the executor's
 * state. The fixture opens one turn, and tests that need the user's yes open another with
 * beginTurn. Three rules run through the tests: the companion, Velmora Plugin, stays last in the
 * chain; a refusal leaves the chain alone; and slot indices from an earlier read are translated
 * after removals until an answer shows the chain again.
 */
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "adapters/EnvironmentPluginFolders.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginInventoryService.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/plugins/SimInsertChain.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora {
namespace {

using json::Json;
using Names = std::vector<std::string>;

// Kick and Bass on Logic 12, Bass selected with the given inserts ("" for an empty slot).
sim::Scenario mix(Names bassInserts, const std::string& bassName = "Bass") {
    auto scenario = sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .track(bassName)
                        .selected()
                        .logicVersion("12.0.1")
                        .build();
    // The vector counts from zero, so tracks[1] is the Bass that project().track(2) returns
    // further down.
    scenario.project.tracks[1].plugins = std::move(bassInserts);
    return scenario;
}

// Holds one executor, one thread and one list of executed calls, so what a run records, such as
// removed slots or added plug-ins, is still there for the next run. A test that needs an untouched
// chain or state builds another ChainTools.
struct ChainTools : testing::ChatFixture {
    explicit ChainTools(Names bassInserts, const std::string& bassName = "Bass")
        : testing::ChatFixture(mix(std::move(bassInserts), bassName)) {
        world.logic.refresh();
        // Members are initialised before the constructor body runs, so executor and thread both
        // exist by the time the turn is opened.
        executor.beginTurn(thread, "go");
    }
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // Sends a single tool call and returns its parsed output. A string argument is passed on as
    // raw text, which lets a test send arguments that are not a JSON object; anything else is
    // serialised first. Each call adds to the same list, so last() refers to the latest run.
    Json run(const std::string& name, const Json& args) {
        ChatRequest request;
        request.message = "go";
        auto outputs = executor.executeToolCalls(
            {{"c1", name, args.is_string() ? args.get<std::string>() : args.dump()}}, request, thread, 1,
            std::nullopt, used);
        EXPECT_EQ(outputs.size(), 1u);
        // EXPECT_EQ lets the test go on after a mismatch, so this return keeps outputs[0] from
        // being read on an empty list.
        if (outputs.empty()) return Json();
        EXPECT_TRUE(json::parse(outputs[0].outputJSON).has_value()) << outputs[0].outputJSON;
        return parsed(outputs[0].outputJSON);
    }
    // The status and message of an output, without what the dispatch adds to errors.
    static Json essence(const Json& out) {
        // A key the output lacks is left out rather than set to null, so comparing with a literal
        // that has no guard also proves that none was given.
        Json kept = Json::object();
        for (const char* key : {"status", "message", "guard"})
            if (out.contains(key)) kept[key] = out[key];
        return kept;
    }
    // The Bass chain as the simulated workstation holds it, empty slots left out.
    Names bass() {
        Names out;
        // Positions in the result match slot numbers only while the chain has no empty slots in
        // between.
        for (const auto& name : world.logic.project().track(2)->plugins)
            if (!name.empty()) out.push_back(name);
        return out;
    }
    // Call this only after a run has recorded something, because back() on an empty vector is
    // undefined.
    const ToolExecution& last() const { return used.back(); }
    // Gives access to the live simulation object, so a test can change how menus and drags behave
    // and can read how often the picker or menu was opened.
    sim::SimInsertChain& editing() { return *world.logic.component<sim::SimInsertChain>(); }
    // Reads the chain as the answer reports it. The answer must carry updatedPlugins, so use this
    // on successful adds and moves, where comparing it with bass() shows that the report and the
    // simulation agree.
    static Names rowNames(const Json& out) {
        Names names;
        for (const auto& row : out["updatedPlugins"]) names.push_back(row["name"].get<std::string>());
        return names;
    }
};

TEST(AddPlugin, LandsAboveTheCompanionAndAtAnAskedSlot) {
    // With no slot asked for, the new plug-in takes the companion's slot 1 and the companion moves
    // down to slot 2.
    ChainTools t({"Compressor", "Velmora Plugin"});
    auto out = t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}});
    // A failed ASSERT ends the test, which matters because the checks below index into rows that a
    // failed add might not return.
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.bass(), (Names{"Compressor", "Channel EQ", "Velmora Plugin"}));
    EXPECT_EQ(ChainTools::rowNames(out), t.bass());
    EXPECT_EQ(out["updatedPlugins"][1], (Json{{"index", 1}, {"name", "Channel EQ"}, {"bypassed", false}}));
    // The answer says what happened and nothing more: no line of its own on taking it back.
    EXPECT_EQ(out["message"], "Added Channel EQ to Bass at slot 1.") << out;
    EXPECT_TRUE(t.last().succeeded);
    EXPECT_EQ(t.last().summary, "Added Channel EQ to Bass at slot 1.");
    // The key is the lowercased track and plug-in name, the same form that refuseBandOff looks up
    // when it decides whether a band may be switched off.
    EXPECT_TRUE(t.executor.state().pluginsAddedByUs.count("bass|channel eq"));
    EXPECT_TRUE(t.executor.state().lastLogicWriteAt.has_value());
    // at() throws when the entry is missing, so this line checks that the cache was filled for the
    // Bass as well as what it holds.
    EXPECT_TRUE(t.executor.state().velmoraPresenceCache.at("Bass"));
    EXPECT_EQ(t.executor.blindWriteRejection(t.thread, "Bass", "Channel EQ"), std::nullopt)
        << "what it added counts as read";

    // The same executor adds a second time, so the chain now has three entries. Slot 0 pushes each
    // of them down by one and the companion is still last.
    auto first = t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Limiter"}, {"slot_index", 0}});
    ASSERT_EQ(first["status"], "ok") << first;
    EXPECT_EQ(t.bass(), (Names{"Limiter", "Compressor", "Channel EQ", "Velmora Plugin"}));
    EXPECT_EQ(first["message"], "Added Limiter to Bass at slot 0.") << first;

    // A slot beyond the chain appends and is then asked of the drag, however far beyond; a fractional
    // or text slot, or a number no 64-bit integer holds, counts as not given.
    for (const Json& slot : {Json(9), Json(2'000'000), Json(std::numeric_limits<std::int64_t>::max()),
                             Json(1.5), Json("1"), Json(1e300)}) {
        // A new fixture for each slot value keeps the starting chain at two entries, so Gain
        // should end up at slot 1 every time.
        ChainTools u({"Compressor", "Velmora Plugin"});
        auto appended =
            u.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Gain"}, {"slot_index", slot}});
        EXPECT_EQ(u.bass(), (Names{"Compressor", "Gain", "Velmora Plugin"})) << slot;
        const std::string message = appended["message"];
        // For a whole number beyond the chain the add succeeds but the position is not the one
        // asked for, so the status is partial and the message names both: asked for 9, landed at
        // 1. Only the start is compared, which leaves room for a reason after it. The largest
        // 64-bit value has to come back digit for digit.
        if (slot.is_number_integer()) {
            EXPECT_EQ(appended["status"], "partial") << appended;
            EXPECT_TRUE(text::startsWith(message, "Added Gain to Bass at slot 1. (You asked for slot " +
                                                      slot.dump() + " but it landed at 1.)"))
                << message;
        } else {
            EXPECT_EQ(appended["status"], "ok") << appended;
            EXPECT_EQ(message, "Added Gain to Bass at slot 1.");
        }
    }
}

TEST(AddPlugin, WhatItAddedCountsAsReadButNotANeighbourSharingOnlyItsFirstBytes) {
    // "Ü" is two bytes: a stem of six bytes would be "überc", which "ÜberCrush" also begins with.
    ChainTools t({"\u00DCberCrush", "Velmora Plugin"});
    // The invented plug-in is put into the simulated catalogue before the add, so that there is
    // something of that name to find.
    t.editing().config().catalogue.push_back({"\u00DCberComp", "Invented Audio", "Dynamics"});
    auto out = t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "\u00DCberComp"}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.bass(), (Names{"\u00DCberCrush", "\u00DCberComp", "Velmora Plugin"}));
    EXPECT_EQ(t.executor.blindWriteRejection(t.thread, "Bass", "\u00DCberComp"), std::nullopt);
    // A returned value is a rejection, while nullopt lets the write through. Adding one plug-in
    // must not open its neighbour to writes.
    EXPECT_NE(t.executor.blindWriteRejection(t.thread, "Bass", "\u00DCberCrush"), std::nullopt)
        << "never read";
}

TEST(AddPlugin, ANewCompressorHasItsAutoGainSwitchedOff) {
    ChainTools t({"Channel EQ", "Velmora Plugin"});
    // LearnedRanges is reached through static calls, so what it holds outlives this fixture. It is
    // pointed at a file in the test's own directory here and reset again at the end, so that later
    // tests do not see these values.
    LearnedRanges::reset(t.dir.path() / LearnedRanges::kFileName);
    PluginMapStore maps;
    maps.reload();
    PluginInspector plugins{t.inspector, maps};
    // The tools keep a plain pointer, so maps and plugins have to stay alive until the last run of
    // this test.
    t.executor.readTools.pluginInspector = &plugins;

    auto out = t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Compressor"}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.bass(), (Names{"Channel EQ", "Compressor", "Velmora Plugin"}));
    // rfind with position 0 can match only at the very start, which makes this a prefix check that
    // allows more text to follow. The same idiom is used for other messages below.
    EXPECT_EQ(out["message"].get<std::string>().rfind(
                  "Added Compressor to Bass at slot 1. (Auto Gain \u2192 off)", 0),
              0u)
        << out;
    auto& parameters = t.world.logic.pluginWindows().parameters();
    const auto& specs = parameters.type("Compressor").parameters;
    // The simulation looks up raw values by a parameter's position in its type, so the position of
    // Auto Gain is found by name first instead of being written in as a number.
    auto autoGain =
        std::find_if(specs.begin(), specs.end(), [](const auto& p) { return p.name == "Auto Gain"; });
    ASSERT_NE(autoGain, specs.end());
    // The raw value is read for track 2, slot 1 and turned into the text the plug-in would
    // display. This checks the setting itself, where the message above only claims it.
    EXPECT_EQ(sim::SimPluginParameters::displayText(
                  *autoGain,
                  parameters.raw(2, 1, "Compressor", static_cast<std::size_t>(autoGain - specs.begin()))),
              "Off");

    // Any other plug-in is left as it comes.
    auto eq = t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Limiter"}});
    EXPECT_EQ(eq["message"].get<std::string>().find("Auto Gain"), std::string::npos) << eq;
    LearnedRanges::reset();
}

TEST(AddPlugin, RefusalsAndFailuresChangeNothing) {
    {
        // "Velmora" is matched to the "Velmora Plugin" already in the chain. Asking for it again
        // is answered with ok and the slot where it sits, not with an error, and the whole output
        // is compared so that an extra key would fail too.
        ChainTools t({"Compressor", "Velmora Plugin"});
        auto out = t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Velmora"}});
        EXPECT_EQ(out,
                  (Json{{"status", "ok"},
                        {"alreadyPresent", true},
                        {"existingSlot", 1},
                        {"existingName", "Velmora Plugin"},
                        {"message",
                         "Velmora Plugin is already on Bass at slot 1 \u2014 skipped add to avoid "
                         "duplicate."},
                        {"updatedPlugins",
                         Json::array({{{"index", 0}, {"name", "Compressor"}, {"bypassed", false}},
                                      {{"index", 1}, {"name", "Velmora Plugin"}, {"bypassed", false}}})}}));
        // Neither the picker nor the menu was opened, so the duplicate was noticed before anything
        // was tried in the workstation.
        EXPECT_EQ(t.editing().pickerOpenings() + t.editing().menuOpenings(), 0);
    }
    {
        // Fourteen Gains and the companion make 15, which fills the chain exactly. Asking for slot
        // 2 makes no difference, because an insert there would still need a sixteenth slot.
        Names full(14, "Gain");
        full.push_back("Velmora Plugin");
        ChainTools t(full);
        auto out =
            t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}, {"slot_index", 2}});
        EXPECT_EQ(out["guard"], "insert_slots_full");
        const auto message = out["message"].get<std::string>();
        EXPECT_EQ(message.rfind(
                      "Nothing was added. This track already uses all 15 of Logic's insert slots (Gain, ", 0),
                  0u);
        EXPECT_NE(message.find("so there is no room for Channel EQ."), std::string::npos);
        EXPECT_NE(message.find(
                      " Velmora holds one of those slots and has to stay there for this track to be heard."),
                  std::string::npos);
        EXPECT_EQ(t.bass(), full);
        EXPECT_FALSE(t.last().succeeded);
        // The time of the last write stays unset, so a refused add is not taken for a change to
        // the project.
        EXPECT_FALSE(t.executor.state().lastLogicWriteAt.has_value());
    }
    // The three cases are a missing name, a name that is a number, and arguments that are valid
    // JSON but an array. All of them end in the same message.
    for (const Json& args :
         {Json{{"track_name", "Bass"}}, Json{{"track_name", "Bass"}, {"plugin_name", 3}}, Json("[1]")}) {
        ChainTools t({});
        auto out = ChainTools::essence(t.run("add_plugin", args));
        EXPECT_EQ(out,
                  (Json{{"status", "error"}, {"message", "Missing track_name or plugin_name parameter."}}));
    }
}

TEST(AddPlugin, APlugInLogicLacksGetsTheClosestInstalledNames) {
    ChainTools t({"Compressor", "Velmora Plugin"});
    // With the search picker switched off the plug-in has to be looked for in the menu, and it is
    // the menu's failure message that is checked below.
    t.editing().config().searchPicker = false;
    testing::TempDir dir;
    // Both folders are paths inside a temporary directory where nothing has been installed, which
    // is meant to keep the plug-ins of the machine running the test out of the suggestions.
    EnvironmentPluginFolders folders{(dir.path() / "home").string(), (dir.path() / "system").string()};
    PluginInventoryService inventory(folders);
    t.executor.readTools.pluginInventory = &inventory;
    auto out = t.run("add_plugin", {{"track_name", "Bass"}, {"plugin_name", "Verb"}});
    EXPECT_EQ(out["status"], "error");
    const auto message = out["message"].get<std::string>();
    EXPECT_EQ(message.rfind("Could not find 'Verb' in the plugin menu (Logic ", 0), 0u) << message;
    EXPECT_NE(message.find(" Closest matches in your installed plugins: '"), std::string::npos) << message;
    // The closing question, with the full stop and space before it, is 30 characters long, so this
    // checks that the message ends there.
    EXPECT_EQ(message.substr(message.size() - 30), ". Want me to use one of those?");
    EXPECT_EQ(t.bass(), (Names{"Compressor", "Velmora Plugin"})) << "the companion was put back";
    EXPECT_FALSE(t.last().succeeded);
}

TEST(PlacementRoutines, SuggestionsContainmentFirstThenSharedLetterPairs) {
    ChainTools t({});
    testing::TempDir dir;
    EnvironmentPluginFolders folders{(dir.path() / "home").string(), (dir.path() / "system").string()};
    PluginInventoryService inventory(folders);
    // The inventory pointer has not been set yet. The routine answers with an empty list in that
    // case, and does so for a blank query as well.
    EXPECT_TRUE(t.executor.suggestClosestInstalledPlugins("Compressor", 3).empty())
        << "no inventory, no names";
    t.executor.readTools.pluginInventory = &inventory;
    EXPECT_TRUE(t.executor.suggestClosestInstalledPlugins("  ", 3).empty());
    // Spaces, tabs and letter case around the query do not matter. Names that contain it come back
    // in sorted order, which is_sorted checks below.
    auto contained = t.executor.suggestClosestInstalledPlugins(" compressor\t", 3);
    ASSERT_FALSE(contained.empty());
    for (const auto& name : contained)
        EXPECT_NE(text::lowercase(name).find("compressor"), std::string::npos) << name;
    EXPECT_TRUE(std::is_sorted(contained.begin(), contained.end()));
    // "compresor" lacks an s, so the name Compressor does not contain it. All eight of its letter
    // pairs (co, om, mp, pr, re, es, so, or) do occur in Compressor, however, and that similarity
    // brings such a name to the front.
    auto close = t.executor.suggestClosestInstalledPlugins("compresor", 2);
    ASSERT_EQ(close.size(), 2u);
    EXPECT_NE(text::lowercase(close[0]).find("compress"), std::string::npos) << close[0];
}

TEST(PlacementRoutines, SharedPairsAreOfCharactersNotBytes) {
    ChainTools t({});
    testing::TempDir dir;
    // A VST3 plug-in can be a bundle, which is a directory, so an empty directory with the right
    // extension under the home folder is enough to have the name listed.
    const auto vst3 = dir.path() / "home" / "Library" / "Audio" / "Plug-Ins" / "VST3";
    // "é" is two bytes: byte pairs would match "Mé" to "néx" through the bytes of "é" alone.
    for (const char* name : {"M\u00E9.vst3", "\u00C9xo.vst3"})
        std::filesystem::create_directories(vst3 / name);
    EnvironmentPluginFolders folders{(dir.path() / "home").string(), (dir.path() / "system").string()};
    PluginInventoryService inventory(folders);
    t.executor.readTools.pluginInventory = &inventory;
    // "néx" has the pairs né and éx. "Éxo" in lower case has éx and xo, so one pair is shared;
    // "Mé" has only mé and shares none.
    EXPECT_EQ(t.executor.suggestClosestInstalledPlugins("n\u00E9x", 3), std::vector<std::string>{"\u00C9xo"});
    // The only pair here is àé, which neither name has. By bytes, the two bytes of é alone would
    // have counted as a match.
    EXPECT_TRUE(t.executor.suggestClosestInstalledPlugins("\u00E0\u00E9", 3).empty());
}

TEST(PlacementRoutines, ReinsertRefusesAnythingButTheCompanion) {
    ChainTools t({"Compressor", "Velmora Plugin", "Limiter"});
    auto window = *t.inspector.findMainWindow();
    // This is a snapshot of the chain. The two refused calls below change nothing, so it still
    // describes the chain when the third call uses it.
    auto chain = t.inspector.findTrackPluginSlots(window);
    // Index 0 is the Compressor and index 7 lies beyond a chain of three. Both get the same kind
    // of answer, so a wrong index can never lead to the removal of another plug-in.
    EXPECT_EQ(t.executor.repositionVelmoraByReinsert(window, chain, 0).message, "no Velmora slot at index 0");
    EXPECT_EQ(t.executor.repositionVelmoraByReinsert(window, chain, 7).message, "no Velmora slot at index 7");
    // Taking the companion out of slot 1 leaves Compressor and Limiter in slots 0 and 1, so adding
    // it at the end puts it in slot 2.
    auto moved = t.executor.repositionVelmoraByReinsert(window, chain, 1);
    EXPECT_TRUE(moved.success) << moved.message;
    EXPECT_EQ(moved.message, "Velmora re-added at the end of the chain (slot 2).");
    EXPECT_EQ(t.bass(), (Names{"Compressor", "Limiter", "Velmora Plugin"}));
}

TEST(ReorderPlugin, MovesReadsBackAndKeepsTheCompanionLast) {
    ChainTools t({"Channel EQ", "Compressor", "Limiter", "Velmora Plugin"});
    // to_index is the slot where the plug-in ends up, not a gap between slots: after moving from 0
    // to 2, Compressor and Limiter have moved up and Channel EQ sits in slot 2.
    auto out = t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", 0}, {"to_index", 2}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.bass(), (Names{"Compressor", "Limiter", "Channel EQ", "Velmora Plugin"}));
    EXPECT_EQ(ChainTools::rowNames(out), t.bass());
    EXPECT_EQ(out["message"], "Moved plugin on Bass from slot 0 to slot 2.");
    EXPECT_EQ(t.last().summary, "Moved plugin on Bass from slot 0 to slot 2.");
    EXPECT_TRUE(t.executor.state().lastLogicWriteAt.has_value());
    EXPECT_FALSE(t.executor.state().reorderMovedOnlyVelmora);

    // The companion field is the expected value of reorderMovedOnlyVelmora. The flag tells which
    // plug-in the call was about, so it is true even for a refused move of the companion.
    struct Refusal {
        Json from, to;
        std::string message;
        bool companion;
    };
    // The companion is in slot 3 of four, so 2 is the last target open to any other plug-in. The
    // target 99 gets the same refusal as 3, because it counts as the end of the chain.
    for (const auto& r : std::vector<Refusal>{
             {1, 3, "That move would land the plugin below Velmora, which must stay last. Use to_index <= 2.",
              false},
             {0, 99,
              "That move would land the plugin below Velmora, which must stay last. Use to_index <= 2.",
              false},
             {3, 1,
              "Velmora must stay last \u2014 the only move allowed for it is to the end of the chain "
              "(to_index 3).",
              true}}) {
        auto refused =
            t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", r.from}, {"to_index", r.to}});
        EXPECT_EQ(ChainTools::essence(refused),
                  (Json{{"status", "error"}, {"guard", "velmora_last"}, {"message", r.message}}));
        EXPECT_EQ(t.executor.state().reorderMovedOnlyVelmora, r.companion);
        EXPECT_FALSE(t.last().succeeded);
    }
    // After three refusals the chain is still as the first move left it.
    EXPECT_EQ(t.bass(), (Names{"Compressor", "Limiter", "Channel EQ", "Velmora Plugin"}));

    // A fraction is cut toward zero; non-numbers, and numbers no 64-bit integer holds, count as missing.
    auto cut = t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", 1.9}, {"to_index", 0}});
    EXPECT_EQ(cut["status"], "ok") << cut;
    // The index 1.9 was used as 1, so Limiter moved from slot 1 to slot 0 and changed places with
    // Compressor.
    EXPECT_EQ(t.bass(), (Names{"Limiter", "Compressor", "Channel EQ", "Velmora Plugin"}));
    // "2" and " 1 " are refused although they read as numbers, because text is not converted. The
    // last three values lie outside the signed 64-bit range, which ends at about 9.2e18 either
    // way.
    for (const Json& from : {Json("one"), Json(nullptr), Json("2"), Json(" 1 "), Json(1e300), Json(-1e19),
                             Json(std::numeric_limits<std::uint64_t>::max())}) {
        auto missing =
            t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", from}, {"to_index", 0}});
        EXPECT_EQ(ChainTools::essence(missing),
                  (Json{{"status", "error"}, {"message", "Missing track_name, from_index, or to_index."}}));
    }
    // Any other index goes to the drag as given, which answers one beyond the chain; a target beyond
    // the chain counts as the end for the companion's rule, so the companion's own move passes it.
    struct Beyond {
        Json from, to;
        std::string message;
    };
    // Several of these values do not fit in 32 bits, so their exact digits in the message show
    // that the index stays 64 bits wide on its way to the drag. 4e12 is given as a floating-point
    // number but is reported as a whole one.
    for (const auto& r : std::vector<Beyond>{
             {7, 0, "fromIndex 7 out of range (chain size 4)"},
             {2'000'000, 0, "fromIndex 2000000 out of range (chain size 4)"},
             {-5'000'000'000, 0, "fromIndex -5000000000 out of range (chain size 4)"},
             {3, 2'000'000, "toIndex 2000000 out of range (0..4)"},
             {3, std::numeric_limits<std::int64_t>::max(), "toIndex 9223372036854775807 out of range (0..4)"},
             {3, 4e12, "toIndex 4000000000000 out of range (0..4)"}}) {
        auto beyond =
            t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", r.from}, {"to_index", r.to}});
        EXPECT_EQ(beyond["status"], "error") << beyond;
        // An empty guard shows that the error came from the drag's range check and not from the
        // rule that keeps the companion last.
        EXPECT_EQ(beyond.value("guard", ""), "") << beyond;
        EXPECT_EQ(beyond["message"].get<std::string>().rfind(r.message, 0), 0u) << beyond;
    }
    // The target follows the same rule as the source: text is not converted, even when it holds a
    // valid slot number.
    auto textTarget = t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", 0}, {"to_index", "1"}});
    EXPECT_EQ(textTarget["message"], "Missing track_name, from_index, or to_index.");
    EXPECT_EQ(t.bass(), (Names{"Limiter", "Compressor", "Channel EQ", "Velmora Plugin"}));
}

TEST(ReorderPlugin, MovingOnlyTheCompanionToTheEndIsNoSoundChange) {
    ChainTools t({"Channel EQ", "Velmora Plugin", "Compressor"});
    // The companion leaves slot 1, Compressor moves up into it, and the companion ends in slot 2,
    // the last of three.
    auto out = t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", 1}, {"to_index", 2}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.bass(), (Names{"Channel EQ", "Compressor", "Velmora Plugin"}));
    EXPECT_TRUE(t.executor.state().reorderMovedOnlyVelmora);
    // No write time is set and no change is noted as unheard, so nothing later will treat this
    // move as something the user should listen to. The flag above is what marks it.
    EXPECT_FALSE(t.executor.state().lastLogicWriteAt.has_value());
    EXPECT_TRUE(t.executor.state().unheardChanges.isEmpty());
}

TEST(ReorderPlugin, AFailedDragOfTheCompanionToTheEndFallsBackToReinsertingIt) {
    ChainTools t({"Velmora Plugin", "Channel EQ", "Compressor"});
    // The setting makes drags open a plug-in window in place of moving the slot. It has to last
    // through the attempts of both reorder calls in this test, since the second must fail as well.
    t.editing().config().dragsThatOpenWindow = 10;
    auto out = t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", 0}, {"to_index", 2}});
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(t.bass(), (Names{"Channel EQ", "Compressor", "Velmora Plugin"}));
    // The rows in the answer must show the chain after the fallback, not the order from before the
    // failed drag.
    EXPECT_EQ(ChainTools::rowNames(out), t.bass());
    EXPECT_TRUE(t.executor.state().reorderMovedOnlyVelmora);
    EXPECT_EQ(t.editing().pickerOpenings(), 1) << "the companion was added again, not dragged";

    // Any other failed drag is the answer as it stands, and nothing reports a move.
    auto failed = t.run("reorder_plugin", {{"track_name", "Bass"}, {"from_index", 1}, {"to_index", 0}});
    // This call moves Compressor, and the fallback applies to the companion only. Reinserting any
    // other plug-in would lose its settings, so the failure is reported.
    EXPECT_EQ(failed["status"], "error");
    EXPECT_FALSE(t.last().succeeded);
    EXPECT_EQ(t.bass(), (Names{"Channel EQ", "Compressor", "Velmora Plugin"}));
}

TEST(RemovePlugin, NeedsAYesInALaterTurnThanTheChainWasSeen) {
    ChainTools t({"Channel EQ", "Compressor", "Velmora Plugin"});
    const Json args{{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}, {"user_confirmed", true}};
    // The flag is already true here, but it arrives in the first turn, before the user could have
    // answered a question about this removal. The argument alone is therefore not enough.
    auto early = t.run("remove_plugin", args);
    EXPECT_EQ(early["guard"], "remove_needs_yes");
    EXPECT_EQ(
        early["message"],
        "Not removed. Removing Channel EQ from 'Bass' can't be undone (its settings are lost), so it needs "
        "the user's yes first. Ask them to confirm this removal in your reply (name every plugin you will "
        "remove, so one yes covers them all), and call again with user_confirmed: true on their next "
        "message.");
    EXPECT_EQ(t.bass(), (Names{"Channel EQ", "Compressor", "Velmora Plugin"}));

    // A new turn begins, so the same arguments that were refused above can now be accepted.
    t.executor.beginTurn(t.thread, "yes");
    Json textYes = args;
    // The confirmation has to be a JSON boolean; the text "true" is treated as no confirmation.
    textYes["user_confirmed"] = "true";
    EXPECT_EQ(t.run("remove_plugin", textYes)["guard"], "remove_needs_yes");
    // Index 2 is the companion. It is refused under a guard of its own even though a proper yes
    // was given in a later turn.
    auto companion =
        t.run("remove_plugin", {{"track_name", "Bass"}, {"plugin_index", 2}, {"user_confirmed", true}});
    EXPECT_EQ(companion["guard"], "velmora_stays");
    auto missing = t.run("remove_plugin",
                         {{"track_name", "Bass"}, {"plugin_name", "Limiter"}, {"user_confirmed", true}});
    EXPECT_EQ(ChainTools::essence(missing),
              (Json{{"status", "error"},
                    {"message",
                     "Plugin 'Limiter' not found on Bass. Available: [0] Channel EQ, [1] "
                     "Compressor, [2] Velmora Plugin"}}));
    EXPECT_FALSE(t.executor.state().lastLogicWriteAt.has_value()) << "no refusal counts as a write";

    auto removed = t.run("remove_plugin", args);
    // The whole output is compared, so a successful removal returns just these two keys and no
    // list of the remaining chain. That is why later indices may still refer to the earlier read.
    EXPECT_EQ(removed, (Json{{"status", "ok"}, {"message", "Removed Channel EQ from Bass."}}));
    EXPECT_EQ(t.bass(), (Names{"Compressor", "Velmora Plugin"}));
    EXPECT_TRUE(t.last().succeeded);
    EXPECT_EQ(t.executor.state().removalsThisTurn, 1);
    // The entry is stored under the lowercased track name and holds the slot where the plug-in
    // sat, even though the call named it and gave no index.
    EXPECT_EQ(t.executor.state().removedIndicesThisTurn.at("bass"), std::vector<std::int64_t>{0});
    EXPECT_TRUE(t.executor.state().lastLogicWriteAt.has_value());
    EXPECT_EQ(
        t.run("remove_plugin",
              {{"track_name", "Bass"}, {"plugin_name", "Channel EQ"}, {"user_confirmed", true}})["message"],
        "Plugin 'Channel EQ' not found on Bass. Available: [0] Compressor, [1] Velmora Plugin");
}

TEST(RemovePlugin, IndicesOfAnEarlierReadAreTranslatedUntilTheChainIsShownAgain) {
    using Indices = std::vector<std::int64_t>;
    ChainTools t({"A1", "B1", "C1", "D1", "E1", "F1", "Velmora Plugin"});
    // This read fixes what the indices below refer to: B1 is 1, D1 is 3 and F1 is 5.
    t.run("get_track_details", {{"track_names", {"Bass"}}});
    t.executor.beginTurn(t.thread, "yes, remove B1 and D1 and F1");
    // Once B1 is gone D1 sits in slot 2. Index 3 still finds it, because one recorded removal lies
    // below it and 3 - 1 = 2.
    for (int index : {1, 3}) {
        auto out = t.run("remove_plugin",
                         {{"track_name", "Bass"}, {"plugin_index", index}, {"user_confirmed", true}});
        EXPECT_EQ(out["status"], "ok") << out;
    }
    EXPECT_EQ(t.bass(), (Names{"A1", "C1", "E1", "F1", "Velmora Plugin"}));
    // The record holds 1 and 3, the indices of the read, and not slot 2 where D1 sat when it was
    // removed. Later indices of that read can thus be compared with it directly.
    EXPECT_EQ(t.executor.state().removedIndicesThisTurn.at("bass"), (Indices{1, 3}));

    // Once the model has the chain as it is now, its indices are taken as they stand: index 3 with
    // its earlier read's translation would be E1.
    t.run("get_track_details", {{"track_names", {"Bass"}}});
    // Reading the track again clears its record, so nothing is subtracted from the indices that
    // follow.
    EXPECT_FALSE(t.executor.state().removedIndicesThisTurn.count("bass"));
    // Index and name are given together, and both must point to the same slot. If they disagree
    // the call ends in a chain mismatch, as a case in the next test shows.
    auto out =
        t.run("remove_plugin",
              {{"track_name", "Bass"}, {"plugin_index", 3}, {"plugin_name", "F1"}, {"user_confirmed", true}});
    EXPECT_EQ(out["message"], "Removed F1 from Bass.") << out;
    EXPECT_EQ(t.bass(), (Names{"A1", "C1", "E1", "Velmora Plugin"}));
    EXPECT_EQ(t.executor.state().removedIndicesThisTurn.at("bass"), (Indices{3}));

    // However large, an index is translated the same way.
    auto far =
        t.run("remove_plugin", {{"track_name", "Bass"}, {"plugin_index", 2000000}, {"user_confirmed", true}});
    // One removal at index 3 is on record since the last read, so 2000000 becomes 1999999. Four
    // plug-ins are left, which gives the range 0-3.
    EXPECT_TRUE(text::startsWith(far.value("message", ""), "Plugin index 1999999 out of range (0-3) on Bass"))
        << far;

    // An index no 64-bit integer holds counts as not given: the plug-in is found by its name.
    auto byName = t.run(
        "remove_plugin",
        {{"track_name", "Bass"}, {"plugin_index", 1e19}, {"plugin_name", "E1"}, {"user_confirmed", true}});
    // 1e19 is above the signed 64-bit limit, so it is dropped without a range error and E1 is
    // looked up by name.
    EXPECT_EQ(byName["message"], "Removed E1 from Bass.") << byName;
    EXPECT_EQ(t.bass(), (Names{"A1", "C1", "Velmora Plugin"}));
}

// After B1 (index 1) is gone from A1 B1 C1 D1 E1, index 3 of the earlier read still means D1 until an
// answer shows the chain's current indices; an answer that shows no chain changes nothing.
TEST(RemovePlugin, OnlyAnAnswerShowingTheCurrentIndicesEndsTheirTranslation) {
    // Each case runs one failing call between two removals. It holds the arguments of that call,
    // the start of its error message, and the plug-in that index 3 should remove afterwards.
    struct Case {
        Json between;
        const char* answer;
        const char* thenRemoved;
    };
    // Without B1 the chain is A1 C1 D1 E1 and the companion. Translated, index 3 becomes 2 and
    // means D1; taken as it stands it means E1. The three answers about a missing parameter show
    // no chain, so D1 is removed, while the other four give E1. Index 9 is itself translated to 8,
    // and the name "1" is ambiguous because it occurs in every name but the companion's.
    for (const auto& c : std::vector<Case>{
             {{{"plugin_index", "3"}}, "Missing plugin_name or plugin_index parameter.", "D1"},
             {{{"plugin_index", 1.5}}, "Missing plugin_name or plugin_index parameter.", "D1"},
             {Json::object(), "Missing plugin_name or plugin_index parameter.", "D1"},
             {{{"plugin_index", 9}}, "Plugin index 8 out of range (0-4) on Bass", "E1"},
             {{{"plugin_index", 0}, {"plugin_name", "E1"}}, "Chain mismatch: index 0 on Bass is 'A1'", "E1"},
             {{{"plugin_name", "Z9"}}, "Plugin 'Z9' not found on Bass.", "E1"},
             {{{"plugin_name", "1"}}, "Multiple plugins matching '1' on Bass.", "E1"},
         }) {
        // The arguments are attached to each failure message, since all cases share the same
        // checks.
        SCOPED_TRACE(c.between.dump());
        ChainTools t({"A1", "B1", "C1", "D1", "E1", "Velmora Plugin"});
        t.run("get_track_details", {{"track_names", {"Bass"}}});
        t.executor.beginTurn(t.thread, "yes");
        const Json yes{{"track_name", "Bass"}, {"user_confirmed", true}};
        // The arguments are taken by value, so adding the track and the yes does not alter the
        // case they came from.
        auto call = [&](Json args) {
            args.update(yes);
            return t.run("remove_plugin", args);
        };
        EXPECT_EQ(call({{"plugin_index", 1}})["message"], "Removed B1 from Bass.");
        auto between = call(c.between);
        EXPECT_EQ(between["status"], "error");
        EXPECT_TRUE(text::startsWith(between.value("message", ""), c.answer)) << between;
        EXPECT_EQ(call({{"plugin_index", 3}})["message"],
                  std::string("Removed ") + c.thenRemoved + " from Bass.");
    }
}

// An index with a fraction selects no slot: the name does, and where that slot sat is what later
// indices of the same read are translated by.
TEST(RemovePlugin, ARemovalByNameRecordsWhereTheSlotSat) {
    ChainTools t({"A1", "B1", "C1", "D1", "E1", "Velmora Plugin"});
    t.run("get_track_details", {{"track_names", {"Bass"}}});
    t.executor.beginTurn(t.thread, "yes, remove D1 and C1");
    auto byName = t.run(
        "remove_plugin",
        {{"track_name", "Bass"}, {"plugin_index", 1.5}, {"plugin_name", "D1"}, {"user_confirmed", true}});
    EXPECT_EQ(byName["message"], "Removed D1 from Bass.") << byName;
    // D1 sat in slot 3 and nothing had been removed before it, so 3 is recorded. The 1.5 leaves no
    // trace.
    EXPECT_EQ(t.executor.state().removedIndicesThisTurn.at("bass"), std::vector<std::int64_t>{3});
    // Index 2 lies below the recorded 3 and needs no shift, so it means C1. Had the 1.5 been cut
    // to 1 and recorded, index 2 would have become 1 and removed B1.
    auto next =
        t.run("remove_plugin", {{"track_name", "Bass"}, {"plugin_index", 2}, {"user_confirmed", true}});
    EXPECT_EQ(next["message"], "Removed C1 from Bass.") << next;
    EXPECT_EQ(t.bass(), (Names{"A1", "B1", "E1", "Velmora Plugin"}));
}

}  // namespace
}  // namespace velmora
