/*
 * Runs the chat tools for track listing, transport, memories and folders against a simulated Logic
 * session and checks what comes back. A fixture builds the scenario, an executor and a thread,
 * then sends one tool call at a time through `executeToolCalls`. Two results are compared: the
 * JSON output of the call, and the `ToolExecution` entry that the call appends to `used`. The
 * simulated world, the executor and `used` live as long as the fixture, so a later expectation in
 * a test often depends on the calls before it. Tests break single things in the world, such as one
 * accessibility read, to tell one error answer from another.
 */
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/logic/SimComponent.hpp"
#include "testing/DecimalCommaLocale.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// Twelve tracks, two of them folders with tracks inside, as a typical song looks.
sim::Scenario song() {
    // `muted()` acts on the track added just before it, so Hats is muted and not the Drums folder.
    // A folder takes a number of its own ahead of its contents: Kick is 1, Drums 2, Snare 3.
    return sim::ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .folder("Drums", [](sim::ScenarioBuilder& f) { f.track("Snare").track("Hats").muted(); })
        .track("Bass")
        .track("Keys")
        .folder("Vocals", [](sim::ScenarioBuilder& f) { f.track("Lead Vox").track("Harmony"); })
        .track("Guitar")
        .track("Pad")
        .build();
}

// The `ChatFixture` base is built before the members, so `executorServices()` and `newThread()`
// can be called in the member initialisers. The scenario is taken by value, which lets a test go
// on changing its own copy for the next fixture.
struct ReadTools : ChatFixture {
    explicit ReadTools(sim::Scenario scenario = song()) : ChatFixture(std::move(scenario)) {}
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    // Grows by one entry for each call and is not cleared between calls: tests with one call read
    // `at(0)`, longer ones read `back()`.
    std::vector<ToolExecution> used;

    // Sends a single call with no project name and parses its output. `EXPECT_EQ` does not stop
    // the test, so the empty check below it is still needed before `outputs[0]` is touched.
    Json run(const std::string& name, const std::string& args = "{}") {
        ChatRequest request;
        request.message = "hi";
        auto outputs =
            executor.executeToolCalls({{"c1", name, args}}, request, thread, 0, std::nullopt, used);
        EXPECT_EQ(outputs.size(), 1u);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    // Returns the output text unparsed, so a test can pin key order and exact spelling, which a
    // comparison of parsed JSON would not notice.
    std::string raw(const std::string& name, const std::string& args = "{}") {
        ChatRequest request;
        auto outputs =
            executor.executeToolCalls({{"c1", name, args}}, request, thread, 0, std::nullopt, used);
        return outputs.empty() ? std::string() : outputs[0].outputJSON;
    }
};

// The arguments are deliberately not JSON: the tool needs none, so unreadable ones must not turn
// the listing into an error. Tracks inside folders are numbered in the same run as the others,
// which is why Bass is 5 after Hats at 4.
TEST(ListTracks, ListsEveryHeaderInOrderWithFoldersAndMutes) {
    ReadTools t;
    EXPECT_EQ(t.raw("list_tracks", "not json"),
              R"({"status":"ok","tracks":[{"isFolder":false,"isMuted":false,"name":"Kick","number":1},)"
              R"({"isFolder":true,"isMuted":false,"name":"Drums","number":2},)"
              R"({"isFolder":false,"isMuted":false,"name":"Snare","number":3},)"
              R"({"isFolder":false,"isMuted":true,"name":"Hats","number":4},)"
              R"({"isFolder":false,"isMuted":false,"name":"Bass","number":5},)"
              R"({"isFolder":false,"isMuted":false,"name":"Keys","number":6},)"
              R"({"isFolder":true,"isMuted":false,"name":"Vocals","number":7},)"
              R"({"isFolder":false,"isMuted":false,"name":"Lead Vox","number":8},)"
              R"({"isFolder":false,"isMuted":false,"name":"Harmony","number":9},)"
              R"({"isFolder":false,"isMuted":false,"name":"Guitar","number":10},)"
              R"({"isFolder":false,"isMuted":false,"name":"Pad","number":11}]})");
    ASSERT_EQ(t.used.size(), 1u);
    EXPECT_EQ(t.used[0].summary, "Listed 11 tracks.");
    EXPECT_TRUE(t.used[0].succeeded);
}

TEST(ListTracks, SingleTrackKeepsThePluralAndNotRunningGivesItsErrorKind) {
    ReadTools one(sim::ScenarioBuilder().project("Song").track("Solo").build());
    one.run("list_tracks");
    EXPECT_EQ(one.used.at(0).summary, "Listed 1 tracks.");

    // The summary kept in `used` must be the same text as the `message` in the output, so a
    // failure reads alike in both places.
    ReadTools off(sim::ScenarioBuilder().project("Song").track("Kick").notRunning().build());
    auto out = off.run("list_tracks");
    EXPECT_EQ(out["status"], "error");
    EXPECT_EQ(out["error_kind"], "logic_not_running");
    EXPECT_EQ(off.used.at(0).summary, out["message"].get<std::string>());
    EXPECT_FALSE(off.used.at(0).succeeded);
}

// Many elements at the front of the project window, as an over-full view has: a header walk spends
// its budget on them.
class CrowdedWindow final : public sim::SimComponent {
  public:
    // `rfind` with start position 0 can match only at the front, so this is a prefix test. The
    // keys built below all begin with `crowd/`, and a new node here has to keep that prefix to be
    // owned by this component.
    bool owns(const std::string& key) const override { return key.rfind("crowd/", 0) == 0; }
    void decorateWindow(int windowId, sim::NodeSpec& window) const override {
        if (windowId != 0) return;
        sim::NodeSpec root("crowd/root", "AXGroup");
        // 260 groups of 99 texts give 260 × 100 = 26,000 elements, and the root makes 26,001. The
        // number has to stay above the budget of the header walk; with too few elements the walk
        // would finish and the tests would meet a different error.
        for (int g = 0; g < 260; ++g) {
            sim::NodeSpec group("crowd/" + std::to_string(g), "AXGroup");
            for (int i = 0; i < 99; ++i)
                group.add(
                    sim::NodeSpec("crowd/" + std::to_string(g) + "/" + std::to_string(i), "AXStaticText"));
            // The group is moved into the root, so its texts have to be added before this point.
            root.add(std::move(group));
        }
        window.children.insert(window.children.begin(), std::move(root));
    }
};

// Three causes of an empty track list have to stay distinguishable: an unfinished walk gives no
// `error_kind`, a finished walk that found nothing gives `tracks_unreadable`, and windows whose
// contents do not answer give `logic_unresponsive`. Each block builds its own fixture so that the
// crowd or the fault of one cannot reach the next.
TEST(ListTracks, WithNoHeaderReadTheOutputSaysWhy) {
    const auto noTracks = [] { return sim::ScenarioBuilder().project("Song").build(); };
    {
        // The walk ran out of budget while Logic kept answering: the window is fine.
        ReadTools t(noTracks());
        t.world.logic.addComponent(std::make_shared<CrowdedWindow>());
        auto out = t.run("list_tracks");
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["message"],
                  "Logic's track list could not be read in time on this pass. The project window is open and "
                  "nothing has changed in it. Work from track names the user gives you or from "
                  "get_arrangement, and do not tell the user to move or reopen any window.");
        // The missing kind is part of the contract: the window is fine here, so the answer must
        // not be labelled as either of the other two failures.
        EXPECT_FALSE(out.contains("error_kind")) << out;
        EXPECT_EQ(t.used.at(0).summary, out["message"].get<std::string>());
        EXPECT_FALSE(t.used.at(0).succeeded);
    }
    {
        // The walk finished and found nothing while Logic answers.
        ReadTools t(noTracks());
        auto out = t.run("list_tracks");
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["error_kind"], "tracks_unreadable") << out;
        EXPECT_EQ(t.used.at(0).summary, out["message"].get<std::string>());
    }
    {
        // Logic does not answer reads of its windows' contents.
        ReadTools t(noTracks());
        t.world.ax.addFault(
            [](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                // The fault is limited to the children of a window. Other reads pass through, so
                // Logic still counts as running and only the contents of its windows fail.
                if (attribute == "AXChildren" && node.role() == "AXWindow") return AXError::CannotComplete;
                return std::nullopt;
            });
        auto out = t.run("list_tracks");
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["error_kind"], "logic_unresponsive") << out;
        // The message has to carry the numeric code of the error that the fault returned, not just
        // some general text.
        EXPECT_TRUE(text::contains(out["message"].get<std::string>(),
                                   "(AX error " + std::to_string(axCode(AXError::CannotComplete)) + ")"))
            << out;
        EXPECT_FALSE(t.used.at(0).succeeded);
    }
}

// After a walk that ran out of budget, a probe that finds Logic not answering is asked again, and
// the error comes from that second answer.
TEST(ListTracks, AfterAnUnfinishedWalkTheErrorComesFromASecondProbe) {
    // `failedProbes` is how many probes in a row go unanswered. With 1, the second probe gets an
    // answer and the result is `tracks_unreadable`; with 2, the second fails as well and the
    // result is `logic_unresponsive`.
    struct Case {
        int failedProbes;
        const char* errorKind;
    };
    for (const auto& c : {Case{1, "tracks_unreadable"}, Case{2, "logic_unresponsive"}}) {
        ReadTools t(sim::ScenarioBuilder().project("Song").build());
        t.world.logic.addComponent(std::make_shared<CrowdedWindow>());
        int failures = 0;
        // The fault waits until `lastHeaderWalkNote` is set, which marks the walk as over, and
        // stops after `failedProbes` hits. Without the first condition the earlier window reads
        // would fail too, and the walk would not be reached in the same way.
        t.world.ax.addFault(
            [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                // Only the probes after the walk see Logic hang.
                if (attribute != "AXWindows" || node.role() != "AXApplication" ||
                    !t.inspector.lastHeaderWalkNote || failures == c.failedProbes)
                    return std::nullopt;
                ++failures;
                return AXError::CannotComplete;
            });
        auto out = t.run("list_tracks");
        // Shows that the planned failures really happened. In the second case it also proves that
        // a second probe was made, which the error kind alone would not show.
        EXPECT_EQ(failures, c.failedProbes);
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["error_kind"], c.errorKind) << out;
        EXPECT_EQ(t.used.at(0).summary, out["message"].get<std::string>());
    }
}

// Tempo and time signature come back as strings while the bar is a number, so the expectations
// differ in type on purpose.
TEST(GetTransport, ReadsTheControlBarAndVerifiesPlayback) {
    auto scenario = song();
    scenario.timeline.tempo = 97.5;
    scenario.timeline.cycle = true;
    scenario.timeline.beatsPerBar = 6;
    scenario.timeline.beatUnit = 8;
    {
        ReadTools t(scenario);
        auto out = t.run("get_transport");
        EXPECT_EQ(out["status"], "ok");
        EXPECT_EQ(out["tempo"], "97.5");
        EXPECT_EQ(out["timeSignature"], "6/8");
        EXPECT_EQ(out["playheadBar"], 1);
        EXPECT_EQ(out["isPlaying"], false);
        EXPECT_EQ(out["cycleEnabled"], true);
        EXPECT_EQ(t.used.at(0).summary, "Read transport: bar=1, tempo=97.5, time sig=6/8. cycle=on 5-9");
    }
    // `t` above was built from a copy, so the same scenario can be altered for the next fixture.
    scenario.timeline.cycle = false;
    scenario.timeline.playing = true;
    ReadTools rolling(scenario);
    auto out = rolling.run("get_transport");
    EXPECT_EQ(out["isPlaying"], true);
    // With the cycle off, the start bar is left out altogether and not sent as null or zero.
    EXPECT_FALSE(out.contains("cycleStartBar"));

    scenario.timeline.parked = true;  // Play lit, playhead standing still
    ReadTools parked(scenario);
    // The lit Play button is the same as in `rolling`, yet the answer is false. `isPlaying`
    // therefore has to rest on the playhead moving as well, not on the button alone.
    EXPECT_EQ(parked.run("get_transport")["isPlaying"], false);
}

// A tempo of 500 is shown in the control bar but not accepted. The key must be absent so that no
// reader takes the number as real, while the summary still keeps its place with a question mark.
TEST(GetTransport, UntrustedTempoIsLeftOut) {
    auto scenario = song();
    scenario.timeline.tempo = 500;
    ReadTools t(scenario);
    auto out = t.run("get_transport");
    EXPECT_FALSE(out.contains("tempo"));
    // The comma on each side pins the whole field, so a longer value that merely starts with the
    // same characters would not match.
    EXPECT_NE(t.used.at(0).summary.find(", tempo=?,"), std::string::npos) << t.used.at(0).summary;
}

TEST(GetTransport, AnUnusableLogicTempoFallsBackToTheNewestPlugInTempo) {
    auto scenario = song();
    scenario.timeline.tempo = 500;
    ReadTools t(scenario);
    // Reads the clock when called, so all times are relative to the moment the provider runs. Only
    // their order matters to the test.
    auto at = [&](int seconds) { return t.world.clock.now() + Clock::seconds(seconds); };
    auto instance = [](double bpm, Clock::TimePoint when) {
        CompanionInstanceState state;
        AudioAnalysisSummary summary;
        summary.bpm = bpm;
        state.analysis = summary;
        state.lastUpdateTime = when;
        return state;
    };
    // The instances are listed out of time order so that position cannot give the right answer by
    // luck. From newest to oldest: second 9 has no analysis, second 8 reports 0 bpm, second 5
    // reports 96.5 and is taken, and second 1 with 110 is not used.
    ListenServices services;
    // The newest reports no tempo and one has no analysis at all: the next newest counts, not the oldest.
    services.trackAnalysisProvider = [&] {
        CompanionInstanceState silent;
        silent.lastUpdateTime = at(9);
        return std::vector<CompanionInstanceState>{instance(110, at(1)), instance(0, at(8)), silent,
                                                   instance(96.5, at(5))};
    };
    // The provider has to be in place before the call below, because the tool asks for it while
    // reading the transport. It refers to local lambdas of this test, so it must not be used after
    // the test ends.
    t.executor.setListenServices(services);
    auto out = t.run("get_transport");
    EXPECT_EQ(out["tempo"], "96.5") << out;
    EXPECT_NE(t.used.at(0).summary.find(", tempo=96.5,"), std::string::npos) << t.used.at(0).summary;
}

TEST(TempoMaths, KnownTempoAndSecondsPerBar) {
    using E = ChatToolExecutor;
    // A decimal comma is read like a point, and a JSON number is accepted as well as a string. A
    // value of 19.9, a word or a missing key gives no tempo at all instead of a default.
    EXPECT_EQ(E::knownTempo(Json{{"tempo", "120,5"}}), 120.5);
    EXPECT_EQ(E::knownTempo(Json{{"tempo", 90}}), 90.0);
    EXPECT_FALSE(E::knownTempo(Json{{"tempo", "19.9"}}).has_value());
    EXPECT_FALSE(E::knownTempo(Json{{"tempo", "fast"}}).has_value());
    EXPECT_FALSE(E::knownTempo(Json::object()).has_value());
    struct Case {
        double tempo;
        std::optional<std::string> signature;
        double seconds;
    };
    // A bar lasts 60 / tempo × beats × 4 / unit: 120 in 6/8 is 0.5 × 6 × 0.5 = 1.5. A missing unit
    // counts as 4, so "7" gives 3.5, and a missing signature or an unreadable beat count gives the
    // result of 4/4. By the formula, "0/4" would be 0 and 400 in 2/8 would be 0.15, but both come
    // back as 0.5. Tempo 0 is worked out as if it were 1, giving 240 and no division by zero.
    for (const auto& c : std::vector<Case>{{120, "4/4", 2.0},
                                           {120, "6/8", 1.5},
                                           {120, "7", 3.5},
                                           {120, std::nullopt, 2.0},
                                           {120, "0/4", 0.5},
                                           {400, "2/8", 0.5},
                                           {0, "4/4", 240.0},
                                           {120, "x/4", 2.0}})
        EXPECT_DOUBLE_EQ(E::secondsPerBar(c.tempo, c.signature), c.seconds)
            << c.tempo << " " << c.signature.value_or("-");
    // The JSON form takes both values from a transport output: 60 / 60 × 3 beats = 3 seconds.
    EXPECT_DOUBLE_EQ(E::secondsPerBar(Json{{"tempo", "60"}, {"timeSignature", "3/4"}}), 3.0);
}

TEST(GetTransport, TheTempoReadsTheSameUnderADecimalCommaLocale) {
    // Declared first so that the locale is in force for every read and conversion below. The two
    // assertions stop the test if it is not, since the rest could then pass without having met a
    // decimal comma.
    testing::DecimalCommaLocale german;
    ASSERT_TRUE(german.built()) << "localedef could not build de_DE.UTF-8";
    ASSERT_TRUE(german.active()) << "the built locale did not take effect";
    auto scenario = song();
    scenario.timeline.tempo = 120.5;
    {
        ReadTools t(scenario);
        auto out = t.run("get_transport");
        EXPECT_EQ(out["tempo"], "120.5") << out;
        EXPECT_NE(t.used.at(0).summary.find(", tempo=120.5,"), std::string::npos) << t.used.at(0).summary;
    }
    using E = ChatToolExecutor;
    EXPECT_EQ(E::knownTempo(Json{{"tempo", "120.0000"}}), 120.0);
    // Both separators must work under the same locale. A parser that followed only the locale
    // would cut "120.5" at the point, and one that knew only the point would cut "97,5" to 97.
    EXPECT_EQ(E::knownTempo(Json{{"tempo", "97,5"}}), 97.5);
    EXPECT_DOUBLE_EQ(E::secondsPerBar(Json{{"tempo", "90.0"}, {"timeSignature", "3/4"}}), 2.0);
}

// The steps share one transport, so their order matters: the second play and the second stop get
// the "already" answers only because the call before them took effect.
TEST(ControlTransport, PlayStopAlreadyAndGoToBeginning) {
    ReadTools t;
    auto out = t.run("control_transport", R"({"action":"play"})");
    EXPECT_EQ(out, Json({{"status", "ok"}, {"message", "Transport: play."}}));
    EXPECT_TRUE(t.world.logic.timeline().playing);
    EXPECT_EQ(t.run("control_transport", R"({"action":"play"})")["message"], "Transport: already playing.");
    EXPECT_EQ(t.run("control_transport", R"({"action":"stop"})")["message"], "Transport: stop.");
    EXPECT_FALSE(t.world.logic.timeline().playing);
    EXPECT_EQ(t.run("control_transport", R"({"action":"stop"})")["message"], "Transport: already stopped.");

    // Moves the playhead to bar 17 first; starting at bar 1, the check after the call would hold
    // even if nothing had been pressed.
    t.world.logic.timeline().setBeats(t.world.logic.timeline().beatsOfBar(17), t.world.clock.now());
    out = t.run("control_transport", R"({"action":"go_to_beginning"})");
    EXPECT_EQ(out["message"], "Transport: go_to_beginning.");
    EXPECT_EQ(t.world.logic.timeline().positionAt(t.world.clock.now()).bar, 1);
    EXPECT_EQ(t.used.back().summary, "Transport: go_to_beginning.");
    EXPECT_TRUE(t.used.back().succeeded);
    EXPECT_EQ(std::count(t.hookCalls.begin(), t.hookCalls.end(), "shield up"), 0)
        << "the transport alone raises no shield";

    // The simulated Logic now ignores the return, so the playhead stays at bar 9 after the press.
    // The tool must look at the bar afterwards to notice this, and it names the bar it saw.
    t.world.logic.timeline().returnIgnored = true;
    t.world.logic.timeline().setBeats(t.world.logic.timeline().beatsOfBar(9), t.world.clock.now());
    out = t.run("control_transport", R"({"action":"go_to_beginning"})");
    EXPECT_EQ(out["status"], "error") << "a playhead seen to stay put is no success";
    EXPECT_EQ(out["message"], "Go to beginning did not take effect: the playhead is still at bar 9.");

    // A playhead that cannot be read is no failure: the press was sent.
    t.world.ax.addFault([](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
        // Hides just the bar display. `returnIgnored` is still on, so the playhead again fails to
        // move, but with no bar to read the tool cannot know that and must report success.
        if (attribute == "AXValue" && text::endsWith(node.key, "/bar")) return AXError::NoValue;
        return std::nullopt;
    });
    out = t.run("control_transport", R"({"action":"go_to_beginning"})");
    EXPECT_EQ(out, Json({{"status", "ok"}, {"message", "Transport: go_to_beginning."}}));
    EXPECT_TRUE(t.used.back().succeeded);
}

TEST(ControlTransport, BadArgumentsAndUnknownActions) {
    ReadTools t;
    // No action, an action of the wrong type and unreadable arguments all end in the same message,
    // so a number is not converted to text.
    for (const char* args : {"{}", R"({"action":1})", "not json"}) {
        auto out = t.run("control_transport", args);
        EXPECT_EQ(out["message"], "Missing action parameter.") << args;
        EXPECT_EQ(out["status"], "error");
    }
    // Action names are matched with their case, and the rejected word is quoted as given. The
    // check on `playing` below makes sure a refused action did not start playback.
    EXPECT_EQ(t.run("control_transport", R"({"action":"Play"})")["message"],
              "Unknown action 'Play'. Use: play, stop, go_to_beginning.");
    EXPECT_FALSE(t.used.back().succeeded);
    EXPECT_FALSE(t.world.logic.timeline().playing);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// Like `ReadTools`, but for calls that depend on the project. It keeps the default scenario of
// `ChatFixture`, and the project name comes from the call itself.
struct MemoryTools : testing::ChatFixture {
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // `project` is passed straight to the executor. Passing `std::nullopt` stands for no open
    // Logic project, which song and track memories have to refuse.
    json::Json run(const std::string& name, const std::string& args,
                   std::optional<std::string> project = std::string("My Song")) {
        ChatRequest request;
        auto outputs = executor.executeToolCalls({{"m", name, args}}, request, thread, 0, project, used);
        return outputs.empty() ? json::Json() : parsed(outputs[0].outputJSON);
    }
};

TEST(Remember, ScopesAreBuiltFromTheArguments) {
    // `scopeOrError` has two uses: the stored scope when the call succeeds, and the full error
    // message when it fails.
    struct Case {
        std::string args;
        std::optional<std::string> project;
        std::string scopeOrError;
    };
    // The scope ignores case but is not trimmed, so "MASTER" works and " master" is unknown, while
    // note and key are trimmed. The project is checked before the key: a track memory lacking both
    // complains about the project. Plugin and master scopes need no project, and master ignores a
    // key. A note of blanks counts as missing, and so do arguments that are not an object.
    const std::vector<Case> cases = {
        {R"({"scope":"MASTER","note":" keep it warm \n","key":"ignored"})", "My Song", "master"},
        {R"({"scope":"song","note":"loud chorus"})", "My Song", "song:My Song"},
        {R"({"scope":"track","note":"dark","key":"  Bass "})", "My Song", "track:Bass@My Song"},
        {R"({"scope":"plugin","note":"gentle","key":"Compressor"})", std::nullopt, "plugin:Compressor"},
        {R"({"scope":"song","note":"x"})", std::nullopt,
         "Can't save a song-scope memory: no Logic project detected. Open the project and retry, or use "
         "master scope instead."},
        {R"({"scope":"track","note":"x"})", std::nullopt,
         "Can't save a track-scope memory: no Logic project detected."},
        {R"({"scope":"track","note":"x","key":5})", "My Song", "track scope requires a track name in `key`."},
        {R"({"scope":"plugin","note":"x"})", "My Song",
         "plugin scope requires a plugin name in `key` (e.g. \"Compressor\")."},
        {R"({"scope":" master","note":"x"})", "My Song",
         "Unknown scope ' master'. Valid: master, song, plugin, track."},
        {R"({"scope":"","note":"x"})", "My Song", "Unknown scope ''. Valid: master, song, plugin, track."},
        {R"({"scope":"master","note":" \n "})", "My Song", "Missing scope or note."},
        {"[1]", "My Song", "Missing scope or note."},
    };
    for (const auto& c : cases) {
        // A new fixture for each case keeps the memories empty at the start, so `at(0)` is the one
        // just saved and a failed case can expect none.
        MemoryTools t;
        auto out = t.run("remember", c.args, c.project);
        ASSERT_EQ(t.used.size(), 1u) << c.args;
        // The branch follows the actual status, but both sides compare with the same field. A case
        // that ends the wrong way therefore still fails, because a scope never equals one of the
        // error messages in the table.
        if (out["status"] == "ok") {
            EXPECT_EQ(out["memory"]["scope"], c.scopeOrError) << c.args;
            EXPECT_EQ(t.memories.all().at(0).scope, c.scopeOrError);
            EXPECT_TRUE(t.used[0].succeeded);
            EXPECT_FALSE(out.contains("memories")) << "remember never carries memories";
        } else {
            EXPECT_EQ(out["message"], c.scopeOrError) << c.args;
            EXPECT_TRUE(t.memories.all().empty());
            EXPECT_FALSE(t.used[0].succeeded);
        }
    }
    MemoryTools t;
    auto out = t.run("remember", R"({"scope":"Master","note":" keep it warm \n"})");
    // The id is made when the memory is saved, so it is read back from the output before the
    // summary can be checked.
    const auto id = out["memory"]["id"].get<std::string>();
    EXPECT_EQ(t.used[0].summary, "Remembered [" + id + "] (master): keep it warm");
    EXPECT_EQ(out["memory"]["note"], "keep it warm");
}

TEST(Forget, RemovesByExactIdOnce) {
    MemoryTools t;
    // An id of digits only reads the same in capitals: keep only one that has a letter.
    std::string id;
    // The empty id equals its own capitals, so the first pass always runs. An id such as "1234" is
    // removed and another one requested, while "12ab" differs from "12AB" and ends the loop.
    // Removing the rejected ids matters for the later check that no memories are left.
    for (int i = 0; i < 50 && text::uppercase(id) == id; ++i) {
        if (!id.empty()) t.memories.remove(id);
        id = t.run("remember", R"({"scope":"master","note":"n"})")["memory"]["id"].get<std::string>();
    }
    // Stops here if fifty tries gave no letter, since the next call would then match the id and
    // remove the memory.
    ASSERT_NE(text::uppercase(id), id);
    EXPECT_EQ(t.run("forget", R"({"memory_id":")" + text::uppercase(id) + R"("})")["message"],
              "No memory with id '" + text::uppercase(id) + "'. It may have already been forgotten.");
    // Spaces around the id are trimmed, although its case has to match exactly.
    auto out = t.run("forget", R"({"memory_id":" )" + id + R"( "})");
    EXPECT_EQ(out["removed"]["id"], id);
    EXPECT_EQ(t.used.back().summary, "Forgot [" + id + "]: n");
    EXPECT_TRUE(t.memories.all().empty());
    // The same id a second time is an error and not a silent success.
    EXPECT_EQ(t.run("forget", R"({"memory_id":")" + id + R"("})")["status"], "error");
    EXPECT_EQ(t.run("forget", R"({"memory_id":7})")["message"], "Missing memory_id.");
}

TEST(Remember, AFailedWriteIsReportedAsAFailure) {
    MemoryTools t;
    // A folder where the memories file belongs: nothing can be written there.
    std::filesystem::remove(t.memories.fileURL());
    // The inner folder keeps the path from being an empty directory, which a plain remove could
    // clear away. The failed save must show up in both the status and the record.
    std::filesystem::create_directories(t.memories.fileURL() / "blocked");
    auto out = t.run("remember", R"({"scope":"master","note":"keep"})");
    EXPECT_EQ(out["status"], "error");
    EXPECT_FALSE(t.used.at(0).succeeded);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The `false` closes Drums, while Vocals is left open. Five headers show at first: Kick, Drums,
// Bass, Vocals and Lead Vox. Opening Drums adds Snare and Hats and makes seven.
sim::Scenario closedFolders() {
    return sim::ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .selected()
        .folder(
            "Drums", [](sim::ScenarioBuilder& f) { f.track("Snare").track("Hats"); }, false)
        .track("Bass")
        .folder("Vocals", [](sim::ScenarioBuilder& f) { f.track("Lead Vox"); })
        .build();
}

struct FolderTools : testing::ChatFixture {
    FolderTools() : ChatFixture(closedFolders()) {}
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    json::Json run(const std::string& name, const std::string& args) {
        ChatRequest request;
        auto outputs =
            executor.executeToolCalls({{"f", name, args}}, request, thread, 0, std::string("Song"), used);
        return outputs.empty() ? json::Json() : parsed(outputs[0].outputJSON);
    }
    // Reads the headers afresh on each call, so the count shows which folders are open now.
    // Without a main window the list is empty.
    std::vector<std::string> headerNames() {
        std::vector<std::string> names;
        if (auto window = inspector.findMainWindow())
            for (const auto& h : inspector.findTrackHeaders(*window)) names.push_back(h.name);
        return names;
    }
};

TEST(FolderTool, OpensRecordsAndClosesAgainAtTheTurnsEnd) {
    FolderTools t;
    EXPECT_EQ(t.headerNames().size(), 5u);
    // `folder_name` wins over `track_name`, and "#2" means the second header, which is Drums. Had
    // the 3 been used, the call would have gone to Bass.
    auto out = t.run("expand_folder", R"({"folder_name":"#2","track_name":3})");
    EXPECT_EQ(out, json::Json({{"status", "ok"}, {"message", "Expanded folder 'Drums'."}}));
    EXPECT_EQ(t.headerNames().size(), 7u) << "the tracks inside are reachable";
    EXPECT_EQ(t.executor.state().foldersExpandedThisTurn, std::vector<std::string>{"Drums"});

    // Without an `expanded` argument the tool opens the folder.
    out = t.run("set_folder_expanded", R"({"track_name":"Vocals"})");
    EXPECT_EQ(out["message"], "Folder 'Vocals' is already expanded.");
    EXPECT_EQ(t.executor.state().foldersExpandedThisTurn, std::vector<std::string>{"Drums"})
        << "a folder that was open stays open";
    // Whichever name the call used, the record carries the one tool name.
    for (const auto& record : t.used) EXPECT_EQ(record.tool, "set_folder_expanded");

    // Closes the folders recorded during the turn and returns their names. Vocals was open before
    // and was not recorded, so its track still shows and the count returns to five, not four.
    EXPECT_EQ(t.executor.restoreFoldersExpandedThisTurn("balance the mix"),
              std::vector<std::string>{"Drums"});
    EXPECT_EQ(t.headerNames().size(), 5u);
}

TEST(FolderTool, CollapseDropsTheRecordAndBadCallsFail) {
    FolderTools t;
    t.run("set_folder_expanded", R"({"track_name":"Drums"})");
    // An explicit `expanded` value overrides what the tool name says, and the folder name is
    // matched without regard to case. Closing the folder also removes it from the record, so the
    // end of the turn has nothing left to restore.
    auto out = t.run("expand_folder", R"({"name":"drums","expanded":false})");
    EXPECT_EQ(out["message"], "Collapsed folder 'Drums'.");
    EXPECT_TRUE(t.executor.state().foldersExpandedThisTurn.empty());

    struct Case {
        std::string args;
        std::string start;
    };
    // `start` is compared as a prefix of the message. The empty one for "Strings" matches any
    // text, so that row checks just the error status and the record. An empty `track_name` is a
    // fault of its own: the valid `name` beside it is not used instead.
    for (const auto& c : std::vector<Case>{
             {"[]", "Missing track_name or expanded parameter."},
             {R"({"track_name":"","name":"Drums"})", "Missing track_name parameter"},
             {R"({"track_name":"Kick"})", "'Kick' does not show a folder disclosure control"},
             {R"({"track_name":"Strings"})", ""},
         }) {
        out = t.run("collapse_folder", c.args);
        EXPECT_EQ(out["status"], "error") << c.args;
        EXPECT_EQ(out["message"].get<std::string>().rfind(c.start, 0), 0u) << out["message"];
        EXPECT_FALSE(t.used.back().succeeded);
    }
}

TEST(FolderTool, NeedsOnlyLogicsMainWindow) {
    FolderTools t;
    // A dialog in front is no answer of its own: the tool goes to the main window behind it, and what
    // the folder's selection answers there is the answer.
    t.openDialog("Project Settings");
    std::vector<ToolExecution> used;
    // Calls the folder method directly and not through `executeToolCalls`, so the result is that
    // of the method alone, and the record goes to a separate list.
    auto out = testing::ChatFixture::parsed(
        t.executor.executeSetFolderExpanded("f", R"({"track_name":"Drums"})", "expand_folder", used)
            .outputJSON);
    EXPECT_EQ(out, json::Json({{"status", "error"}, {"message", "Could not select folder 'Drums'."}}));
    EXPECT_EQ(used.at(0).summary, "Could not select folder 'Drums'.");

    t.world.logic.quit();
    for (const char* tool : {"expand_folder", "collapse_folder", "set_folder_expanded"}) {
        out = t.run(tool, R"({"track_name":"Drums"})");
        EXPECT_EQ(out["status"], "error");
        EXPECT_EQ(out["message"], "Logic Pro is not running.") << tool;
        EXPECT_EQ(t.used.back().summary, "Logic Pro is not running.");
        EXPECT_FALSE(t.used.back().succeeded);
    }
    // Logic has already quit here, yet the answer is about the argument. This fixes the order:
    // arguments are checked before the tool looks for a running Logic.
    EXPECT_EQ(t.run("expand_folder", R"({"folder":7})")["message"],
              "Missing track_name parameter (the folder's exact name).")
        << "argument faults come first";
}

}  // namespace
}  // namespace velmora
