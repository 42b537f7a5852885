// The demo agent after a listen to tracks of its own choosing: it analyses only what the user asked
// to hear, never the clips of other tracks that the capture happens to name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/demo/DemoAgent.hpp"

namespace velmora {
namespace {

using Json = nlohmann::json;
using Names = std::vector<std::string>;

// Each case plays one turn by hand: the track list, the agent's request to listen, a made-up
// capture summary, then the agent's next step. DemoAgent::next gets the whole turn every time, so
// the outputs have to be appended in the order the agent would have received them.
TEST(DemoAgentListen, ANamedTrackThatWasNotCapturedIsSaidSoAndNothingElseIsAnalysed) {
    // The other tracks named in the first summary are real tracks of this project, so the agent
    // could pick them by mistake.
    const Json tracks = {
        {"tracks",
         Json::array({{{"name", "Kick"}}, {{"name", "Bass"}}, {{"name", "Keys"}}, {{"name", "Lead Vox"}}})}};
    struct Case {
        std::string summary;
        bool analysed;  // the keys were captured
    };
    // Keys appears in both summaries, but in the first only as silent, after the captured list has
    // ended. Finding the name somewhere in the text is therefore not enough to count it as
    // captured.
    for (const auto& c :
         {Case{"Audio captured for analyze_audio: Bass, Kick, Lead Vox, Stereo Out. Keys was silent.", false},
          Case{"Audio captured for analyze_audio: Keys, Stereo Out.", true}}) {
        SCOPED_TRACE(c.summary);
        sim::DemoAgent::Turn turn;
        turn.ask.message = "listen to the keys";
        turn.outputs.emplace_back("list_tracks", tracks);
        auto listen = sim::DemoAgent::next(turn);
        ASSERT_EQ(listen.calls.at(0).name, "listen_to_playback");
        // Only the track the user named is asked for, though the list offers four.
        EXPECT_EQ(listen.calls[0].arguments["tracks"].get<Names>(), Names{"Keys"});
        turn.outputs.emplace_back("listen_to_playback", Json{{"status", "ok"}, {"summary", c.summary}});
        const auto step = sim::DemoAgent::next(turn);
        if (c.analysed) {
            ASSERT_EQ(step.calls.size(), 1u) << step.prose;
            EXPECT_EQ(step.calls[0].name, "analyze_audio");
            // Stereo Out was captured as well, yet the analysis stays with the requested track.
            EXPECT_EQ(step.calls[0].arguments["tracks"].get<Names>(), Names{"Keys"});
            continue;
        }
        // GoogleTest evaluates the streamed text only when the check fails, so at(0) is not
        // reached while calls is empty.
        EXPECT_TRUE(step.calls.empty()) << step.calls.at(0).arguments.dump();
        EXPECT_NE(step.prose.find("nothing came through from Keys"), std::string::npos) << step.prose;
    }
}

// A listen that fails is told to the user in the user's words, with what the user can do about it:
// none of the error's own sentences is passed on.
TEST(DemoAgentListen, AFailedListenIsWordedForTheUserWithTheirAdvice) {
    const Json tracks = {{"tracks", Json::array({{{"name", "Keys"}}})}};
    struct Case {
        std::string error, says, notSaid;
    } cases[] = {
        {"Logic Pro is not running.", "I couldn't listen: Logic Pro is not running.", "Tell the user"},
        {"Logic's transport controls aren't visible to Velmora right now, so playback can't be started "
         "safely (blindly toggling could stop something the user is playing). No audio was captured. Tell "
         "the user, in plain words: Velmora needs Logic's Play/Stop buttons visible to run listens \u2014 "
         "make the Logic window wider, then ask again.",
         "I couldn't listen: Logic's Play and Stop buttons aren't showing, so I couldn't start playback "
         "safely. Make the Logic window wider",
         "blindly"},
        {"Logic is showing a dialog right now: \"Save changes?\". Nothing can be read or changed reliably "
         "until it is dismissed. Stop calling tools, tell the user exactly what the dialog says, and ask "
         "them to close it in Logic, then continue.",
         "I couldn't listen: Logic is showing a dialog, \u201CSave changes?\u201D, and won't play until it "
         "is closed. Close it in Logic, then ask me again.",
         "reliably"},
        {"Playback never started: Logic ignored the play command twice (verified via transport state). No "
         "audio was captured. This is on Velmora's side, not the user's key commands. Tell the user plainly "
         "that the listen could not start, ask them to press Play in Logic once themselves.",
         "I couldn't listen: playback didn't start in Logic. Press Play in Logic once", "transport state"},
        {"Audio captured on 0 tracks. Velmora is on the named tracks and heard nothing in this window: they "
         "were silent at these bars, or the project has no audio on them at all (get_arrangement "
         "`hasContent: "
         "false` on a track means no regions, nothing to hear). This is not an install or permission "
         "problem; "
         "never send the user to settings or a reinstall. Use the TRACK STATUS lines below to pick bars.",
         "I listened, but no audio came through. Nothing came through from Keys at the bars I listened to.",
         "captured on 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        sim::DemoAgent::Turn turn;
        turn.ask.message = "listen to the keys";
        turn.outputs.emplace_back("list_tracks", tracks);
        // The listen has to be requested before its failure is appended, as the reply depends on
        // what was asked: the last case expects Keys by name, which its error text never mentions.
        ASSERT_EQ(sim::DemoAgent::next(turn).calls.at(0).name, "listen_to_playback");
        // A failure carries its text under "message", where a successful listen uses "summary".
        turn.outputs.emplace_back("listen_to_playback", Json{{"status", "error"}, {"message", c.error}});
        const auto step = sim::DemoAgent::next(turn);
        // After a failure the turn ends in prose: no retry and no analysis is requested.
        EXPECT_TRUE(step.calls.empty());
        EXPECT_NE(step.prose.find(c.says), std::string::npos) << step.prose;
        EXPECT_EQ(step.prose.find(c.notSaid), std::string::npos) << step.prose;
    }
}

}  // namespace
}  // namespace velmora
