#include <gtest/gtest.h>

#include "ListenTesting.hpp"
#include "base/Text.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "sim/logic/Scenario.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using testing::ListenFixture;

bool has(const std::string& haystack, const std::string& needle) {
    return text::contains(haystack, needle);
}

// Numbered references: one naming a track of its own becomes that name, one naming a track whose name
// is shared stays a number, one naming no track stays as written; each that names a track adds a note.
TEST(ListenArguments, NumberedReferencesAreNamedInNotesAndKeptWhereANameWouldNotDo) {
    ListenFixture x(sim::ScenarioBuilder()
                        .project("Song")
                        .track("Kick")
                        .region("Kick", 1, 9)
                        .selected()
                        .track("Bass")
                        .region("Bass", 1, 9)
                        .track("Vox")
                        .region("Vox A", 1, 9)
                        .track("Vox")
                        .region("Vox B", 1, 9)
                        .playhead(1)
                        .build());
    x.voices = {{"Kick", 60, -6}, {"Bass", 110, -9}};
    testing::ScopedCapturingLog log;
    const auto summary = ListenFixture::summaryOf(
        x.listen(R"({"duration_seconds":8,"start_bar":1,"tracks":["#2"," #3 ","#99"]})"));
    EXPECT_TRUE(has(summary, " (#2 is 'Bass'; #3 is 'Vox'.)")) << summary;
    EXPECT_FALSE(has(summary, "#99 is")) << summary;
    EXPECT_TRUE(has(summary, "'#99': NOT MONITORED \u2014 no track with this name is reachable")) << summary;
    // The readiness steps ran under the normalised references.
    EXPECT_TRUE(log->contains("[listen_to_playback] 'Bass' current slots: "))
        << text::join(log->lines(), "\n");
    EXPECT_TRUE(log->contains("[listen_to_playback] '#3' current slots: ")) << text::join(log->lines(), "\n");
    EXPECT_EQ(x.snapshots.latestSnapshot("Bass").has_value(), true);
}

// A track whose companion was found in an earlier listen is not looked at again: neither selected nor
// checked for muting.
TEST(ListenArguments, ATrackKnownToCarryTheCompanionIsNotCheckedAgain) {
    ListenFixture x(ListenFixture::fourTracks());
    const std::string args = R"({"duration_seconds":4,"start_bar":1,"tracks":["Keys"]})";
    ListenFixture::summaryOf(x.listen(args));
    ASSERT_TRUE(x.executor.state().velmoraPresenceCache.count("Keys"));

    for (auto& t : x.f.world.logic.project().tracks)
        if (t.name == "Keys") t.muted = true;
    x.f.world.logic.refresh();
    testing::ScopedCapturingLog log;
    const auto summary = ListenFixture::summaryOf(x.listen(args));
    EXPECT_TRUE(log->contains("[listen_to_playback] 'Keys' cached: has Velmora \u2014 skipping scan"))
        << text::join(log->lines(), "\n");
    EXPECT_FALSE(log->contains("'Keys' current slots")) << text::join(log->lines(), "\n");
    EXPECT_FALSE(has(summary, "'Keys': NOT MONITORED")) << summary;

    // Without the earlier listen the same muted track is refused.
    ListenFixture fresh(ListenFixture::fourTracks());
    for (auto& t : fresh.f.world.logic.project().tracks)
        if (t.name == "Keys") t.muted = true;
    fresh.f.world.logic.refresh();
    EXPECT_TRUE(has(ListenFixture::summaryOf(fresh.listen(args)),
                    "'Keys': NOT MONITORED \u2014 this track is MUTED"));
}

// The asked duration is held to 1 … 24 s (at 60 BPM eight bars are 32 s, so the tempo cuts nothing
// shorter), and a fractional start bar counts as the bar it lies in.
TEST(ListenArguments, DurationIsClampedAndAFractionalStartBarIsTruncated) {
    struct Case {
        const char* args;
        double seconds;
        int bar;
    };
    const std::vector<Case> cases{
        {R"({"duration_seconds":0.2,"start_bar":2,"tracks":["Bass"]})", 1, 2},
        {R"({"duration_seconds":90,"start_bar":2,"tracks":["Bass"]})", 24, 2},
        {R"({"duration_seconds":10,"start_bar":2,"tracks":["Bass"]})", 10, 2},
        {R"({"duration_seconds":8,"start_bar":4.9,"tracks":["Bass"]})", 8, 4},
    };
    for (const auto& c : cases) {
        auto scenario = ListenFixture::fourTracks();
        scenario.timeline.tempo = 60;
        ListenFixture x(std::move(scenario));
        const auto out = testing::ChatFixture::parsed(x.listen(c.args));
        EXPECT_EQ(out["status"], "ok") << c.args << " " << out;
        EXPECT_EQ(out["durationSeconds"], c.seconds) << c.args;
        auto snapshot = x.snapshots.latestSnapshot("Bass");
        ASSERT_TRUE(snapshot) << c.args;
        EXPECT_EQ(snapshot->bar, c.bar) << c.args;
    }
}

}  // namespace
}  // namespace velmora
