/*
 * Checks how the inspector finds the strip a caller means and how it writes a fader. Lookups go
 * through mixerStripTarget, which takes a track name or "#" and a track number and keeps what it
 * read in lastMixerSnapshot; the tests move the simulated clock, rename tracks and count
 * accessibility calls to see when that snapshot is reused and when it is read again. The fader
 * tests call setMixerVolumeToDb and judge both its result and the state of the simulated Mixer. A
 * lookup by name must end in one certain match or in none.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MixerTesting.hpp"
#include "logic/MixerSnapshot.hpp"
#include "logic/MixerStripTarget.hpp"
#include "sim/logic/controls/SimSliderPanel.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;
using sim::ScenarioBuilder;
using testing::axNode;
using testing::MixerWorld;

// Nine tracks with "Gtr" at 4 and again at 9, so that name alone cannot pick a strip but "#4" and
// "#9" can.
sim::Scenario guitars() {
    return ScenarioBuilder()
        .track("Kick")
        .track("Bass")
        .track("Keys")
        .track("Gtr")
        .track("Vox")
        .track("Pad")
        .track("Perc")
        .track("FX")
        .track("Gtr")
        .build();
}

TEST(MixerStripTargets, SharedNamesNeedTheTrackNumber) {
    sim::SimMixerConfig config;
    config.paneMaxWidth = 410;
    MixerWorld w(guitars(), config);
    w.openMixer();
    ASSERT_TRUE(w.inspector.beginMixerSession());

    EXPECT_FALSE(w.inspector.mixerStripTarget("Gtr")) << "a shared name is never guessed";
    auto ninth = w.inspector.mixerStripTarget("#9");
    ASSERT_TRUE(ninth);
    EXPECT_EQ(ninth->strip, w.strip("9"));
    EXPECT_EQ(ninth->name, "Gtr");
    // Blanks around a number are dropped, as they are around a name.
    auto fourth = w.inspector.mixerStripTarget(" #4 ");
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->strip, w.strip("4"));
    // The project has nine tracks, so a well-formed number above that finds nothing.
    EXPECT_FALSE(w.inspector.mixerStripTarget("#12"));
    EXPECT_FALSE(w.inspector.mixerStripTarget("#99999999999999999999")) << "out of range, not converted";

    for (const char* ref : {"Bass", " bass", "BASS\t"}) {
        auto bass = w.inspector.mixerStripTarget(ref);
        ASSERT_TRUE(bass) << ref;
        EXPECT_EQ(bass->strip, w.strip("2"));
    }
    EXPECT_FALSE(w.inspector.mixerStripTarget("Bass\n")) << "only blanks are trimmed";
    w.inspector.endMixerSession();
}

TEST(MixerStripTargets, CachedSnapshotIsReusedUntilItIsStale) {
    MixerWorld w(guitars());
    w.openMixer();
    ASSERT_TRUE(w.inspector.mixerStripTarget("Kick"));
    const auto first = w.inspector.lastMixerSnapshot->takenAt;
    EXPECT_TRUE(w.inspector.lastMixerSnapshot->paneWasOpen);

    // The two steps of the clock land on either side of the limit. The reuse at 179 s must not
    // renew the snapshot's age, or one second more would not make it stale.
    w.world.clock.advanceSeconds(179);
    ASSERT_TRUE(w.inspector.mixerStripTarget("Kick"));
    EXPECT_EQ(w.inspector.lastMixerSnapshot->takenAt, first) << "179 s old: reused";
    w.world.clock.advanceSeconds(1);
    ASSERT_TRUE(w.inspector.mixerStripTarget("Kick"));
    EXPECT_NE(w.inspector.lastMixerSnapshot->takenAt, first) << "180 s old: replaced";
}

// However the names in the project fall (shared by two tracks, by a track and an aux, renamed by
// hand since the read), a run of lookups pages through the Mixer once in 180 seconds; a strip whose
// name changed since is refused, never taken for the one asked.
TEST(MixerStripTargets, ARunOfLookupsPagesThroughTheMixerOnce) {
    // The names fall like this: "Track 1" to "Track 40", then Gtr at 41, Verb at 42, Gtr at 43 and
    // the aux Verb at 44.
    auto scenario = ScenarioBuilder().tracks(40).track("Gtr").track("Verb").track("Gtr").track(
        "Verb", sim::TrackKind::Aux);
    MixerWorld w(scenario.build());
    w.track(44).inArrange = false;  // an aux Logic made for a bus: a strip without a track header
    w.world.logic.refresh();
    w.openMixer();
    // Runs one lookup with the counters set back to zero and returns what it found together with
    // the number of accessibility calls it made.
    auto calls = [&](const std::string& ref) {
        w.world.ax.resetCounters();
        auto found = w.inspector.mixerStripTarget(ref);
        return std::pair{found, w.world.ax.counters().total()};
    };

    const auto [cold, coldCalls] = calls("Track 3");
    ASSERT_TRUE(cold);
    const auto [warm, warmCalls] = calls("Track 3");
    ASSERT_TRUE(warm);
    // The first lookup pays for the paging read and the second finds the snapshot in place, so the
    // difference is the price of the read alone.
    const auto pagingRead = coldCalls - warmCalls;
    // The factor 8 fits the eight lookups of the run below: if each costs about as much as a warm
    // one, their sum stays under a single paging read.
    ASSERT_GT(pagingRead, 8 * warmCalls) << "the paging read is what the cache saves";

    w.track(41).name = "Lead";  // renamed by hand after the read
    w.world.logic.refresh();
    std::uint64_t run = 0;
    struct Lookup {
        const char* ref;
        const char* strip;  // the strip found, or none
    };
    // Verb finds nothing because strips 42 and 44 share it, while "#42" settles the same name by
    // number. Gtr and "#43" find nothing as long as the snapshot dates from before track 41 was
    // renamed. Case and leading zeros do not matter: "track 20" finds 20 and "#00000000004" finds
    // 4.
    const Lookup lookups[] = {{"Verb", nullptr}, {"Gtr", nullptr},   {"#43", nullptr},
                              {"#42", "42"},     {"track 20", "20"}, {"#00000000004", "4"},
                              {"Verb", nullptr}, {"Track 40", "40"}};
    for (const auto& l : lookups) {
        auto [found, made] = calls(l.ref);
        run += made;
        EXPECT_EQ(found.has_value(), l.strip != nullptr) << l.ref;
        if (found && l.strip) {
            EXPECT_EQ(found->strip, w.strip(l.strip)) << l.ref;
        }
    }
    EXPECT_LT(run, pagingRead) << "no lookup of the run paged through the Mixer again: " << run;

    // Once the snapshot is 180 seconds old the next lookup reads afresh and sees the rename.
    w.world.clock.advanceSeconds(180);
    // Track 41 is now called Lead in the fresh read, which leaves 43 as the one Gtr, so the name
    // that was refused before is found.
    const auto [gtr, gtrCalls] = calls("Gtr");
    ASSERT_TRUE(gtr);
    EXPECT_EQ(gtr->strip, w.strip("43"));
    // The high count proves that the Mixer was really paged through again. Half the earlier price
    // leaves room for reads that differ a little in cost.
    EXPECT_GT(gtrCalls, pagingRead / 2);
}

// In a later Mixer session, a young snapshot read in an earlier one is read again once before a lookup
// by name takes its one match (the user may have given the name to a track no header shows), and that
// read then serves the session: a name the user has since given a second track is refused.
TEST(MixerStripTargets, ALaterSessionReadsTheStripsAgainOnceAndRefusesANameSharedSince) {
    // In the open, the track headers can show the second Bass. In a closed folder no header does,
    // so the strips are the one place where the copy can be seen.
    for (bool inClosedFolder : {false, true}) {
        SCOPED_TRACE(inClosedFolder ? "renamed inside a closed folder" : "renamed in the open");
        auto scenario =
            inClosedFolder ? ScenarioBuilder()
                                 .track("Kick")
                                 .track("Bass")
                                 .folder(
                                     "Rhythm", [](ScenarioBuilder& f) { f.track("Keys"); }, false)
                                 .track("Vox")
                                 .build()
                           : ScenarioBuilder().track("Kick").track("Bass").track("Keys").track("Vox").build();
        MixerWorld w(std::move(scenario));
        w.openMixer();
        ASSERT_TRUE(w.inspector.beginMixerSession());
        ASSERT_TRUE(w.inspector.mixerStripTarget("Bass"));
        w.inspector.endMixerSession();
        const auto first = w.inspector.lastMixerSnapshot->takenAt;

        // Ten seconds is far below the 180 that make a snapshot stale, so a new read can only be
        // due to the new session.
        w.world.clock.advanceSeconds(10);
        for (auto& t : w.world.logic.project().tracks)
            if (t.name == "Keys") t.name = "Bass";
        w.world.logic.refresh();
        w.openMixer();
        ASSERT_TRUE(w.inspector.beginMixerSession());
        // Kick is not the name that changed. Looking it up first triggers the session's one read,
        // and the refusal of Bass afterwards must then come from that read without another.
        auto kick = w.inspector.mixerStripTarget("Kick");
        ASSERT_TRUE(kick);
        EXPECT_EQ(kick->strip, w.strip("1"));
        const auto again = w.inspector.lastMixerSnapshot->takenAt;
        EXPECT_NE(again, first) << "read again once in the new session";
        EXPECT_FALSE(w.inspector.mixerStripTarget("Bass")) << "two tracks carry the name now";
        EXPECT_EQ(w.inspector.lastMixerSnapshot->takenAt, again) << "the session's own read serves it";
        w.inspector.endMixerSession();
    }
}

// Whether a name is shared: two headers tell it without opening the Mixer; a name one header carries
// opens the Mixer once to count the strips, where a copy in a closed folder shows.
TEST(MixerStripTargets, ASharedNameOpensTheMixerOnlyWhenTheHeadersDoNotTellIt) {
    // One project layout with the expected answer and the number of times the Mixer may be opened
    // to get it.
    struct Case {
        const char* name;
        bool secondVisible;  // a second Bass with a header of its own
        bool secondHidden;   // a second Bass inside a closed folder
        bool shared;
        int mixerOpens;
    };
    // The last case costs an opening too: one visible header cannot prove that no copy is hidden,
    // so a plain "not shared" needs the strips to be counted.
    const Case cases[] = {{"two headers", true, false, true, 0},
                          {"a copy in a closed folder", false, true, true, 1},
                          {"a name of its own", false, false, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioBuilder builder;
        builder.track("Kick").track("Bass").track(c.secondVisible ? "Bass" : "Keys");
        if (c.secondHidden)
            builder.folder(
                "Rhythm", [](ScenarioBuilder& f) { f.track("Bass"); }, false);
        MixerWorld w(builder.track("Vox").build());
        int opens = 0;
        // The fault hook serves as a counter here. It returns no error for any request, so the
        // press it counts still takes effect.
        w.world.ax.addFault(
            [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (attribute == "AXPress" && node.key == "mixer/menubar/open") ++opens;
                return std::nullopt;
            });
        // The answer is compared with a filled optional, so an undecided result fails the case
        // just as a wrong one does.
        EXPECT_EQ(w.inspector.trackNameShared("Bass", true), std::optional<bool>(c.shared));
        EXPECT_EQ(opens, c.mixerOpens);
        EXPECT_FALSE(w.mixer->isOpen()) << "the Mixer opened for the count is closed again";
    }
}

TEST(MixerFaderWrites, LandsWithinTheDisplaysToleranceAndSilencesAtMinusSixty) {
    MixerWorld w(ScenarioBuilder().track("Vox").build());
    w.openMixer(w.world.logic.state().mainWindowFrame);
    auto strip = w.strip("1");

    auto six = w.inspector.setMixerVolumeToDb(strip, -6);
    EXPECT_TRUE(six.success);
    ASSERT_TRUE(six.actualDb);
    EXPECT_LE(std::fabs(*six.actualDb + 6), 1.0);
    // The project's own value is held to 0.2 dB, tighter than the 1 dB allowed for the reading
    // reported above.
    EXPECT_NEAR(w.track(1).volumeDb, -6, 0.2);

    // A target of -60 dB means silence: the fader goes to raw 0, and the reading that comes back
    // is minus infinity instead of a number near -60.
    auto silent = w.inspector.setMixerVolumeToDb(strip, -60);
    EXPECT_TRUE(silent.success);
    EXPECT_EQ(w.mixer->fader(1).value, 0);
    ASSERT_TRUE(silent.actualDb);
    EXPECT_TRUE(std::isinf(*silent.actualDb) && *silent.actualDb < 0);

    // The fader is still at raw 0 from the step before, so this write also has to bring it back up
    // from silence.
    auto quiet = w.inspector.setMixerVolumeToDb(strip, -30);
    EXPECT_TRUE(quiet.success);
    EXPECT_GT(w.mixer->fader(1).value, 0) << "above -60 dB the display is converged instead";
}

TEST(MixerFaderWrites, ReportsFailureWithTheLastReading) {
    sim::SimMixerConfig config;
    // The slider drops what is written to it, so it stays at 0 dB. The result must report that
    // reading and not the -20 that was asked for.
    config.faderWrites = sim::SliderWrites::Ignore;
    MixerWorld w(ScenarioBuilder().track("Vox").build(), config);
    w.openMixer(w.world.logic.state().mainWindowFrame);
    auto result = w.inspector.setMixerVolumeToDb(w.strip("1"), -20);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.actualDb, 0.0);
    // The way to silence is checked separately, since it must not claim success just because raw 0
    // was written.
    EXPECT_FALSE(w.inspector.setMixerVolumeToDb(w.strip("1"), -60).success);
    EXPECT_FALSE(w.inspector.setMixerVolumeToDb(w.pane(), -6).success) << "no fader there";
}

// Faders whose display can show only a few levels: the write is judged by the settled reading.
TEST(MixerFaderWrites, AcceptsReadingsWithinOneDecibelAndSilenceFromMinusFiftyEight) {
    struct Case {
        std::vector<double> levels;  // what the fader can show, from raw 0 up
        double target;
        bool success;
    };
    // For a target of -6, a display of -7.0 or -5.0 is 1.0 dB off and passes, while -7.1 is 1.1 dB
    // off and fails. For -60, a display of -58.0 passes as silence although it is 2 dB off, but
    // -57.9 does not. The target -59.9 with -57.9 on display is 2.0 dB off and fails as well.
    const Case cases[] = {
        {{-70, -7.0, 3, 6}, -6, true},
        {{-70, -5.0, 3, 6}, -6, true},
        {{-70, -7.1, 3, 6}, -6, false},
        {{-58.0, -20, 0, 6}, -60, true},
        {{-57.9, -20, 0, 6}, -60, false},
        {{-57.9, -20, 0, 6}, -59.9, false},
        // Exactly 1 dB off as displayed (in binary -32.7 - -31.7 is just over 1).
        {{-70, -32.7, 3, 6}, -31.7, true},
        {{-70, -30.7, 3, 6}, -31.7, true},
        {{-70, -32.8, 3, 6}, -31.7, false},
    };
    for (const auto& c : cases) {
        // Every case gets its own world and a panel with a single fader, whose group is then
        // passed to the inspector as if it were a strip.
        MixerWorld w;
        auto panel = std::make_shared<sim::SimSliderPanel>(w.world.logic, "strip", 0, "Strip",
                                                           makeRect(400, 200, 80, 400));
        // Raw values 0 to 3 pick one of the four levels in the case, and the text shows one
        // decimal, such as "-7.0 dB".
        sim::SimSlider fader("volume", "Volume Fader", sim::raw::Range{0, 3},
                             sim::SliderLaw::steps(c.levels, sim::SliderLaw::fixed(1, "dB")));
        // Starting at the top level, 6 dB, means that no case can succeed without a move of the
        // fader.
        fader.value = 3;
        panel->add(std::move(fader));
        w.world.logic.addComponent(panel);
        auto result = w.inspector.setMixerVolumeToDb(w.element(panel->groupKey()), c.target);
        EXPECT_EQ(result.success, c.success) << c.target << " shown as " << result.actualDb.value_or(99);
    }
}

TEST(MixerFaderWrites, DisplayedDecibelsAreReadAsLogicWritesThem) {
    MixerWorld w;
    // Builds a fader node with the given display text. Its raw value is the same 12.5 whatever the
    // text says, which keeps the two readings apart.
    auto display = [&](const std::string& key, const std::string& text) {
        NodeSpec n = axNode(key, "AXSlider", "volume fader");
        n.set("AXValueDescription", text).set("AXValue", 12.5);
        return n;
    };
    testing::fixtureWindow(w.world, {display("words", "-inf dB"), display("sign", "-\u221E"),
                                     display("plus", "+3.5 dB"), display("comma", "-6,5 dB"),
                                     display("none", "Off"), axNode("blank", "AXSlider", "volume fader")});
    const double minusInf = -std::numeric_limits<double>::infinity();
    EXPECT_EQ(w.inspector.dbFromDescription(w.element("words")), minusInf);
    EXPECT_EQ(w.inspector.dbFromDescription(w.element("sign")), minusInf);
    EXPECT_EQ(w.inspector.dbFromDescription(w.element("plus")), 3.5);
    // A decimal comma is read like a point. A text without a level, such as "Off", must give no
    // value, because 0 would be a real level.
    EXPECT_EQ(w.inspector.dbFromDescription(w.element("comma")), -6.5);
    EXPECT_EQ(w.inspector.dbFromDescription(w.element("none")), std::nullopt);
    EXPECT_EQ(w.inspector.dbFromDescription(w.element("blank")), std::nullopt);
    EXPECT_EQ(w.inspector.mixerRawValue(w.element("plus")), 12.5);
    // This node has neither a description nor a value, and a missing value must not be read as 0.
    EXPECT_EQ(w.inspector.mixerRawValue(w.element("blank")), std::nullopt);
}

TEST(MixerStripTargets, InsertSlotsAndSendLabelsOfAStrip) {
    MixerWorld w(ScenarioBuilder().track("Vox").build());
    w.track(1).plugins = {"Channel EQ", "Compressor", "Space Designer"};
    w.track(1).sendBuses = {4, 2};
    // Index 2 is the third plug-in, counted from 0, which is why "Space Designer" is the one
    // marked as off.
    w.mixer->setPluginBypassed(1, 2, true);
    w.openMixer(w.world.logic.state().mainWindowFrame);
    auto slots = w.inspector.mixerInsertSlots(w.strip("1"));
    std::vector<std::string> names;
    for (const auto& s : slots) names.push_back(s.name + (s.isBypassed ? " (off)" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"Channel EQ", "Compressor", "Space Designer (off)"}));
    // The labels keep the order of the sends, 4 before 2, and are not sorted.
    EXPECT_EQ(w.inspector.mixerSendLabels(w.strip("1")), (std::vector<std::string>{"Bus 4", "Bus 2"}));
    EXPECT_TRUE(w.inspector.mixerSendLabels(w.pane()).empty());
}

TEST(MixerStripTargets, TrackNamesCompareTrimmedOfBlanksAndWithoutCase) {
    EXPECT_TRUE(LogicInspector::sameTrackName(" Bass\t", "bASS"));
    // Case is ignored beyond ASCII letters too, so a capital Ö equals a small one.
    EXPECT_TRUE(LogicInspector::sameTrackName("Öl", "öL"));
    // Spaces and tabs are trimmed, but a line break stays part of the name and makes the two
    // differ.
    EXPECT_FALSE(LogicInspector::sameTrackName("Bass\n", "Bass"));
    EXPECT_FALSE(LogicInspector::sameTrackName("Bass 2", "Bass"));
}

}  // namespace
}  // namespace velmora
