#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ListenToolState.hpp"
#include "kernel/DisplayValue.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/logic/plugins/SimPluginWindows.hpp"

namespace velmora {
namespace {

using json::Json;

sim::Scenario sixTracks() {
    return sim::ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .selected()
        .track("Snare")
        .track("Bass")
        .track("Vox")
        .muted()
        .track("Gtr")
        .track("Keys")
        .build();
}

struct BulkWrites : testing::ChatFixture {
    explicit BulkWrites(sim::Scenario scenario = sixTracks(), bool withMixer = true)
        : testing::ChatFixture(std::move(scenario)) {
        // Without the Mixer: "Open Mixer" does nothing.
        world.logic.mixer().config().windowOpens = withMixer;
        world.logic.refresh();
    }
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    sim::SimTrack& track(const std::string& name) {
        for (auto& t : world.logic.project().tracks)
            if (t.name == name) return t;
        throw std::runtime_error("no track " + name);
    }
    Json run(const std::string& tool, const Json& args) {
        ChatRequest request;
        request.message = "go";
        auto outputs = executor.executeToolCalls(
            {{"c1", tool, args.is_string() ? args.get<std::string>() : args.dump()}}, request, thread, 0,
            std::nullopt, used);
        EXPECT_EQ(outputs.size(), 1u);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    static Json volumes(const std::vector<std::pair<std::string, std::string>>& entries) {
        Json tracks = Json::array();
        for (const auto& [name, value] : entries) tracks.push_back({{"track_name", name}, {"value", value}});
        return {{"tracks", tracks}};
    }
};

TEST(BulkTrackToggle, MutesAndUnmutesAreReadBackFromTheWorkstation) {
    BulkWrites t;
    auto out = t.run("set_track_mute", {{"enabled", true}, {"track_names", {"Kick", " Snare\t", "Vox"}}});
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["message"], "Muted Kick, Snare, Vox.");  // Vox was muted already: still a success
    EXPECT_TRUE(t.track("Kick").muted);
    EXPECT_TRUE(t.track("Snare").muted);
    EXPECT_TRUE(t.track("Vox").muted);
    EXPECT_FALSE(t.track("Bass").muted);
    EXPECT_TRUE(t.used.back().succeeded);
    EXPECT_EQ(t.used.back().summary, out["message"]);

    out = t.run("set_track_solo", {{"enabled", true}, {"track_names", {"Bass", "Cello"}}});
    EXPECT_EQ(out["status"], "partial");
    EXPECT_TRUE(text::startsWith(out["message"].get<std::string>(), "Soloed Bass. Failed: 'Cello' \u2014 "))
        << out;
    EXPECT_TRUE(text::endsWith(out["message"].get<std::string>(), "[error_kind: track_not_found]")) << out;
    EXPECT_TRUE(t.track("Bass").soloed);

    // A blank name is dropped without a word.
    out = t.run("set_track_mute", {{"enabled", false}, {"track_names", {"Kick", " ", ""}}});
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["message"], "Unmuted Kick.");
    EXPECT_FALSE(t.track("Kick").muted);
}

TEST(BulkTrackToggle, ArgumentsAreCheckedBeforeAnythingIsPressed) {
    BulkWrites t;
    struct Case {
        Json args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Json("not json"), "Missing `enabled` parameter (boolean)."},
        {{{"enabled", "true"}, {"track_names", {"Kick"}}}, "Missing `enabled` parameter (boolean)."},
        {{{"enabled", true}, {"track_names", Json::array({"Kick", 3})}},
         "Missing `track_names` parameter (array of track name strings)."},
        {{{"enabled", true}}, "Missing `track_names` parameter (array of track name strings)."},
        {{{"enabled", true}, {"track_names", {" ", "\t"}}},
         "No valid track names provided in `track_names`."},
    };
    for (const auto& c : cases) {
        auto out = t.run("set_track_mute", c.args);
        EXPECT_EQ(out["status"], "error") << c.args;
        EXPECT_EQ(out["message"], c.message) << c.args;
        EXPECT_FALSE(t.used.back().succeeded);
    }
    EXPECT_EQ(t.inspector.selectTrackCount, 0);
    EXPECT_FALSE(t.track("Kick").muted);
}

TEST(BulkTrackToggle, AllFailingIsAnErrorListingEveryNameAndADialogBlocksEverything) {
    BulkWrites t;
    auto out = t.run("set_track_solo", {{"enabled", false}, {"track_names", {"Cello", "Harp"}}});
    EXPECT_EQ(out["status"], "error");
    const auto message = out["message"].get<std::string>();
    EXPECT_TRUE(text::startsWith(message, "No tracks were unsoloed. Failed: 'Cello' \u2014 ")) << message;
    EXPECT_TRUE(text::contains(message, "; 'Harp' \u2014 ")) << message;

    t.openDialog("Bounce");
    out = t.run("set_track_mute", {{"enabled", true}, {"track_names", {"Kick"}}});
    EXPECT_EQ(out["status"], "error");
    EXPECT_FALSE(t.track("Kick").muted);
    // The dispatch's own dialog check answers first; the handler, met directly, refuses by itself.
    auto direct = t.executor.executeBulkTrackToggle("c2", R"({"enabled":true,"track_names":["Kick"]})",
                                                    t.used, "set_track_mute", "mute", "Muted", "Unmuted");
    out = testing::ChatFixture::parsed(direct.outputJSON);
    EXPECT_EQ(out["status"], "error");
    EXPECT_EQ(
        out["message"],
        "Logic's 'Bounce' window is in front and is taking the keystrokes, so no track can be selected. "
        "Nothing was changed. Tell the user to close that window in Logic (Escape, or its Cancel "
        "button), then try again. [error_kind: window_in_front]");
    EXPECT_FALSE(t.track("Kick").muted);
}

TEST(BulkTrackToggle, SharedNamesAreRefusedByNameAndReachedByNumber) {
    auto scenario =
        sim::ScenarioBuilder().project("Song").track("Gtr").selected().track("Gtr").track("Bass").build();
    BulkWrites t(scenario);
    auto out = t.run("set_track_mute", {{"enabled", true}, {"track_names", {"Gtr", "#2"}}});
    EXPECT_EQ(out["status"], "partial") << out;
    const auto message = out["message"].get<std::string>();
    EXPECT_TRUE(text::startsWith(message, "Muted Gtr. Failed: 'Gtr' \u2014 ")) << message;
    EXPECT_TRUE(text::endsWith(message, "[error_kind: duplicate_track_name]")) << message;
    EXPECT_FALSE(t.world.logic.project().track(1)->muted);
    EXPECT_TRUE(t.world.logic.project().track(2)->muted);
}

// The user stops the turn once Kick shows muted: the tool finishes the track in hand and answers with
// what it did, trying nothing after it.
TEST(BulkTrackToggle, AStoppedTurnReportsOnlyWhatWasDone) {
    BulkWrites t;
    TurnCancellation cancellation;
    t.world.ax.addFault([&](const sim::SimNode& node, const std::string&) -> std::optional<AXError> {
        if (text::contains(node.stringAttribute("AXDescription"), "\u201CKick\u201D, muted"))
            cancellation.cancel();
        return std::nullopt;
    });
    ChatRequest request;
    auto outputs = t.executor.executeToolCalls(
        {{"c1", "set_track_mute",
          Json{{"enabled", true}, {"track_names", {"Kick", "Snare", "Bass", "Gtr"}}}.dump()}},
        request, t.thread, 0, std::nullopt, t.used, cancellation);
    ASSERT_EQ(outputs.size(), 1u);
    const std::string message = testing::ChatFixture::parsed(outputs[0].outputJSON)["message"];
    EXPECT_TRUE(cancellation.isCancelled());
    EXPECT_TRUE(text::startsWith(message, "Muted Kick")) << message;
    EXPECT_FALSE(text::contains(message, "Failed")) << message;
    EXPECT_TRUE(t.track("Kick").muted);
    EXPECT_FALSE(t.track("Bass").muted);
    EXPECT_FALSE(t.track("Gtr").muted);
}

TEST(BulkTrackValueWrite, AStoppedTurnWritesNoFurtherEntry) {
    testing::ChatFixture fixture(sixTracks());
    TurnCancellation cancellation;
    ChatToolExecutor::Services services = fixture.executorServices();
    // The stop arrives once the call has begun, as the user's would while Logic is being driven.
    services.hooks.beginLogicOps = [&] { cancellation.cancel(); };
    ChatToolExecutor executor(services);
    std::vector<ToolExecution> used;
    ChatRequest request;
    auto outputs = executor.executeToolCalls(
        {{"c1", "set_track_volume", BulkWrites::volumes({{"Kick", "-6 dB"}, {"Snare", "-6 dB"}}).dump()}},
        request, fixture.newThread(), 0, std::nullopt, used, cancellation);
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(testing::ChatFixture::parsed(outputs[0].outputJSON)["message"], "No changes applied.");
    EXPECT_EQ(fixture.world.logic.project().track(1)->volumeDb, 0);
    EXPECT_EQ(fixture.world.logic.project().track(2)->volumeDb, 0);
}

TEST(BulkTrackValueWrite, SixVolumesLandWithinToleranceAndAMissingTrackIsNamed) {
    BulkWrites t;
    const std::vector<std::pair<std::string, double>> targets = {
        {"Kick", -6}, {"Snare", -3.5}, {"Bass", -10}, {"Vox", 2}, {"Gtr", -12}, {"Keys", -20}};
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [name, db] : targets) entries.emplace_back(name, text::formatNumber(db) + " dB");
    entries.emplace_back("Cello", "-4 dB");
    auto out = t.run("set_track_volume", BulkWrites::volumes(entries));
    EXPECT_EQ(out["status"], "partial") << out;
    for (const auto& [name, db] : targets) EXPECT_NEAR(t.track(name).volumeDb, db, 0.3) << name;
    const auto message = out["message"].get<std::string>();
    // The level reported for Kick is one that shows -6 dB within the display's tolerance (-5.8 counts).
    const std::string kick = "Kick volume: +0.0 dB \u2192 ";
    const auto at = message.find(kick);
    ASSERT_NE(at, std::string::npos) << message;
    const auto reported = DisplayValue::parse(message.substr(at + kick.size(), 8));
    ASSERT_TRUE(reported) << message;
    EXPECT_TRUE(reported->matches(DisplayValue{-6, "dB"})) << message;
    EXPECT_TRUE(text::contains(message, " Failed: 'Cello' \u2014 ")) << message;
    EXPECT_TRUE(text::endsWith(message, "[error_kind: track_not_found]")) << message;
    // The Mixer opened once for the call and closed at its end.
    EXPECT_EQ(t.inspector.mixerSessionDepth, 0);
    EXPECT_EQ(t.executor.listenState().fadersLeftAt.count(t.thread + "|kick"), 1u);
}

TEST(BulkTrackValueWrite, UnusableEntriesArePassedOverAndNumberWordsAreRead) {
    BulkWrites t;
    Json args = {{"tracks",
                  {{{"track_name", "Kick"}, {"value", "-6 dB"}},
                   {{"track_name", "Snare"}, {"value", -3}},
                   {{"value", "-3 dB"}},
                   {{"track_name", "Bass"}, {"value", "nan"}},
                   {{"track_name", "Gtr"}, {"value", "+inf dB"}},
                   {{"track_name", "Keys"}, {"value", "inf"}},
                   {{"track_name", "Vox"}, {"value", "-nan"}}}}};
    auto out = t.run("set_track_volume", args);
    EXPECT_EQ(out["status"], "partial") << out;
    const auto message = out["message"].get<std::string>();
    EXPECT_FALSE(text::contains(message, "Snare")) << message;
    EXPECT_FALSE(text::contains(message, "entry")) << message;
    EXPECT_TRUE(text::contains(message,
                               " dB (clamped from +inf dB to fader max "
                               "+6.0 dB; for more boost use add_plugin: Gain)"))
        << message;
    EXPECT_TRUE(text::contains(message, "Gtr volume: +0.0 dB \u2192 +")) << message;
    EXPECT_TRUE(text::contains(message, "Keys volume: ")) << message;
    EXPECT_TRUE(text::contains(message, " (raw 255)")) << message;
    EXPECT_TRUE(text::endsWith(message,
                               " Failed: 'Bass' \u2014 invalid value 'nan'; 'Vox' \u2014 invalid "
                               "relative value '-nan'"))
        << message;
    EXPECT_NEAR(t.track("Kick").volumeDb, -6, 0.3);
    EXPECT_NEAR(t.track("Gtr").volumeDb, 6, 0.3);
    EXPECT_GT(t.track("Keys").volumeDb, 5.9) << "raw 255 is the fader's top";
    EXPECT_EQ(t.track("Bass").volumeDb, 0);
    EXPECT_EQ(t.track("Snare").volumeDb, 0);

    // Alone, a number value is refused with the explanation; nothing usable at all is an argument error.
    out = t.run("set_track_volume", {{"tracks", {{{"track_name", "Kick"}, {"value", 64}}}}});
    EXPECT_TRUE(text::startsWith(out["message"].get<std::string>(), "`value` must be a STRING")) << out;
    out = t.run("set_track_volume", {{"tracks", {{{"value", "1"}}}}});
    EXPECT_EQ(out["message"], "Each entry in `tracks` needs a `track_name` string.");
    out = t.run("set_track_volume", {{"tracks", Json::array()}});
    EXPECT_EQ(out["message"], "Missing `tracks` array of {track_name, value} objects.");
    out = t.run("set_track_volume", Json("[1]"));
    EXPECT_EQ(out["message"], "Invalid arguments.");
}

// A value has at most one sign: with two it is no number, as a move, a figure or a dB target, and
// nothing is written; one sign is a move.
TEST(BulkTrackValueWrite, AValueWithTwoSignsIsNoNumber) {
    BulkWrites t;
    auto out =
        t.run("set_track_volume",
              BulkWrites::volumes({{"Kick", "+-6"}, {"Bass", "++6"}, {"Vox", "-+6 dB"}, {"Gtr", "+6"}}));
    EXPECT_EQ(out["status"], "partial") << out;
    const auto message = out["message"].get<std::string>();
    EXPECT_TRUE(text::endsWith(message,
                               " Failed: 'Kick' \u2014 invalid relative value '+-6'; 'Bass' \u2014 invalid "
                               "relative value '++6'; 'Vox' \u2014 invalid relative value '-+6 dB'"))
        << message;
    EXPECT_TRUE(text::contains(message, ", moved +6 raw units)")) << message;
    for (const char* name : {"Kick", "Bass", "Vox"}) EXPECT_EQ(t.track(name).volumeDb, 0) << name;
    EXPECT_GT(t.track("Gtr").volumeDb, 0);
}

TEST(BulkTrackValueWrite, ClampsMovesAndPositions) {
    BulkWrites t;
    t.track("Gtr").pan = 60;
    auto out = t.run("set_track_volume", BulkWrites::volumes({{"Kick", "+8 dB"}}));
    EXPECT_NEAR(t.track("Kick").volumeDb, 6, 0.3);
    EXPECT_TRUE(
        text::contains(out["message"].get<std::string>(),
                       "(clamped from +8.0 dB to fader max +6.0 dB; for more boost use add_plugin: Gain)"))
        << out;

    out = t.run("set_track_pan", BulkWrites::volumes({{"Snare", "L30"},
                                                      {"Bass", "centre"},
                                                      {"Gtr", "+10"},
                                                      {"Vox", "-100"},
                                                      {"Keys", "left 30"},
                                                      {"Kick", "0 dB"}}));
    EXPECT_EQ(out["status"], "partial") << out;
    EXPECT_EQ(t.track("Snare").pan, -30);
    EXPECT_EQ(t.track("Bass").pan, 0);
    EXPECT_EQ(t.track("Gtr").pan, 63);  // the knob's own top
    EXPECT_EQ(t.track("Vox").pan, -64);
    const auto message = out["message"].get<std::string>();
    EXPECT_TRUE(text::contains(message, "(raw 64, moved +10 raw units)")) << message;
    EXPECT_TRUE(text::contains(message, "'Keys' \u2014 invalid value 'left 30'")) << message;
    EXPECT_TRUE(text::contains(message, "'Kick' \u2014 invalid value '0 dB'")) << message;
}

TEST(BulkTrackValueWrite, TheSeventhWriteToOneControlInATurnIsARunaway) {
    BulkWrites t;
    std::vector<std::pair<std::string, std::string>> entries(7, {"Bass", "+1"});
    auto out = t.run("set_track_volume", BulkWrites::volumes(entries));
    EXPECT_EQ(out["status"], "partial") << out;
    EXPECT_TRUE(
        text::contains(out["message"].get<std::string>(),
                       "'Bass' \u2014 Skipped volume on 'Bass' \u2014 6 writes to this one control this turn "
                       "is a runaway."))
        << out;
    EXPECT_FALSE(out.contains("guard"));
}

TEST(BulkTrackValueWrite, ADriftedOrAutomatedFaderIsNoted) {
    BulkWrites t;
    t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}));
    t.track("Bass").volumeDb = -4;  // the user, or automation, moved it
    t.world.logic.refresh();
    auto out = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-8 dB"}}));
    EXPECT_TRUE(text::contains(out["message"].get<std::string>(),
                               "-4.0 dB before this move, so the earlier move did not hold"))
        << out;
    out = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-9 dB"}}));
    EXPECT_FALSE(text::contains(out["message"].get<std::string>(), "NOTE")) << out;
}

// The fader read before the move, exactly 0.4 dB from where the last write left it, carries no note;
// any reading past that does.
TEST(BulkTrackValueWrite, AFaderExactlyFourTenthsOfADecibelFromWhereItWasLeftCarriesNoNote) {
    struct Case {
        const char* shown;
        bool noted;
    };
    for (const Case& c :
         {Case{"-6.4 dB", false}, Case{"-5.6 dB", false}, Case{"-6.5 dB", true}, Case{"-5.5 dB", true}}) {
        BulkWrites t;
        t.executor.noteFaderLeftAt(t.thread, "Bass", -6.0);
        const auto untouched = t.world.logic.mixer().fader(3).value;
        // Until the write moves it, Bass's fader shows the case's reading.
        t.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                    const AXValue&) -> std::optional<AXValue> {
            if (node.key != "mixer/strip/3/volume" || attribute != "AXValueDescription" ||
                t.world.logic.mixer().fader(3).value != untouched)
                return std::nullopt;
            return AXValue(std::string(c.shown));
        });
        auto out = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-9 dB"}}));
        const std::string message = out["message"].get<std::string>();
        EXPECT_TRUE(text::contains(message, std::string(c.shown) + " \u2192")) << c.shown << ": " << out;
        EXPECT_EQ(text::contains(message, "the earlier move did not hold"), c.noted)
            << c.shown << ": " << out;
    }
}

// Bass, Bass and Keys, each with a Channel EQ and a send to Bus 4; the user keeps the Mixer open.
sim::Scenario twoBasses() {
    auto scenario =
        sim::ScenarioBuilder().project("Song").track("Bass").selected().track("Bass").track("Keys").build();
    scenario.project.addAuxForBus(4).name = "Verb";
    for (int i = 0; i < 3; ++i) {
        scenario.project.tracks[i].plugins = {"Channel EQ"};
        scenario.project.tracks[i].sendBuses = {4};
        scenario.project.tracks[i].sendDb[4] = -12;
    }
    return scenario;
}

// The user drags Keys above two tracks named Bass between two writes to "#N": each write reaches the
// track that has that number when it is made, never the other Bass, whichever tool makes it.
TEST(BulkTrackValueWrite, ANumberReachesItsTrackAfterTracksOfOneNameAreReordered) {
    struct Case {
        std::string tool;
        Json args;
        std::function<bool(BulkWrites&, int id)> changed;
    };
    const std::vector<Case> cases{
        {"set_track_volume", BulkWrites::volumes({{"#3", "-12 dB"}}),
         [](BulkWrites& t, int id) {
             return std::fabs(t.world.logic.project().track(id)->volumeDb + 12) < 1;
         }},
        {"set_track_pan",
         {{"tracks", {{{"track_name", "#3"}, {"value", "L20"}}}}},
         [](BulkWrites& t, int id) { return t.world.logic.project().track(id)->pan < 0; }},
        {"set_plugin_bypass",
         {{"track_name", "#3"}, {"plugin_name", "Channel EQ"}, {"bypassed", true}},
         [](BulkWrites& t, int id) { return t.world.logic.pluginWindows().bypassed(id, 0); }},
        {"set_send_level",
         {{"track_name", "#3"}, {"bus_label", "Bus 4"}, {"target_db", "-20"}},
         [](BulkWrites& t, int id) {
             return std::fabs(t.world.logic.project().track(id)->sendDb[4] + 20) < 1;
         }},
    };
    for (const auto& c : cases) {
        BulkWrites t(twoBasses());
        t.world.logic.mixer().openNow(t.world.logic.state().mainWindowFrame);
        auto first = t.run("set_track_volume", BulkWrites::volumes({{"#2", "-3 dB"}}));
        ASSERT_EQ(first["status"], "ok") << first;
        ASSERT_NEAR(t.world.logic.project().track(2)->volumeDb, -3, 0.3);

        auto& tracks = t.world.logic.project().tracks;
        std::rotate(tracks.begin(), tracks.begin() + 2, tracks.begin() + 3);  // Keys, Bass, Bass
        t.world.logic.refresh();
        t.world.clock.advanceSeconds(20);

        auto out = t.run(c.tool, c.args);
        EXPECT_EQ(out["status"], "ok") << c.tool << ": " << out;
        EXPECT_TRUE(c.changed(t, 2)) << c.tool << ": the second Bass, now #3: " << out;
        EXPECT_FALSE(c.changed(t, 1)) << c.tool << ": the first Bass, now #2: " << out;
        EXPECT_FALSE(text::contains(out.dump(), "did not hold")) << c.tool << ": " << out;
    }
}

// "#+2" is no track number: with the Mixer open, as without it, no track is written by that number.
TEST(BulkTrackValueWrite, ANumberWithASignIsNoTrackNumber) {
    for (const std::string tool : {"set_track_volume", "set_track_pan"}) {
        BulkWrites t(twoBasses());
        t.world.logic.mixer().openNow(t.world.logic.state().mainWindowFrame);
        auto out = t.run(
            tool,
            {{"tracks", {{{"track_name", "#+2"}, {"value", tool == "set_track_pan" ? "L20" : "-12 dB"}}}}});
        EXPECT_NE(out["status"], "ok") << tool << ": " << out;
        EXPECT_EQ(t.world.logic.project().track(2)->volumeDb, 0) << tool << ": " << out;
        EXPECT_EQ(t.world.logic.project().track(2)->pan, 0) << tool << ": " << out;
    }
}

// Two tracks named Dup: where a write left the one says nothing of the other; written again after a
// move by hand, a track of a shared name gets no note either, as nothing the headers show tells it
// from the other. In the Mixer and, without it, in the Inspector alike.
TEST(BulkTrackValueWrite, AFaderNoteSpeaksOnlyOfTheTrackItWasMadeFor) {
    for (bool withMixer : {true, false}) {
        BulkWrites t(
            sim::ScenarioBuilder().project("Song").track("Dup").selected().track("Keys").track("Dup").build(),
            withMixer);
        auto first = t.run("set_track_volume", BulkWrites::volumes({{"#1 Dup", "-3 dB"}}));
        ASSERT_EQ(first["status"], "ok") << first;
        auto other = t.run("set_track_volume", BulkWrites::volumes({{"#3 Dup", "-6 dB"}}));
        EXPECT_EQ(other["status"], "ok") << other;
        EXPECT_FALSE(text::contains(other["message"].get<std::string>(), "NOTE")) << withMixer << other;
        EXPECT_NEAR(t.world.logic.project().track(3)->volumeDb, -6, 0.3);

        t.world.logic.project().track(3)->volumeDb = -2;  // moved by hand since
        t.world.logic.refresh();
        auto again = t.run("set_track_volume", BulkWrites::volumes({{"#3 Dup", "-9 dB"}}));
        EXPECT_EQ(again["status"], "ok") << again;
        EXPECT_FALSE(text::contains(again["message"].get<std::string>(), "NOTE")) << withMixer << again;
    }
}

// The user changes the tracks between two volume writes so that the second reaches another track than
// the first under the same name: a drag between two tracks named Bass (their headers read the same
// before and after), or Keys renamed Bass after a write to Bass by name. The track written second,
// untouched at 0 dB, is not said to have lost the earlier move, and its record is kept as one of a
// shared name. In the Mixer and in the Inspector alike.
TEST(BulkTrackValueWrite, AFaderNoteIsGivenOnlyWhileTheNameIsOnOneTrack) {
    struct Case {
        const char* name;
        std::function<sim::Scenario()> scenario;
        std::string first;
        std::function<void(BulkWrites&)> userChange;
        int secondReaches;  // the id of the track "#2" is once the user is done
    };
    const std::vector<Case> cases{
        {"a drag between tracks of one name", twoBasses, "#2",
         [](BulkWrites& t) {
             auto& tracks = t.world.logic.project().tracks;
             std::swap(tracks[0], tracks[1]);  // the Bass written first is dragged above the other
         },
         1},
        {"a rename after a write by name",
         [] { return sim::ScenarioBuilder().project("Song").track("Bass").selected().track("Keys").build(); },
         "Bass", [](BulkWrites& t) { t.world.logic.project().tracks[1].name = "Bass"; }, 2},
    };
    for (const auto& c : cases) {
        for (bool withMixer : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (withMixer ? ", Mixer" : ", Inspector"));
            BulkWrites t(c.scenario(), withMixer);
            auto first = t.run("set_track_volume", BulkWrites::volumes({{c.first, "-3 dB"}}));
            ASSERT_EQ(first["status"], "ok") << first;
            c.userChange(t);
            t.world.logic.refresh();
            t.world.clock.advanceSeconds(20);

            auto second = t.run("set_track_volume", BulkWrites::volumes({{"#2", "-6 dB"}}));
            EXPECT_EQ(second["status"], "ok") << second;
            EXPECT_NEAR(t.world.logic.project().track(c.secondReaches)->volumeDb, -6, 0.3) << second;
            EXPECT_FALSE(text::contains(second["message"].get<std::string>(), "NOTE")) << second;
            const auto& records = t.executor.listenState().fadersLeftAt;
            ASSERT_EQ(records.count(t.thread + "|bass"), 1u);
            EXPECT_TRUE(records.at(t.thread + "|bass").sharedName);
            EXPECT_FALSE(records.at(t.thread + "|bass").automated);
        }
    }
}

// Bass set by name; the user renames Keys "Bass" and drags it above the Bass written. A write to "Bass"
// by name moments later cannot tell the two apart: it is refused and lands on neither.
TEST(BulkTrackValueWrite, ANameTheUserGaveASecondTrackSinceTheLastMixerReadIsRefused) {
    BulkWrites t(sim::ScenarioBuilder()
                     .project("Song")
                     .track("Kick")
                     .selected()
                     .track("Bass")
                     .track("Keys")
                     .track("Vox")
                     .build());
    ASSERT_EQ(t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}))["status"], "ok");
    auto& tracks = t.world.logic.project().tracks;
    const int written = tracks[1].id;
    const int renamed = tracks[2].id;
    tracks[2].name = "Bass";
    std::swap(tracks[1], tracks[2]);
    t.world.logic.refresh();
    t.world.clock.advanceSeconds(10);

    auto out = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-3 dB"}}));
    EXPECT_EQ(out["status"], "error") << out;
    EXPECT_TRUE(text::contains(out["message"].get<std::string>(), "DUPLICATE_TRACK_NAME")) << out;
    EXPECT_NEAR(t.world.logic.project().track(written)->volumeDb, -6, 0.3);
    EXPECT_EQ(t.world.logic.project().track(renamed)->volumeDb, 0);
}

// Bass, the one track of its name, dragged to the top by the user and moved by hand since: written
// at its new number, it is still compared with where the earlier write left it.
TEST(BulkTrackValueWrite, AFaderNoteFollowsATrackOfItsOwnNameToItsNewNumber) {
    for (bool withMixer : {true, false}) {
        BulkWrites t(sixTracks(), withMixer);
        ASSERT_EQ(t.run("set_track_volume", BulkWrites::volumes({{"#3", "-6 dB"}}))["status"], "ok");
        auto& tracks = t.world.logic.project().tracks;
        std::rotate(tracks.begin(), tracks.begin() + 2, tracks.begin() + 3);  // Bass, Kick, Snare, …
        t.track("Bass").volumeDb = -2;
        t.world.logic.refresh();
        auto again = t.run("set_track_volume", BulkWrites::volumes({{"#1", "-9 dB"}}));
        const std::string message = again["message"].get<std::string>();
        EXPECT_TRUE(text::contains(message, "NOTE: Velmora left this fader at -") &&
                    text::contains(message, " dB and it read -2.0 dB before this move"))
            << withMixer << again;
    }
}

// Bass, the one track of its name, moved by hand after a write: the next write, clamped, carries the
// clamp note and then the drift note, whole, on the Mixer and on the Inspector alike.
TEST(BulkTrackValueWrite, AFaderOfANameOfItsOwnGetsTheWholeDriftNoteAfterTheClampNote) {
    for (bool withMixer : {true, false}) {
        SCOPED_TRACE(withMixer ? "Mixer" : "Inspector");
        BulkWrites t(sixTracks(), withMixer);
        ASSERT_EQ(t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}))["status"], "ok");
        const auto& records = t.executor.listenState().fadersLeftAt;
        ASSERT_EQ(records.count(t.thread + "|bass"), 1u);
        EXPECT_FALSE(records.at(t.thread + "|bass").sharedName);
        const double left = records.at(t.thread + "|bass").db;
        t.track("Bass").volumeDb = -4;
        t.world.logic.refresh();

        auto out = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "+8 dB"}}));
        EXPECT_EQ(out["status"], "ok") << out;
        char leftText[32];
        std::snprintf(leftText, sizeof leftText, "%+.1f dB", left);
        const std::string message = out["message"].get<std::string>();
        EXPECT_TRUE(text::startsWith(message, "Bass volume: -4.0 dB \u2192 +")) << message;
        EXPECT_EQ(message.substr(std::min(message.find(" (clamped"), message.size())),
                  " (clamped from +8.0 dB to fader max +6.0 dB; for more "
                  "boost use add_plugin: Gain) NOTE: Velmora left this fader at " +
                      std::string(leftText) +
                      " and it read -4.0 dB before this move, so the earlier move did not hold. Either the "
                      "user moved it or the track has volume automation, which pulls the fader back whenever "
                      "Logic plays. If the user did not touch it: A fader move does not hold on an automated "
                      "track. Tell the user plainly, and make the level change with a Gain plugin at the end "
                      "of the chain instead (add_plugin: Gain), which the automation does not undo.");
    }
}

// A strip that no header lists, the one strip of its name in the Mixer: a track inside a closed
// folder, an aux made for a bus, the output. Written, moved back to 0 dB by hand, then written again
// 20 s later: the second write carries the whole drift note, as for any track of a name of its own.
TEST(BulkTrackValueWrite, AStripNoHeaderListsGetsTheWholeDriftNote) {
    for (const std::string name : {"Bass", "Aux 1", "Stereo Out"}) {
        SCOPED_TRACE(name);
        BulkWrites t(sim::ScenarioBuilder()
                         .project("Song")
                         .track("Keys")
                         .selected()
                         .folder(
                             "Rhythm", [](sim::ScenarioBuilder& f) { f.track("Bass"); }, false)
                         .track("Vox")
                         .build());
        t.world.logic.project().addAuxForBus(1);
        t.world.logic.mixer().openNow(t.world.logic.state().mainWindowFrame);
        t.world.logic.refresh();
        const bool output = name == "Stereo Out";
        auto& fader = t.world.logic.mixer().fader(output ? -1 : t.track(name).id);
        const auto atZero = fader.value;

        auto first = t.run("set_track_volume", BulkWrites::volumes({{name, "-3 dB"}}));
        ASSERT_EQ(first["status"], "ok") << first;
        const auto& records = t.executor.listenState().fadersLeftAt;
        const std::string key = t.thread + "|" + text::lowercase(name);
        ASSERT_EQ(records.count(key), 1u);
        const double left = records.at(key).db;
        // The user's hand puts the fader back at 0 dB.
        if (output)
            fader.value = atZero;
        else
            t.track(name).volumeDb = 0;
        t.world.logic.refresh();
        t.world.clock.advanceSeconds(20);

        auto second = t.run("set_track_volume", BulkWrites::volumes({{name, "-6 dB"}}));
        EXPECT_EQ(second["status"], "ok") << second;
        char leftText[32];
        std::snprintf(leftText, sizeof leftText, "%+.1f dB", left);
        const std::string message = second["message"].get<std::string>();
        EXPECT_TRUE(text::startsWith(message, name + " volume: +0.0 dB \u2192 -")) << message;
        EXPECT_EQ(message.substr(std::min(message.find(" NOTE"), message.size())),
                  " NOTE: Velmora left this fader at " + std::string(leftText) +
                      " and it read +0.0 dB before this move, so the earlier move did not hold. Either the "
                      "user moved it or the track has volume automation, which pulls the fader back whenever "
                      "Logic plays. If the user did not touch it: A fader move does not hold on an automated "
                      "track. Tell the user plainly, and make the level change with a Gain plugin at the end "
                      "of the chain instead (add_plugin: Gain), which the automation does not undo.");
    }
}

// Once a dB write has worked the Inspector's fader, the track list cannot be read; `failed` tells
// that it was asked for.
void failTrackListAfterTheFaderWrite(BulkWrites& t, bool& failed) {
    auto faderCalls = std::make_shared<int>(0);
    t.world.ax.addFault(
        [faderCalls, &failed](const sim::SimNode& node, const std::string&) -> std::optional<AXError> {
            if (node.key == "inspector/strip/selected/volume") ++*faderCalls;
            if (*faderCalls > 20 &&
                (text::startsWith(node.key, "track/") || text::startsWith(node.key, "main/tracks"))) {
                failed = true;
                return AXError::CannotComplete;
            }
            return std::nullopt;
        });
}

// A copy of the name inside a closed folder has no header but a Mixer strip, and counts as sharing it.
// Bass set with the copy hidden, the visible Bass renamed Sub, then Bass set again 200 s later: the
// second write lands on the hidden Bass and is not said to have lost the first. And with the Mixer's
// read of an earlier call still young: Keys renamed Bass in a closed folder dragged above Snare since,
// Bass set again 10 s later writes the Bass meant, not the renamed Keys, and carries no note.
TEST(BulkTrackValueWrite, ACopyOfTheNameInAClosedFolderCountsAsSharingIt) {
    {
        SCOPED_TRACE("a hidden second Bass");
        BulkWrites t(sim::ScenarioBuilder()
                         .project("Song")
                         .track("Kick")
                         .selected()
                         .track("Bass")
                         .folder(
                             "Rhythm", [](sim::ScenarioBuilder& f) { f.track("Bass"); }, false)
                         .track("Vox")
                         .build());
        t.world.logic.mixer().openNow(t.world.logic.state().mainWindowFrame);
        t.world.logic.refresh();
        auto& tracks = t.world.logic.project().tracks;
        const int visible = tracks[1].id;
        int hidden = 0;
        for (const auto& track : tracks)
            if (track.name == "Bass" && track.id != visible) hidden = track.id;
        ASSERT_NE(hidden, 0);

        auto first = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-3 dB"}}));
        ASSERT_EQ(first["status"], "ok") << first;
        EXPECT_NEAR(t.world.logic.project().track(visible)->volumeDb, -3, 0.3);
        const auto& records = t.executor.listenState().fadersLeftAt;
        ASSERT_EQ(records.count(t.thread + "|bass"), 1u);
        EXPECT_TRUE(records.at(t.thread + "|bass").sharedName);

        t.world.logic.project().track(visible)->name = "Sub";
        t.world.logic.refresh();
        t.world.clock.advanceSeconds(200);
        auto second = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}));
        EXPECT_EQ(second["status"], "ok") << second;
        EXPECT_NEAR(t.world.logic.project().track(hidden)->volumeDb, -6, 0.3) << second;
        EXPECT_FALSE(text::contains(second["message"].get<std::string>(), "NOTE")) << second;
    }
    {
        SCOPED_TRACE("Keys renamed Bass in a closed folder dragged above Snare");
        BulkWrites t(sim::ScenarioBuilder()
                         .project("Song")
                         .track("Kick")
                         .selected()
                         .track("Snare")
                         .track("Bass")
                         .folder(
                             "Rhythm", [](sim::ScenarioBuilder& f) { f.track("Keys").track("Vox"); }, false)
                         .build());
        t.world.logic.mixer().openNow(t.world.logic.state().mainWindowFrame);
        t.world.logic.refresh();
        ASSERT_EQ(t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}))["status"], "ok");
        auto& tracks = t.world.logic.project().tracks;
        const int meant = t.track("Bass").id;
        auto& keys = t.track("Keys");
        const int renamed = keys.id;
        keys.name = "Bass";
        // The folder and what it holds go above Snare.
        const auto folderAt = std::find_if(tracks.begin(), tracks.end(),
                                           [](const sim::SimTrack& x) { return x.name == "Rhythm"; });
        ASSERT_NE(folderAt, tracks.end());
        const auto snareAt = std::find_if(tracks.begin(), tracks.end(),
                                          [](const sim::SimTrack& x) { return x.name == "Snare"; });
        std::rotate(snareAt, folderAt, tracks.end());
        t.world.logic.refresh();
        t.world.clock.advanceSeconds(10);

        auto out = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-3 dB"}}));
        EXPECT_EQ(out["status"], "ok") << out;
        EXPECT_NEAR(t.world.logic.project().track(meant)->volumeDb, -3, 0.3) << out;
        EXPECT_EQ(t.world.logic.project().track(renamed)->volumeDb, 0) << out;
        EXPECT_FALSE(text::contains(out["message"].get<std::string>(), "NOTE")) << out;
    }
}

// A Bass of its own written while the track list cannot be read (nor the Mixer, which is missing): the
// record is kept as of a name of its own, and the next write after a move by hand carries the note.
TEST(BulkTrackValueWrite, AWriteWhoseTrackListCouldNotBeReadKeepsTheRecordOfANameOfItsOwn) {
    BulkWrites t(sixTracks(), false);
    bool headersFailed = false;
    failTrackListAfterTheFaderWrite(t, headersFailed);
    auto first = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-3 dB"}}));
    ASSERT_EQ(first["status"], "ok") << first;
    ASSERT_TRUE(headersFailed);
    EXPECT_FALSE(t.executor.listenState().fadersLeftAt.at(t.thread + "|bass").sharedName);
    t.world.ax.clearFaults();
    t.track("Bass").volumeDb = 0;
    t.world.logic.refresh();
    t.world.clock.advanceSeconds(20);

    auto second = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}));
    EXPECT_EQ(second["status"], "ok") << second;
    EXPECT_TRUE(text::contains(second["message"].get<std::string>(),
                               " and it read +0.0 dB before this move, so the earlier move did not hold"))
        << second;
}

// The track list cannot be read just after a write to one of two tracks named Bass, then the user
// renames the track written "Sub": the Bass left is the other one, untouched at 0 dB, and is not said
// to have lost the earlier move.
TEST(BulkTrackValueWrite, AWriteWhoseTrackListCouldNotBeReadIsTakenAsOfASharedName) {
    BulkWrites t(twoBasses(), false);
    bool headersFailed = false;
    failTrackListAfterTheFaderWrite(t, headersFailed);
    auto first = t.run("set_track_volume", BulkWrites::volumes({{"#2", "-3 dB"}}));
    ASSERT_EQ(first["status"], "ok") << first;
    ASSERT_TRUE(headersFailed);
    EXPECT_TRUE(t.executor.listenState().fadersLeftAt.at(t.thread + "|bass").sharedName);
    t.world.ax.clearFaults();
    t.world.logic.project().track(2)->name = "Sub";
    t.world.logic.refresh();
    t.world.clock.advanceSeconds(20);

    auto second = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}));
    EXPECT_EQ(second["status"], "ok") << second;
    EXPECT_NEAR(t.world.logic.project().track(1)->volumeDb, -6, 0.3) << second;
    EXPECT_FALSE(text::contains(second["message"].get<std::string>(), "NOTE")) << second;
}

// A chat of one song stays open while Logic opens another with a Bass of its own: where the fader of
// the song before was left is no reading of this one's.
TEST(BulkTrackValueWrite, AFaderLeftInTheSongBeforeIsNoNoteInTheSongInFront) {
    BulkWrites t;
    t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-6 dB"}}));
    t.world.logic.project().name = "Other Song";
    t.track("Bass").volumeDb = 0;
    t.world.logic.refresh();
    auto out = t.run("set_track_volume", BulkWrites::volumes({{"Bass", "-3 dB"}}));
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_FALSE(text::contains(out["message"].get<std::string>(), "NOTE")) << out;
}

TEST(BulkTrackValueWrite, WithoutTheMixerTheInspectorOfTheSelectedTrackIsUsed) {
    BulkWrites t(sixTracks(), false);
    auto out = t.run("set_track_volume", BulkWrites::volumes({{"Snare", "-5 dB"}, {"Bass", "-3"}}));
    EXPECT_EQ(out["status"], "ok") << out;
    EXPECT_NEAR(t.track("Snare").volumeDb, -5, 0.3);
    EXPECT_LT(t.track("Bass").volumeDb, 0);
    EXPECT_TRUE(text::contains(out["message"].get<std::string>(), "Raw fader units are not dB")) << out;
}

TEST(BulkValueGrammar, DbTargetsAndPanPositions) {
    EXPECT_EQ(ChatToolExecutor::parseDbTarget("-3,5dB"), -3.5);
    EXPECT_EQ(ChatToolExecutor::parseDbTarget(" 0 DB "), 0.0);
    EXPECT_EQ(ChatToolExecutor::parseDbTarget("-inf dB"), -HUGE_VAL);
    EXPECT_EQ(ChatToolExecutor::parseDbTarget("-3"), std::nullopt);
    EXPECT_EQ(ChatToolExecutor::parseDbTarget("loud dB"), std::nullopt);
    EXPECT_EQ(ChatToolExecutor::panPosition("C"), 0.0);
    EXPECT_EQ(ChatToolExecutor::panPosition("r 12.5"), 12.5);
    EXPECT_EQ(ChatToolExecutor::panPosition("L30"), -30.0);
    EXPECT_EQ(ChatToolExecutor::panPosition("l"), std::nullopt);
    EXPECT_EQ(ChatToolExecutor::panPosition("R-5"), std::nullopt);
    EXPECT_EQ(ChatToolExecutor::panPosition("left 30"), std::nullopt);
}

}  // namespace
}  // namespace velmora
