#include <gtest/gtest.h>

#include "ListenTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/Scenario.hpp"

namespace velmora {
namespace {

using testing::ListenFixture;

// Logic takes every Play press (its Play button lights) but the playhead stands still, as it does
// while it waits on a count-in or an external sync source. The listen tries once more from the first
// bar where the named tracks play, then gives up: Logic is stopped, the playhead goes back to where it
// stood, the solo it set is released, and the answer says why, naming an open dialog when there is one.
TEST(ListenPlaybackStall, PlayTakenButThePlayheadNeverMovesEndsTheListenAndPutsEverythingBack) {
    struct Case {
        const char* name;
        bool dialog;
        std::string message;
    };
    const std::vector<Case> cases{
        {"no dialog", false,
         "Logic took the Play press but the playhead did not move, so nothing was captured. Logic is usually "
         "waiting on something of its own when this happens (a count-in, an external sync source, or a "
         "dialog). Tell the user plainly that the listen could not start, ask them to press Play in Logic "
         "once to see that it runs, and try again next turn."},
        {"dialog", true,
         "Logic took the Play press but the playhead did not move, so nothing was captured. Logic is showing "
         "a dialog: \"Logic's 'Count-in' window is open in front of the project\". Playback will not run "
         "until it is dismissed. Tell the user exactly that, ask them to close it in Logic, and listen again "
         "next turn."},
    };
    for (const auto& c : cases) {
        auto scenario = ListenFixture::fourTracks();
        ListenFixture x(std::move(scenario));
        auto& timeline = x.f.world.logic.timeline();
        timeline.setBeats(timeline.beatsOfBar(3), x.f.world.clock.now());
        int plays = 0;
        timeline.transportListeners.push_back([&](bool playing, double) {
            if (!playing) return;
            ++plays;
            x.f.world.logic.timeline().parked = true;
            if (c.dialog && plays == 1) {
                sim::SimWindow modal;
                modal.id = 40;
                modal.title = "Count-in";
                modal.subrole = "AXDialog";
                modal.modal = true;
                x.f.world.logic.state().windows.push_back(modal);
            }
        });
        x.f.world.logic.refresh();

        auto out = testing::ChatFixture::parsed(
            x.listen(R"({"duration_seconds":8,"start_bar":5,"tracks":["Bass"],"solo_track":"Bass"})"));
        EXPECT_EQ(out["status"], "error") << c.name << " " << out;
        EXPECT_EQ(out["message"], c.message) << c.name;
        EXPECT_EQ(plays, 2) << c.name << ": the first Play and one restart from the tracks' first bar";
        EXPECT_FALSE(timeline.playing) << c.name;
        EXPECT_EQ(timeline.positionAt(x.f.world.clock.now()).bar, 3) << c.name << ": the playhead went back";
        EXPECT_FALSE(x.track("Bass")->soloed) << c.name << ": the listen's solo was released";
        ASSERT_FALSE(x.toolsUsed.empty()) << c.name;
        EXPECT_FALSE(x.toolsUsed.back().succeeded) << c.name;
        EXPECT_EQ(x.toolsUsed.back().summary, c.message) << c.name;
    }
}

}  // namespace
}  // namespace velmora
