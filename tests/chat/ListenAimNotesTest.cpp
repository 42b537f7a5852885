/*
 * Runs listens that name tracks which do not play at the asked bars, and checks where the listen
 * went instead and how it explained the move. Each test builds a four-track project in which Vox
 * enters late, passes JSON arguments to the fixture's listen, and reads the outcome from several
 * sides: the summary text, the captured log, the note kept in the executor's listen state, and the
 * bar stored with the audio snapshot. The user's cycle decides both the wording and how long the
 * listen may last.
 */
#include <gtest/gtest.h>

#include "ListenTesting.hpp"
#include "base/Text.hpp"
#include "chat/ListenToolState.hpp"
#include "sim/logic/Scenario.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using testing::ListenFixture;

// Kick, Bass and Keys play bars 1 to 8 and Vox bars 20 to 27, at 2 s a bar, with the user's cycle
// over [cycleStart, cycleEnd) when one is given.
sim::Scenario voxLate(std::optional<std::pair<int, int>> cycle) {
    auto scenario = ListenFixture::fourTracks(20);
    scenario.logic.version = "12.0.1";  // a version whose Cycle state is read back
    if (cycle) {
        scenario.timeline.cycle = true;
        scenario.timeline.cycleStartBar = cycle->first;
        scenario.timeline.cycleEndBar = cycle->second;
    }
    return scenario;
}

TEST(ListenAimNotes, AMovedListenSaysWhyInTheWordsThatFitTheCycle) {
    struct Case {
        const char* what;
        std::optional<std::pair<int, int>> cycle;
        std::string args;
        int listenedAt;
        std::string note;
        const char* log;
    };
    // At 2 s a bar, 16 s is eight bars and 8 s is four. In the third case the asked window is bars
    // 12 to 15, and no four-bar window reaches both Kick's bar 8 and Vox's bar 20. Kick's last
    // full window starts at bar 5 (5 to 8), seven bars from 12, while Vox's bar 20 is eight away,
    // so the listen goes to bar 5 and Vox is reported as still outside.
    const std::vector<Case> cases{
        {"asked inside the cycle, moved out of it", std::pair{3, 7},
         R"({"duration_seconds":16,"start_bar":3,"tracks":["Vox"]})", 20,
         "NOTE: the user's cycle marks bars 3 to 6, and 'Vox' (plays bars 20 to 27) is not playing there, so "
         "the listen was moved out of the cycle to bar 20, where it plays. The cycle is back as the user "
         "left "
         "it. Say in your reply that this part does not play in the section they have marked and which bars "
         "you listened to instead.",
         "[listen_to_playback] window moved 3 -> 20 (named tracks were not playing there; inside cycle: no)"},
        {"asked inside the cycle, moved within it", std::pair{3, 30},
         R"({"duration_seconds":16,"start_bar":3,"tracks":["Vox"]})", 20,
         "NOTE: 'Vox' (plays bars 20 to 27) is not playing at bars 3 to 10, so the listen was moved to bar "
         "20 "
         "before playing.",
         "[listen_to_playback] window moved 3 -> 20 (named tracks were not playing there; inside cycle: "
         "yes)"},
        {"no window holds both tracks", std::nullopt,
         R"({"duration_seconds":8,"start_bar":12,"tracks":["Kick","Vox"]})", 5,
         "NOTE: 'Kick' (plays bars 1 to 8), 'Vox' (plays bars 20 to 27) is not playing at bars 12 to 15, so "
         "the listen was moved to bar 5 before playing. No single window holds every named track; still "
         "outside it: Vox. Listen to those separately.",
         "[listen_to_playback] window moved 12 -> 5 (named tracks were not playing there; inside cycle: no)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new log and a new fixture for each case, so a line or note from an earlier case cannot
        // satisfy the checks of a later one.
        testing::ScopedCapturingLog log;
        ListenFixture x(voxLate(c.cycle));
        const auto summary = ListenFixture::summaryOf(x.listen(c.args));
        EXPECT_TRUE(text::contains(summary, c.note)) << summary;
        EXPECT_EQ(text::contains(summary, "so this listen stayed inside it"), false)
            << "the move's note is the listen's one window note: " << summary;
        EXPECT_TRUE(log->contains(c.log));
        ASSERT_TRUE(x.executor.listenState().lastListenAimNote);
        EXPECT_EQ(x.executor.listenState().lastListenAimNote->first, c.note);
        // The snapshot must come from a track that plays where the listen ended up: at bar 5 that
        // is Kick, as Vox is not playing there.
        const auto heard = x.snapshots.latestSnapshot(c.listenedAt == 5 ? "Kick" : "Vox");
        ASSERT_TRUE(heard);
        EXPECT_EQ(heard->bar, c.listenedAt);
        EXPECT_EQ(x.f.world.logic.timeline().cycle, c.cycle.has_value())
            << "the cycle is as the user left it";
    }
}

TEST(ListenAimNotes, AListenMovedOutOfTheCycleGetsBackTheLengthTheCycleHadCut) {
    // Asked for 16 s at bar 3, the cycle of bars 3 to 6 first cuts the listen to its 8 s; once the
    // listen leaves the cycle for Vox's bars, it plays the 16 s asked for.
    ListenFixture x(voxLate(std::pair{3, 7}));
    x.listen(R"({"duration_seconds":16,"start_bar":3,"tracks":["Vox"]})");
    const auto heard = x.snapshots.latestSnapshot("Vox");
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->bar, 20);
    // 16 s from bar 20 is bars 20 to 27, exactly Vox's region.
    EXPECT_DOUBLE_EQ(heard->durationSeconds, 16);
}

}  // namespace
}  // namespace velmora
