#include <cmath>

#include <gtest/gtest.h>

#include "ChatTesting.hpp"
#include "SignedInBackend.hpp"
#include "base/Text.hpp"
#include "capture/AudioSnapshotStore.hpp"
#include "chat/ChatRequest.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "plugins/LearnedRanges.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMapStore.hpp"
#include "sim/logic/Scenario.hpp"
#include "sim/standins/StandInBackend.hpp"
#include "testing/AudioSignals.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using json::Json;
using testing::ChatFixture;

// Both refusal messages end with this sentence, so the cases append it instead of repeating it.
const std::string kChainOnlyHint =
    " If the ask is about the chain itself (its order, a setting, what a plugin is doing) and not about how "
    "the track sounds, call study_track again with `chain_only: true` instead; no listen is needed for that.";

// Kick (1) and Bass (2), with regions on both unless `onlyBass`; Keys (3) without any.
sim::Scenario song(bool onlyBass) {
    sim::ScenarioBuilder b;
    b.project("Song").track("Kick").selected();
    if (!onlyBass) b.region("Kick", 1, 9);
    b.track("Bass").region("Bass line", 1, 9).track("Keys").playhead(1);
    return b.build();
}

// Four seconds of a 220 Hz tone at half scale, as 16-bit samples at 8 kHz.
std::vector<std::int16_t> tone() {
    // 4 × 8000 gives 32000 samples, peaking near 0.5 × 32767, about 16384.
    std::vector<std::int16_t> out;
    for (double v : testing::sine(220, 0.5, 4 * 8000, 8000))
        out.push_back(static_cast<std::int16_t>(std::lround(v * 32767)));
    return out;
}

// A study with a plug-in reader and the engineer's read from the stand-in backend, so that a study
// that decides to read goes all the way.
struct Gates : ChatFixture {
    // The body runs once all members exist, so the pointers handed to `readTools` refer to
    // finished objects. The learned ranges are directed at a file in the fixture's directory
    // before the maps are reloaded, and the turn is begun last.
    explicit Gates(bool onlyBass = false) : ChatFixture(song(onlyBass)) {
        LearnedRanges::reset(dir.path() / LearnedRanges::kFileName);
        maps.reload();
        executor.readTools.audioSnapshots = &snapshots;
        executor.readTools.pluginInspector = &plugins;
        executor.readTools.backend = &remote.service;
        executor.beginTurn(thread, "How is the bass?");
    }
    // Runs before the members and the base fixture are destroyed, so the shared learned ranges are
    // reset while the directory they were pointed at still belongs to this test.
    ~Gates() { LearnedRanges::reset(); }
    AudioSnapshotStore snapshots{world.clock};
    // Declared before `plugins`, which is constructed from it; members are built in the order they
    // are declared.
    PluginMapStore maps;
    PluginInspector plugins{inspector, maps};
    testing::SignedInBackend remote;
    ChatToolExecutor executor{executorServices()};
    std::string thread = newThread();
    std::vector<ToolExecution> used;

    // A capture is chunks appended under an id and then finalized under the same id, stamped with
    // the simulated clock. Moving that clock between a capture and a write is how the tests decide
    // which of them is newer.
    void capture(const std::string& name) {
        snapshots.appendChunk("id-" + name, name, 8000, tone(), 0, std::nullopt);
        snapshots.finalizeSnapshot("id-" + name, name, 1, 4, world.clock.now(), false, false,
                                   SnapshotOrigin::Listen);
    }
    // Runs a single call and returns its parsed output, or a null JSON value when there is none.
    // Records pile up in `used` over several runs, so a test that counts them clears the list
    // first.
    Json run(const std::string& tool, const std::string& args, TurnCancellation cancellation = {}) {
        ChatRequest request;
        request.message = "How is the bass?";
        auto outputs = executor.executeToolCalls({{"s1", tool, args}}, request, thread, 0,
                                                 std::string("Song"), used, cancellation);
        return outputs.empty() ? Json() : parsed(outputs[0].outputJSON);
    }
    // The user stops the turn as soon as the tool first reads Logic's tracks or their regions.
    TurnCancellation stopAtTrackList() {
        // The lambda holds one copy and the caller gets another, so this relies on copies sharing
        // their cancelled state.
        TurnCancellation cancellation;
        world.ax.addFault(
            [cancellation](const sim::SimNode& node, const std::string&) -> std::optional<AXError> {
                if (text::startsWith(node.key, "track/") || text::startsWith(node.key, "arrange/"))
                    cancellation.cancel();
                // No error is ever injected: the fault serves only as a hook that notices the
                // first read of a track or arrange element.
                return std::nullopt;
            });
        return cancellation;
    }
};

TEST(StudyTrackGates, AStoppedTurnRefusesInsteadOfListeningAndSaysWhatIsMissing) {
    struct Case {
        const char* what;
        bool heardBeforeAWrite;
        std::string trackName;
        std::string message;
    };
    const std::vector<Case> cases{
        {"never heard", false, "Bass",
         "Nothing has been heard on 'Bass' yet, and a read without the sound is half a read. Play first: "
         "`get_arrangement` for a bar inside this track's regions, `listen_to_playback` on this track and "
         "Stereo "
         "Out, then call study_track again. Do not read the chain yourself in the meantime." +
             kChainOnlyHint},
        {"heard before a write", true, "#2",
         "The last capture of 'Bass' is from before a change made to the project since, so it cannot say how "
         "things sound now. Play first: `listen_to_playback` on this track and Stereo Out, then call "
         "study_track again. Do not read the chain yourself in the meantime." +
             kChainOnlyHint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Gates t;
        // The mix is captured in both cases, so what the message reports as missing or old can
        // only be Bass.
        t.capture("Stereo Out");
        if (c.heardBeforeAWrite) {
            t.capture("Bass");
            // Five seconds separate the capture from the mute that follows, which makes the write
            // clearly the later one. The assertion below makes sure the write was recorded at all,
            // or the case would test nothing.
            t.world.clock.advanceSeconds(5);
            auto muted = t.run("set_track_mute", R"({"enabled":true,"track_names":["Kick"]})");
            ASSERT_TRUE(t.executor.state().lastLogicWriteAt) << muted;
        }
        t.used.clear();
        // The hook is installed only now, as an argument of this call; set any earlier, it could
        // have cancelled the mute. The second case names the track "#2", yet the message still
        // speaks of 'Bass'.
        auto out = t.run("study_track", Json{{"track_name", c.trackName}}.dump(), t.stopAtTrackList());
        t.world.ax.clearFaults();
        EXPECT_EQ(out["status"], "error") << out;
        EXPECT_EQ(out["message"], c.message);
        EXPECT_FALSE(out.contains("guard")) << out;
        ASSERT_EQ(t.used.size(), 1u);
        EXPECT_FALSE(t.used[0].succeeded);
        EXPECT_EQ(t.used[0].summary, c.message);
        EXPECT_TRUE(t.executor.state().studyGateRefusedAt.empty()) << "no listen was begun";
    }
}

TEST(StudyTrackGates, TheOnlyTrackWithRegionsIsReadAtOnceFromTheMixCaptureEvenAfterAWrite) {
    testing::ScopedCapturingLog log;
    Gates t(true);
    // Bass itself has no capture in this test, only the output does.
    t.capture("Stereo Out");
    t.remote.backend.enqueueChatKind("understand", sim::StandInBackend::outputText("Warm and steady."));
    auto out = t.run("study_track", R"({"track_name":"Bass","question":"how is it?"})");
    ASSERT_EQ(out["status"], "ok") << out;
    EXPECT_EQ(out["engineers_read"], "Warm and steady.");
    EXPECT_TRUE(
        log->contains("[study_track] 'Bass' is the only track with regions; the Stereo Out capture "
                      "stands in for it"));
    EXPECT_TRUE(t.executor.state().studyGateRefusedAt.empty()) << "it did not listen first";

    // A write since the mix capture does not make the stand-in stale.
    t.world.clock.advanceSeconds(5);
    // Muting Kick is just a convenient write to the project; the mix capture is now five seconds
    // older than it.
    t.run("set_track_mute", R"({"enabled":true,"track_names":["Kick"]})");
    ASSERT_TRUE(t.executor.state().lastLogicWriteAt);
    t.remote.backend.enqueueChatKind("understand", sim::StandInBackend::outputText("Still steady."));
    auto again = t.run("study_track", R"({"track_name":"Bass"})");
    ASSERT_EQ(again["status"], "ok") << again;
    EXPECT_TRUE(t.executor.state().studyGateRefusedAt.empty());

    // With a second track holding regions there is no stand-in: the study goes to listen first.
    Gates two;
    two.capture("Stereo Out");
    // Ignoring the presses makes the listen fail, so the error together with the entry under
    // "bass" shows that the study chose to listen instead of using the mix. The key is the track
    // name in lower case.
    two.world.logic.timeline().pressesToIgnore = 1000;  // its listen cannot start
    auto listened = two.run("study_track", R"({"track_name":"Bass"})");
    EXPECT_EQ(listened["status"], "error") << listened;
    EXPECT_TRUE(two.executor.state().studyGateRefusedAt.count("bass"));
}

}  // namespace
}  // namespace velmora
