#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "SignedInBackend.hpp"
#include "adapters/CurlHttpClient.hpp"
#include "base/Text.hpp"
#include "capture/ActivityMapStore.hpp"
#include "chat/BackendChatRequestBuilder.hpp"
#include "chat/BackendChatResponseParser.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "networking/BackendChatService.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/inspector/SimInspector.hpp"
#include "sim/logic/mixer/SimMixer.hpp"
#include "sim/standins/StandInBackend.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// Twelve tracks with regions; two folders, the second one closed.
sim::Scenario song() {
    // Track numbers count visible headers from 1: Kick 1, Drums 2, Snare 3, Hats 4, Bass 5, Keys
    // 6, Vocals 7, Guitar 8, Pad 9, Strings 10, Guitar 11. Lead Vox and Harmony sit in the closed
    // folder and take no number until it opens. Adding, moving or unfolding a track shifts the
    // numbers that expectations throughout these tests rely on.
    auto scenario =
        sim::ScenarioBuilder()
            .project("Song")
            .track("Kick")
            .selected()
            .region("Kick", 1, 9)
            .folder("Drums",
                    [](sim::ScenarioBuilder& f) { f.track("Snare").region("Snare", 5, 9).track("Hats"); })
            .track("Bass")
            .region("Bass line", 9, 17)
            .region("Fill", 18, 20, true)
            .track("Keys")
            .region("Keys", 1, 5)
            .folder(
                "Vocals",
                [](sim::ScenarioBuilder& f) { f.track("Lead Vox").region("Lead", 5, 13).track("Harmony"); },
                false)
            .track("Guitar")
            .track("Pad")
            .region("Pad", 3, 7)
            .track("Strings")
            .region("Strings", 13, 17)
            .track("Guitar")
            .build();
    // Levels, plugins and sends are written onto the built project. Bass's -6 dB fader, its
    // two-plugin chain and its -12 dB send to bus 1 come back literally in the expected details,
    // as "-6.0 dB", index 0 and 1, and "Bus 1":"-12.0 dB".
    for (auto& track : scenario.project.tracks) {
        if (track.name == "Bass") {
            track.volumeDb = -6;
            track.plugins = {"Channel EQ", "Compressor"};
            track.sendBuses = {1};
            track.sendDb[1] = -12;
        }
        if (track.name == "Kick") track.plugins = {"Velmora Plugin"};
    }
    return scenario;
}

// Member order matters here. `activity` is declared before `executor`, so the store outlives the
// executor that holds a raw pointer to it; the pointer is set in the constructor body, once both
// exist. Reordering the two would leave the executor with a dangling pointer during teardown.
struct TrackReadTools : ChatFixture {
    explicit TrackReadTools(sim::Scenario scenario = song()) : ChatFixture(std::move(scenario)) {
        executor.readTools.activityMap = &activity;
    }
    sim::SimMixer* mixer = &world.logic.mixer();
    ActivityMapStore activity{world.clock};
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // Sends one call with the fixed id "c1" through the same entry point a chat turn uses, and
    // hands back the output text untouched for byte-exact comparison. Records pile up in `used`
    // over several calls on one fixture, so a test that makes more than one reads used.back(). No
    // output at all yields an empty string.
    std::string raw(const std::string& name, const std::string& args = "{}") {
        ChatRequest request;
        auto outputs =
            executor.executeToolCalls({{"c1", name, args}}, request, thread, 0, std::string("Song"), used);
        return outputs.empty() ? std::string() : outputs[0].outputJSON;
    }
    Json run(const std::string& name, const std::string& args = "{}") { return parsed(raw(name, args)); }
    std::vector<std::string> headerNames() {
        std::vector<std::string> names;
        if (auto window = inspector.findMainWindow())
            for (const auto& h : inspector.findTrackHeaders(*window)) names.push_back(h.name);
        return names;
    }
};

// Builds one bar of heard audio with a single loudness: LUFS equals RMS and the peak lies 6 dB
// higher, so heardBar(9, -18) has a peak of -12. In these tests -18 and -20 stand for audible bars
// and -80 for a silent one.
BarAnalysisEntry heardBar(int bar, double rmsDbfs) {
    BarAnalysisEntry entry;
    entry.bar = bar;
    entry.rmsDbfs = rmsDbfs;
    entry.peakDbfs = rmsDbfs + 6;
    entry.lufs = rmsDbfs;
    return entry;
}

// Arguments that are no JSON still read the whole song here, unlike get_track_details, which
// refuses them. The reply is compared as one string, so the order of rows and keys is part of what
// is pinned.
TEST(GetArrangement, WholeSongJoinsRegionsWithHeardBars) {
    TrackReadTools t;
    t.activity.ingest("Bass", "bass-1", {heardBar(9, -18), heardBar(10, -18), heardBar(11, -80)});
    t.activity.ingest("Guitar", "gtr-1", {heardBar(2, -20)});
    // Bass shows the join. Bars 9 and 10 at -18 merge into audibleBars [[9,10]], and bar 11 at -80
    // lands in heardSilentBars as [[11,11]], so heard ranges include both ends. The muted Fill
    // keeps its own span with a "muted" mark. The two Guitars get a note instead of heard bars,
    // because heard audio is filed by name and the name fits both.
    EXPECT_EQ(
        t.raw("get_arrangement", "not json"),
        R"([{"calibration":"ruler markers, 45.3 px per bar"},)"
        R"({"hasContent":true,"name":"Kick","spans":[{"endBar":9,"regions":["Kick"],"startBar":1}],"trackNumber":1},)"
        R"({"hasContent":false,"name":"Drums","trackNumber":2},)"
        R"({"hasContent":true,"name":"Snare","spans":[{"endBar":9,"regions":["Snare"],"startBar":5}],"trackNumber":3},)"
        R"({"hasContent":false,"name":"Hats","trackNumber":4},)"
        R"({"audibleBars":[[9,10]],"hasContent":true,"heardSilentBars":[[11,11]],"name":"Bass","spans":[)"
        R"({"endBar":17,"regions":["Bass line"],"startBar":9},{"endBar":20,"muted":true,"regions":["Fill"],"startBar":18}],"trackNumber":5},)"
        R"({"hasContent":true,"name":"Keys","spans":[{"endBar":5,"regions":["Keys"],"startBar":1}],"trackNumber":6},)"
        R"({"hasContent":false,"name":"Vocals","trackNumber":7},)"
        R"({"audibleBarsNote":"several tracks share this name — heard-energy data can't be attributed to a specific one","hasContent":false,"name":"Guitar","trackNumber":8},)"
        R"({"hasContent":true,"name":"Pad","spans":[{"endBar":7,"regions":["Pad"],"startBar":3}],"trackNumber":9},)"
        R"({"hasContent":true,"name":"Strings","spans":[{"endBar":17,"regions":["Strings"],"startBar":13}],"trackNumber":10},)"
        R"({"audibleBarsNote":"several tracks share this name — heard-energy data can't be attributed to a specific one","hasContent":false,"name":"Guitar","trackNumber":11}])");
    ASSERT_EQ(t.used.size(), 1u);
    EXPECT_EQ(t.used[0].summary, "Read arrangement: 12 tracks with regions.");
    EXPECT_TRUE(t.used[0].succeeded);
    EXPECT_TRUE(t.activity.audibleRanges("Guitar").empty()) << "a track without regions loses its heard bars";
    EXPECT_TRUE(t.activity.heardSilentRanges("Guitar").empty());
}

// A reference can be a name, a part of a name or a header number. A name that matches nothing adds
// an error row beside the rows that were found, whereas a number that no header has refuses the
// whole call.
TEST(GetArrangement, ReferencesPickRowsAndNameWhatIsMissing) {
    struct Case {
        std::string args;
        std::vector<std::string> names;  // the track rows, in order
        std::optional<std::string> errorRow;
    };
    // The cases in turn: a name in other capitals is found while the number 5 and the blank
    // track_name are ignored; in "#3 Hats" the number decides, so Snare at header 3 comes back;
    // "s" picks the seven names containing that letter in either case; "#9" resolves to Pad while
    // Horns goes into the trailing error row.
    for (const auto& c : std::vector<Case>{
             {R"({"track_names":["bass",5],"track_name":"  "})", {"Bass"}, std::nullopt},
             {R"({"track_names":["#3 Hats"]})", {"Snare"}, std::nullopt},
             {R"({"track_name":"s"})",
              {"Drums", "Snare", "Hats", "Bass", "Keys", "Vocals", "Strings"},
              std::nullopt},
             {R"({"track_names":["Keys","Horns","#9"]})",
              {"Keys", "Pad"},
              "Not in the Arrange view (inside a collapsed folder, or misspelled): Horns"},
         }) {
        TrackReadTools t;
        auto rows = t.run("get_arrangement", c.args);
        ASSERT_TRUE(rows.is_array()) << c.args;
        EXPECT_TRUE(rows[0].contains("calibration")) << "rows without a name always stay";
        // The calibration row and the error row carry no "name", so this filter leaves just the
        // track rows for comparison.
        std::vector<std::string> names;
        for (const auto& row : rows)
            if (row.contains("name")) names.push_back(row["name"]);
        EXPECT_EQ(names, c.names) << c.args;
        if (c.errorRow)
            EXPECT_EQ(rows.back(), Json({{"error", *c.errorRow}})) << c.args;
        else
            EXPECT_FALSE(rows.back().contains("error")) << c.args;
    }

    TrackReadTools t;
    // Bar 30 lies outside Bass's regions (9 to 17 and 18 to 20), so a read that went through would
    // drop it. Finding it still there afterwards shows that the refusal came before the heard bars
    // were touched.
    t.activity.ingest("Bass", "bass-1", {heardBar(30, -18)});
    // The song has eleven headers, so #40 cannot be resolved. The call fails as a whole even
    // though Bass alone would have been readable, and the reply is a single object with a message
    // instead of an array of rows.
    auto out = t.run("get_arrangement", R"({"track_names":["Bass","#40 Horns"]})");
    EXPECT_EQ(out["message"],
              "No track numbered #40 Horns. Track numbers come from the runtime track list or a "
              "DUPLICATE_TRACK_NAME error.");
    EXPECT_FALSE(t.used.at(0).succeeded);
    EXPECT_EQ(t.activity.audibleRanges("Bass"), (std::vector<ActivityMapStore::BarRange>{{30, 30}}))
        << "a refused read leaves the heard bars alone";
}

// Reading the arrangement also prunes the activity store: heard bars that no region covers any
// more are forgotten. That may happen only when the regions were really measured, or one bad read
// would erase everything heard so far.
TEST(GetArrangement, SpansThatCouldNotBeMeasuredNeverWipeTheHeardBars) {
    TrackReadTools t;
    t.activity.ingest("Bass", "bass-1", {heardBar(9, -18), heardBar(10, -18), heardBar(30, -18)});
    // With one track asked for, its row follows the calibration row, which is why rows.back() is
    // the Bass row.
    auto rows = t.run("get_arrangement", R"({"track_name":"Bass"})");
    EXPECT_EQ(rows.back()["audibleBars"], Json::parse("[[9,10]]")) << "bar 30 lies outside every region";

    // Later, with no ruler and the probes beyond the project's end, nothing calibrates the bars.
    t.world.clock.advanceSeconds(30);
    // Both ways of placing bars are taken away together: the ruler cannot be read and the project
    // ends at bar 4, before Bass's first region at bar 9.
    t.world.logic.timeline().rulerUnreadable = true;
    t.world.logic.timeline().projectEndBar = 4;
    t.world.logic.refresh();
    rows = t.run("get_arrangement", R"({"track_name":"Bass"})");
    // The row says spansUnknown, which differs from hasContent false. The latter means a measured
    // track without regions and clears its heard bars, as it does for Guitar in the whole-song
    // read.
    EXPECT_EQ(rows.back()["spansUnknown"], true) << rows.dump();
    EXPECT_EQ(rows.back()["audibleBars"], Json::parse("[[9,10]]"))
        << "unknown spans are no change of regions";
}

// Two helpers answer for one header number. regionSpans keeps the muted Fill at 18 to 20, while
// regionSpansWithMembers leaves it out and returns just 9 to 17. Callers that care about sounding
// material and callers that care about any region therefore get different lists.
TEST(GetArrangement, RegionSpansOfOneTrackKeepOrDropMutedRegions) {
    TrackReadTools t;
    auto window = t.inspector.findMainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(t.executor.regionSpans(5, *window), (std::vector<std::vector<int>>{{9, 17}, {18, 20}}));
    EXPECT_EQ(t.executor.regionSpansWithMembers(5, *window), (std::vector<std::vector<int>>{{9, 17}}));
    // A header number beyond the list gives an empty result, not an error, so a caller cannot tell
    // it from a track without regions.
    EXPECT_TRUE(t.executor.regionSpans(40, *window).empty());
    EXPECT_TRUE(t.executor.regionSpansWithMembers(4, *window).empty()) << "no regions and no folder";
}

// Hits and misses travel in one reply: found tracks under "tracks" in the order asked, the rest
// under "failures". The record counts as succeeded as soon as something was read, here three of
// four names.
TEST(GetTrackDetails, NamedTracksComeFromTheMixerFirstAndMissesAreExplained) {
    TrackReadTools t;
    // Lead Vox sits in the closed folder, yet its Mixer strip is there to read, so it comes back
    // without a trackNumber and without the folder being opened. Blanks around the name are cut.
    // The miss lists the eleven visible headers, with Guitar twice, and names both folders.
    EXPECT_EQ(
        t.raw("get_track_details", R"({"track_names":["Nope","Bass","#10 Strings"," Lead Vox "]})"),
        R"({"failures":[{"error":"not found. Available: Kick, Drums, Snare, Hats, Bass, Keys, Vocals, Guitar, Pad, )"
        R"(Strings, Guitar. A track inside a closed folder is not in this list: if the name should exist, open its )"
        R"(folder first with set_folder_expanded (folders: Drums, Vocals).","track":"Nope"}],"tracks":[)"
        R"({"channelMode":"Stereo","output":"Stereo Output","pan":"0","plugins":[{"index":0,"isBypassed":false,)"
        R"("name":"Channel EQ"},{"index":1,"isBypassed":false,"name":"Compressor"}],"sendLevels":{"Bus 1":"-12.0 dB"},)"
        R"("sends":["Bus 1"],"status":"ok","trackName":"Bass","trackNumber":5,"volume":"128","volumeDb":-6.0,)"
        R"("volumeDisplay":"-6.0 dB"},)"
        R"({"channelMode":"Stereo","output":"Stereo Output","pan":"0","plugins":[],"status":"ok","trackName":"Strings",)"
        R"("trackNumber":10,"volume":"181","volumeDb":0.0,"volumeDisplay":"0.0 dB"},)"
        R"({"channelMode":"Stereo","output":"Stereo Output","pan":"0","plugins":[],"status":"ok","trackName":"Lead Vox",)"
        R"("volume":"181","volumeDb":0.0,"volumeDisplay":"0.0 dB"}]})");
    EXPECT_EQ(t.used.at(0).summary, "Read details for Bass, Strings, Lead Vox. Failed: Nope");
    EXPECT_TRUE(t.used.at(0).succeeded);
    // Strings and Lead Vox have empty plugin chains and are counted beside Bass, so an empty chain
    // is recorded as seen too.
    EXPECT_EQ(t.executor.state().chainFirstSeenTurn.size(), 3u) << "every track read counts as seen";
}

// With no usable name the tool reads strip after strip in the Mixer. Strips and headers are
// different lists, so numbers are matched to strips by name, and a repeated name takes its header
// numbers in order of appearance.
TEST(GetTrackDetails, EveryStripNumbersSharedNamesInHeaderOrder) {
    // Three ways of naming nothing: no key, a plain string where a list is expected, and a list of
    // blanks. They mean the whole Mixer, not an error.
    for (const char* args : {"{}", R"({"track_names":"Bass"})", R"({"track_names":[" ",""]})"}) {
        TrackReadTools t;
        auto out = t.run("get_track_details", args);
        // The scenario's thirteen tracks, including the two in the closed folder, make up thirteen
        // of the fifteen strips; the other two are no tracks of the song. Index 7 is Lead Vox and
        // indexes 9 and 12 are the two Guitars, which get header numbers 8 and 11.
        ASSERT_EQ(out["tracks"].size(), 15u) << args;
        EXPECT_FALSE(out.contains("failures"));
        std::vector<std::pair<std::string, Json>> numbered;
        for (const auto& track : out["tracks"])
            numbered.emplace_back(track["trackName"], track.value("trackNumber", Json()));
        EXPECT_EQ(numbered[0], (std::pair<std::string, Json>{"Kick", 1}));
        EXPECT_EQ(numbered[7], (std::pair<std::string, Json>{"Lead Vox", Json()})) << "no header shows it";
        EXPECT_EQ(numbered[9], (std::pair<std::string, Json>{"Guitar", 8}));
        EXPECT_EQ(numbered[12], (std::pair<std::string, Json>{"Guitar", 11}));
        EXPECT_EQ(t.used.at(0).summary, "Read every visible strip from the Mixer (15 tracks).");
    }
    TrackReadTools t;
    // Here the arguments themselves are no JSON object, which is refused outright, in contrast to
    // an object that merely names nothing.
    for (const char* args : {"[]", "not json"}) {
        auto out = t.run("get_track_details", args);
        EXPECT_EQ(out["message"], "Invalid arguments.");
        EXPECT_EQ(t.used.back().summary, "Invalid arguments.");
        EXPECT_FALSE(t.used.back().succeeded);
    }
}

// Two strips with one name must not hand out each other's data. The Guitars get different buses
// and levels (bus 1 at -12, bus 2 at -3), so a mix-up shows whichever way round it happens, both
// in the full read and in the read by number.
TEST(GetTrackDetails, TracksSharingANameEachReportTheirOwnSendLevels) {
    sim::Scenario scenario = song();
    int guitars = 0;
    for (auto& track : scenario.project.tracks)
        if (track.name == "Guitar") {
            const int bus = ++guitars;
            track.sendBuses = {bus};
            track.sendDb[bus] = bus == 1 ? -12 : -3;
        }
    ASSERT_EQ(guitars, 2);
    for (const char* args : {"{}", R"({"track_names":["#8 Guitar","#11 Guitar"]})"}) {
        TrackReadTools t(scenario);
        const Json out = t.run("get_track_details", args);
        // Keyed by track number, the map would shrink to one entry if both strips claimed the same
        // number, and a strip without a number would appear under null. Either way the comparison
        // fails.
        std::map<Json, Json> levels;
        for (const auto& track : out["tracks"])
            if (track["trackName"] == "Guitar")
                levels[track.value("trackNumber", Json())] = track["sendLevels"];
        EXPECT_EQ(levels,
                  (std::map<Json, Json>{{8, Json{{"Bus 1", "-12.0 dB"}}}, {11, Json{{"Bus 2", "-3.0 dB"}}}}))
            << args;
    }
}

// Without a Mixer to place names, tracks are selected and read through the Inspector.
struct InspectorOnly : ChatFixture {
    // The Mixer never opens here: the details come from the Inspector.
    InspectorOnly() : ChatFixture(song()) {
        // The window is disabled after the base has built its world, and refresh() follows so that
        // the simulation takes up the new setting before a test reads anything.
        world.logic.mixer().config().windowOpens = false;
        world.logic.refresh();
    }
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;
    // Wired to get_track_details alone. A call without output gives a null Json, which fails a
    // test's comparisons instead of crashing on an empty vector.
    Json run(const std::string& args) {
        ChatRequest request;
        auto outputs = executor.executeToolCalls({{"c1", "get_track_details", args}}, request, thread, 0,
                                                 std::string("Song"), used);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    std::vector<std::string> headerNames() {
        std::vector<std::string> names;
        if (auto window = inspector.findMainWindow())
            for (const auto& h : inspector.findTrackHeaders(*window)) names.push_back(h.name);
        return names;
    }
};

TEST(TrackLookup, ATrackInAClosedFolderIsFoundByOpeningItAndTheFolderClosesAtTheTurnsEnd) {
    InspectorOnly t;
    // No header shows Lead Vox at first. The streaming list holds its name in other capitals and
    // with blanks around it, which is evidence that the track exists somewhere in a closed folder.
    t.executor.readTools.streamingTrackNames = [] {
        return std::vector<std::string>{"Stereo Out", " lead vox "};
    };
    const auto before = t.headerNames();
    ASSERT_EQ(std::count(before.begin(), before.end(), "Lead Vox"), 0);

    // Results keep the order asked for. Lead Vox becomes number 8, directly below Vocals at 7,
    // because numbers are read with the folder open; what stood below the folder moves down by two
    // for as long as it stays open.
    auto out = t.run(R"({"track_names":["Lead Vox","Bass"]})");
    ASSERT_EQ(out["tracks"].size(), 2u) << out.dump();
    EXPECT_EQ(out["tracks"][0]["trackName"], "Lead Vox");
    EXPECT_EQ(out["tracks"][0]["trackNumber"], 8);
    EXPECT_EQ(out["tracks"][1]["trackName"], "Bass");
    EXPECT_EQ(out["tracks"][1]["plugins"].size(), 2u);
    EXPECT_EQ(t.executor.state().foldersExpandedThisTurn, std::vector<std::string>{"Vocals"})
        << "the folder the track needs stays open for the turn; Drums was open already";
    const auto during = t.headerNames();
    EXPECT_EQ(std::count(during.begin(), during.end(), "Lead Vox"), 1);

    // Returns the folders it closed. The text passed in speaks of "the vocal", and Vocals is
    // closed all the same, after which the header list equals the one taken before the call.
    EXPECT_EQ(t.executor.restoreFoldersExpandedThisTurn("how is the vocal?"),
              std::vector<std::string>{"Vocals"});
    EXPECT_EQ(t.headerNames(), before);
}

// "Strings 2" is neither a header nor a streaming name, so there is no ground for opening folders
// in search of it, and the header list must come out unchanged. With no track read the record is a
// failure, and its summary has nothing between "for" and the full stop.
TEST(TrackLookup, AnUnknownNameOpensNoFolderAndTheMissSaysWhy) {
    InspectorOnly t;
    t.executor.readTools.streamingTrackNames = [] { return std::vector<std::string>{"Harmony"}; };
    const auto before = t.headerNames();
    auto out = t.run(R"({"track_names":["Strings 2"]})");
    EXPECT_EQ(out["tracks"], Json::array());
    EXPECT_EQ(out["failures"][0]["track"], "Strings 2");
    EXPECT_EQ(out["failures"][0]["error"].get<std::string>().rfind("not found. Available: Kick, Drums", 0),
              0u);
    EXPECT_EQ(t.headerNames(), before);
    EXPECT_TRUE(t.executor.state().foldersExpandedThisTurn.empty());
    EXPECT_FALSE(t.used.at(0).succeeded);
    EXPECT_EQ(t.used.at(0).summary, "Read details for . Failed: Strings 2");

    // The hint depends on what is known about the name. A streaming track matches whatever its
    // capitals, a name like "AUX 2" is explained as a channel strip, and an empty header list is
    // reported as such before the name is judged. The rfind(text, 0) calls compare beginnings
    // only.
    EXPECT_EQ(
        t.executor.collapsedFolderHint("harmony", {"Kick"}).rfind("track exists (Velmora is streaming", 0),
        0u);
    EXPECT_EQ(t.executor.collapsedFolderHint("AUX 2", {"Kick", "Bass"})
                  .rfind("not found. 'AUX 2' is a channel-strip", 0),
              0u);
    EXPECT_EQ(
        t.executor.collapsedFolderHint("Bass", {}).rfind("Logic's Arrange track list came back EMPTY", 0),
        0u);
    // One name more than the list will print: 61 names give T1 to T60 followed by "(and 1 more)",
    // and T61 must not appear. The cap keeps a big session from flooding the reply.
    std::vector<std::string> many;
    for (int i = 1; i <= 61; ++i) many.push_back("T" + std::to_string(i));
    const auto hint = t.executor.collapsedFolderHint("X", many);
    EXPECT_NE(hint.find("T60 (and 1 more). A track inside a closed folder"), std::string::npos) << hint;
    EXPECT_EQ(hint.find("T61"), std::string::npos);
}

// Through the Inspector, data belongs to whatever strip is shown, so the strip's name is checked
// against the selected track. A name no other track has is tolerated and passed on as
// channelStripName; a name that fits another track means the strip may be that track's, and the
// read is refused.
TEST(GetTrackDetails, AnInspectorStripUnderAnotherNameIsReportedOnlyWhenNoOtherTrackBearsThatName) {
    // Keys is selected, but the Inspector's strip shows another name.
    struct Case {
        const char* shown;
        const char* refusal;  // empty: Keys is reported with the strip's own name beside it
    };
    // "PAD " is refused like "Pad", so capitals and outer blanks do not hide a clash, though the
    // message quotes the strip as shown. An empty name proves nothing about whose strip it is; it
    // is refused as well and printed as '?'.
    for (const auto& c : std::vector<Case>{
             {"Audio 3", ""},
             {"Pad",
              "Inspector strip showed 'Pad' while 'Keys' was selected \u2014 refusing to report another "
              "track's data. Try again."},
             {"PAD ",
              "Inspector strip showed 'PAD ' while 'Keys' was selected \u2014 refusing to report "
              "another track's data. Try again."},
             {"",
              "Inspector strip showed '?' while 'Keys' was selected \u2014 refusing to report another "
              "track's data. Try again."}}) {
        SCOPED_TRACE(c.shown);
        InspectorOnly t;
        const std::string strip = sim::SimInspector::stripKey("selected");
        t.world.ax.addValueForm([&](const sim::SimNode& node, const std::string& attribute,
                                    const AXValue& value) -> std::optional<AXValue> {
            // The strip gives its name in two places, its own description and the value of its
            // name child. Both are replaced, so the reader meets the same wrong name whichever it
            // consults. Values other than "Keys" pass through unchanged.
            const bool nameOfStrip = (node.key == strip && attribute == "AXDescription") ||
                                     (node.key == strip + "/name" && attribute == "AXValue");
            if (nameOfStrip && value.text() && *value.text() == "Keys") return AXValue(c.shown);
            return std::nullopt;
        });
        auto out = t.run(R"({"track_names":["Keys"]})");
        if (std::string(c.refusal).empty()) {
            ASSERT_EQ(out["tracks"].size(), 1u) << out;
            EXPECT_EQ(out["tracks"][0]["trackName"], "Keys");
            EXPECT_EQ(out["tracks"][0]["channelStripName"], c.shown);
            EXPECT_FALSE(out.contains("failures")) << out;
            EXPECT_TRUE(t.used.back().succeeded);
        } else {
            EXPECT_EQ(out["tracks"], Json::array()) << out;
            EXPECT_EQ(out["failures"], Json::array({{{"track", "Keys"}, {"error", c.refusal}}}));
            EXPECT_EQ(t.used.back().summary, "Read details for . Failed: Keys");
            EXPECT_FALSE(t.used.back().succeeded);
        }
        // The hook above captures `strip` and `c` by reference, and `strip` is destroyed before
        // `t` when the iteration ends. Clearing here happens while both are still alive.
        t.world.ax.clearFaults();
    }
}

// When a name cannot settle which track is meant, a "#number name" reference can. These checks
// cover how such a reference is parsed and what a caller is told when a selection fails.
TEST(TrackLookup, SharedNamesAndSelectionErrors) {
    InspectorOnly t;
    auto shared = t.executor.sharedNameRef(" #11 Guitar");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->number, 11);
    EXPECT_EQ(shared->name, "Guitar");
    // A reference counts only when its number leads to a name that several tracks share. #5 is
    // Bass, which is unique; "#x" and "#" hold no number; "Guitar" lacks one; and the twenty-digit
    // number is too large for an integer and has to be turned down without wrapping round.
    for (const char* reference : {"#5", "#x", "#", "Guitar", "#99999999999999999999"})
        EXPECT_FALSE(t.executor.sharedNameRef(reference)) << reference;

    std::vector<ToolExecution> used;
    // A shared name and an unknown name get different error_kind values. The first lists the
    // numbers to choose from (#8, #11), the second the available names. Both append a failed
    // record whose summary tells the user the same as the reply.
    auto duplicate =
        ChatFixture::parsed(t.executor.makeTrackSelectionError("c", "add_plugin", "Guitar", used).outputJSON);
    EXPECT_EQ(duplicate["error_kind"], "duplicate_track_name");
    EXPECT_EQ(duplicate["message"].get<std::string>().rfind(
                  "DUPLICATE_TRACK_NAME: 'Guitar' is shared by tracks #8, #11", 0),
              0u);
    auto missing =
        ChatFixture::parsed(t.executor.makeTrackSelectionError("c", "add_plugin", "Nope", used).outputJSON);
    EXPECT_EQ(missing["error_kind"], "track_not_found");
    EXPECT_EQ(missing["message"].get<std::string>().rfind("Track 'Nope' not found. Available: Kick,", 0), 0u);
    ASSERT_EQ(used.size(), 2u);
    EXPECT_EQ(used[1].summary, missing["message"]);
    EXPECT_FALSE(used[1].succeeded);
}

// A turn driven by the stand-in's scripted agent: its calls run on the simulated song and their
// outputs go back to the backend in the continuation.
TEST(ScriptedAgent, ReadToolsAnswerInTheirShapesAndReachTheBackend) {
    testing::SignedInBackend remote;
    auto& backend = remote.backend;
    auto& service = remote.service;
    TrackReadTools t;
    t.executor.readTools.backend = &service;
    LearnedRanges::reset(t.dir.path() / LearnedRanges::kFileName);
    // LearnedRanges is process-wide state, pointed at a file in this test's directory one step
    // earlier. The destructor puts it back even when an ASSERT leaves the test early, and since
    // this object is declared after `t`, that happens before the fixture goes away.
    struct ForgetRanges {
        ~ForgetRanges() { LearnedRanges::reset(); }
    } forgetRanges;
    PluginMapStore maps;
    maps.reload();
    PluginInspector plugins{t.inspector, maps};
    t.executor.readTools.pluginInspector = &plugins;
    // Nine calls in one step, lettered a to i. Outputs keep that order, so out[0] answers "a" and
    // out[8] answers "i"; inserting a call here moves the indexes below.
    backend.enqueueChatKind("agent",
                            sim::StandInBackend::functionCalls(
                                "resp-1", {{"a", "list_tracks", Json::object()},
                                           {"b", "get_track_details", Json{{"track_names", {"Bass"}}}},
                                           {"c", "get_transport", Json::object()},
                                           {"d", "control_transport", Json{{"action", "play"}}},
                                           {"e", "control_transport", Json{{"action", "stop"}}},
                                           {"f", "control_transport", Json{{"action", "go_to_beginning"}}},
                                           {"g", "get_arrangement", Json{{"track_name", "Bass"}}},
                                           {"h", "read_skill", Json{{"name", "low-end"}}},
                                           {"i", "get_plugin_parameters",
                                            Json{{"track_name", "Bass"}, {"plugin_name", "Compressor"}}}}));
    // The opening request passes no earlier response id. The continuation further down passes the
    // id taken from this step, which is how the two requests are tied together.
    auto reply = service.sendRequest(
        BackendChatRequestBuilder::makeAgentBody(false,
                                                 BackendChatRequestBuilder::buildInitialAgentInput(
                                                     {}, "Look at the bass", std::nullopt, {}, std::nullopt),
                                                 std::nullopt));
    ASSERT_TRUE(reply.ok());
    auto step = BackendChatResponseParser::parseAgentStep(reply.value());
    ASSERT_TRUE(step.ok());
    ChatRequest request;
    request.message = "Look at the bass";
    auto outputs = t.executor.executeToolCalls(step.value().toolCalls, request, t.thread, 0,
                                               std::string("Song"), t.used);
    ASSERT_EQ(outputs.size(), 9u);
    std::vector<Json> out;
    for (const auto& o : outputs) out.push_back(ChatFixture::parsed(o.outputJSON));
    // Eleven, not thirteen: list_tracks reports the visible headers, so the two tracks in the
    // closed folder are absent.
    EXPECT_EQ(out[0]["tracks"].size(), 11u);
    EXPECT_EQ(out[1]["tracks"][0]["trackName"], "Bass");
    EXPECT_EQ(out[1]["tracks"][0]["volumeDisplay"], "-6.0 dB");
    EXPECT_EQ(out[2]["status"], "ok");
    EXPECT_TRUE(out[2].contains("isPlaying"));
    EXPECT_EQ(out[3], Json({{"status", "ok"}, {"message", "Transport: play."}}));
    EXPECT_EQ(out[4], Json({{"status", "ok"}, {"message", "Transport: stop."}}));
    EXPECT_EQ(out[5], Json({{"status", "ok"}, {"message", "Transport: go_to_beginning."}}));
    ASSERT_TRUE(out[6].is_array());
    EXPECT_EQ(out[6].back()["name"], "Bass");
    EXPECT_EQ(out[7]["skill"], "low-end");
    EXPECT_EQ(out[8]["pluginName"], "Compressor");
    EXPECT_EQ(out[8]["parameters"][0]["currentDisplay"], "-20.0 dB");
    ASSERT_EQ(t.used.size(), 9u);
    for (const auto& record : t.used) EXPECT_TRUE(record.succeeded) << record.tool << ": " << record.summary;

    backend.enqueueChatKind("agent", sim::StandInBackend::message("resp-2", "The bass sits at -6 dB."));
    auto second = service.sendRequest(BackendChatRequestBuilder::makeAgentBody(
        false, BackendChatRequestBuilder::buildContinuationInput(outputs, std::nullopt),
        step.value().responseID));
    ASSERT_TRUE(second.ok());
    // Looks at what was really sent, not at what was built. The continuation has one input item
    // for each of the nine outputs, and item 1 must carry call id "b", or the backend would pair
    // answers with the wrong calls.
    const auto sent = backend.requests(sim::StandInBackend::kChatPath).back().json();
    ASSERT_EQ(sent["input"].size(), 9u);
    EXPECT_EQ(sent["input"][1]["call_id"], "b");
}

TEST(ReadSkill, TheStandInServesSkillsAndMissesAreFailures) {
    testing::SignedInBackend remote;
    auto& backend = remote.backend;
    auto& service = remote.service;
    InspectorOnly t;
    t.executor.readTools.backend = &service;
    std::vector<ToolExecution> used;
    // Calls executeReadSkill directly, without the turn machinery. The calls share one `used`
    // list, and the count of 7 at the end adds up as one good read, two for "mastering" and four
    // with bad arguments.
    auto read = [&](const std::string& args) {
        return ChatFixture::parsed(t.executor.executeReadSkill("s", args, used).outputJSON);
    };

    auto out = read(R"({"name":" vocal-chain\n"})");
    EXPECT_EQ(out["status"], "ok");
    EXPECT_EQ(out["skill"], "vocal-chain");
    EXPECT_EQ(out["text"].get<std::string>().rfind("Vocal chain: clean up first", 0), 0u);
    EXPECT_EQ(used.back().summary, "Read notes.");

    backend.enqueueChatKind("skill", sim::StandInBackend::skill(false, "That skill was retired."));
    EXPECT_EQ(read(R"({"name":"mastering"})")["message"], "That skill was retired.");
    EXPECT_EQ(read(R"({"name":"mastering"})")["message"], "No skill named 'mastering'.");
    // A missing name, a number, a blank and a non-object get the same instruction, which tells the
    // model where valid names are listed.
    for (const char* args : {"{}", R"({"name":3})", R"({"name":"  "})", "[]"})
        EXPECT_EQ(read(args)["message"], "Pass `name`: a skill from the Available skills list.") << args;
    EXPECT_FALSE(used.back().succeeded);
    EXPECT_EQ(used.size(), 7u);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(ReadSkill, AStopWhileTheSkillIsOnItsWayEndsTheRequest) {
    testing::SignedInBackend remote;
    auto& backend = remote.backend;
    auto& service = remote.service;
    TrackReadTools t;
    t.executor.readTools.backend = &service;
    // The user presses Stop once the request has reached the backend, whose answer is slow to come.
    TurnCancellation stop;
    auto slow = sim::StandInBackend::skill(true, "Keep the low end mono.").after(std::chrono::seconds(3));
    // The handler holds its own copy of `stop`, yet cancelling it has to stop the turn that was
    // given the original, so the copies must share one state.
    slow.fromRequest = [stop](const sim::RecordedRequest&) {
        stop.cancel();
        return sim::StandInBackend::skill(true, "Keep the low end mono.");
    };
    backend.enqueueChatKind("skill", slow);
    ChatRequest request;
    auto outputs = t.executor.executeToolCalls({{"c1", "read_skill", Json{{"name", "low-end"}}.dump()}},
                                               request, t.thread, 0, std::string("Song"), t.used, stop);
    // Exactly one request: a stopped read is not sent a second time. The reply is then an error
    // without any of the skill's text, even though the backend had that text to give.
    ASSERT_EQ(backend.requests().size(), 1u);
    ASSERT_EQ(outputs.size(), 1u);
    const auto out = ChatFixture::parsed(outputs[0].outputJSON);
    EXPECT_EQ(out["status"], "error") << out;
    EXPECT_FALSE(text::contains(outputs[0].outputJSON, "Keep the low end mono.")) << out;
    ASSERT_EQ(t.used.size(), 1u);
    EXPECT_FALSE(t.used[0].succeeded);
}

}  // namespace
}  // namespace velmora
