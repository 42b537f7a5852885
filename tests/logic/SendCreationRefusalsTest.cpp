/*
 * Checks the cases in which ensureSend creates no send: the strip is full, the send is already
 * there, the menu opens too late, or the strip vanishes after the press. Each test sets up tracks
 * and sends in a simulated Mixer, passes a provider that finds the strip anew, and checks the
 * returned creation or error. The tests also check that no menu is left open or no send is added,
 * and that the inspector's dirty flag stays clear, since nothing was seen to change.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/Scenario.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

using testing::MixerWorld;

// Kick, Bass and an aux "Reverb" that takes Bus 2; Bass already sends to Bus 2.
sim::Scenario bassWithReverb() {
    // Builds the three tracks alone. The test that uses them sets the aux's input and Bass's sends
    // itself, then refreshes.
    return sim::ScenarioBuilder()
        .project("Song")
        .track("Kick")
        .track("Bass")
        .track("Reverb", sim::TrackKind::Aux)
        .build();
}

// A track's Mixer strip, found afresh on every call as the operation expects.
LogicInspector::StripProvider stripOf(MixerWorld& w, int trackId) {
    // The lambda holds w by reference, so it must not outlive the world; the track number is
    // copied.
    return [&w, trackId]() -> std::optional<AXElement> {
        AXElement e = w.strip(std::to_string(trackId));
        // A default AXElement stands for a strip that wasn't found and is turned into an empty
        // optional, which the operation can tell from a real strip.
        if (e == AXElement()) return std::nullopt;
        return e;
    };
}

TEST(SendCreationRefusals, AFullStripAnswersForItsOwnBusesAndRefusesEveryOtherRequest) {
    MixerWorld w;
    // Eight sends are the limit, so no empty slot is left. Bus 3 is among them, so a request for
    // it can still be answered.
    w.track(2).sendBuses = {1, 2, 3, 4, 5, 6, 7, 8};
    w.world.logic.refresh();
    w.openMixer();

    auto own = w.inspector.ensureSend(stripOf(w, 2), "Bass", "b3");
    ASSERT_TRUE(own.creation) << own.error.value_or("");
    EXPECT_FALSE(own.creation->created);
    EXPECT_EQ(own.creation->bus, "Bus 3");
    EXPECT_FALSE(own.creation->target);
    EXPECT_EQ(own.creation->message, "Bass already sends to Bus 3.");
    EXPECT_TRUE(own.creation->busesInUse.empty()) << "no menu was read";

    // A bus number, a request for a free bus and a name all get the same error: the full strip
    // decides, whatever the request says.
    for (const char* request : {"Bus 9", "new", "Reverb"}) {
        auto full = w.inspector.ensureSend(stripOf(w, 2), "Bass", request);
        EXPECT_FALSE(full.creation) << request;
        EXPECT_EQ(full.error, "Bass has no empty send slot (Logic allows 8 sends per channel strip).")
            << request;
    }
    EXPECT_FALSE(w.mixer->sendMenuOpen());
    EXPECT_EQ(w.track(2).sendBuses, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(w.inspector.mixerSnapshotValuesDirty);
}

TEST(SendCreationRefusals, AnExistingSendFoundByItsAuxNameIsReportedWithTheAuxAndTheMenuIsClosed) {
    MixerWorld w(bassWithReverb());
    // The aux's input ties its name to Bus 2. That is how the menu can show Bus 2 with Reverb as
    // its target and how the request by name finds the bus.
    w.track(3).input = "Bus 2";
    w.track(2).sendBuses = {2};
    w.track(2).sendDb[2] = -10;
    w.world.logic.refresh();
    w.openMixer();

    // By number the strip answers at once; by the aux's name the menu is read first.
    auto byNumber = w.inspector.ensureSend(stripOf(w, 2), "Bass", "Bus 2");
    ASSERT_TRUE(byNumber.creation) << byNumber.error.value_or("");
    EXPECT_EQ(byNumber.creation->message, "Bass already sends to Bus 2.");
    EXPECT_TRUE(byNumber.creation->busesInUse.empty());

    auto byName = w.inspector.ensureSend(stripOf(w, 2), "Bass", "reverb");
    ASSERT_TRUE(byName.creation) << byName.error.value_or("");
    EXPECT_FALSE(byName.creation->created);
    EXPECT_EQ(byName.creation->bus, "Bus 2");
    EXPECT_EQ(byName.creation->target, "Reverb");
    EXPECT_EQ(byName.creation->message, "Bass already sends to Bus 2 (Reverb).");
    EXPECT_EQ(byName.creation->busesInUse, std::vector<std::string>{"Bus 2 \u2192 Reverb"});
    EXPECT_FALSE(w.mixer->sendMenuOpen()) << "the menu opened to read the buses is cancelled";
    EXPECT_EQ(w.track(2).sendBuses, std::vector<int>{2});
    EXPECT_EQ(w.track(2).sendDb[2], -10) << "the send's level is left alone";
    EXPECT_FALSE(w.inspector.mixerSnapshotValuesDirty);
}

TEST(SendCreationRefusals, AMenuThatOpensTooLateCreatesNothing) {
    sim::SimMixerConfig config;
    // 1.8 seconds is longer than the operation waits for the menu, so it gives up first.
    config.sendMenuDelay = std::chrono::milliseconds(1800);
    MixerWorld w(sim::Scenario::standard(), config);
    w.openMixer();
    auto late = w.inspector.ensureSend(stripOf(w, 2), "Bass", "Bus 3");
    EXPECT_FALSE(late.creation);
    EXPECT_EQ(late.error, "Logic's send-destination menu did not open for Bass.");
    // Runs the clock past the moment the late menu was due, so a send made belatedly would show in
    // the next check.
    w.world.clock.advanceSeconds(2);
    EXPECT_TRUE(w.track(2).sendBuses.empty());
    EXPECT_FALSE(w.inspector.mixerSnapshotValuesDirty);
}

TEST(SendCreationRefusals, AStripThatCannotBeFoundAfterThePressEndsTheWatchWithoutALanding) {
    // Must exist before the operation runs, since the polls are counted from the lines it
    // captures.
    testing::ScopedCapturingLog log;
    MixerWorld w;
    w.openMixer();
    // The strip is there while the menu is read, then no longer found (the Mixer scrolled it away).
    int calls = 0;
    // Calls 1 and 2 return the strip; from call 3 on there is none.
    auto vanishing = [&w, &calls]() -> std::optional<AXElement> {
        if (++calls > 2) return std::nullopt;
        return w.strip("2");
    };
    auto pressed = w.inspector.ensureSend(vanishing, "Bass", "Bus 3");
    EXPECT_FALSE(pressed.creation);
    EXPECT_EQ(pressed.error, "Pressed Bus 3 but no send row appeared on Bass.");
    EXPECT_FALSE(w.mixer->sendMenuOpen());
    EXPECT_FALSE(w.inspector.mixerSnapshotValuesDirty) << "nothing was seen to land";

    // One "strip nil" line for every poll of the watch, and the watch's closing line counts them.
    std::size_t nil = 0;
    std::string closing;
    for (const auto& line : log->lines()) {
        if (text::contains(line, "[SendRouting] poll ") && text::contains(line, ": strip nil")) ++nil;
        if (text::contains(line, "[SendRouting] landed=")) closing = line;
    }
    EXPECT_GT(nil, 10u) << "the watch polls for three seconds";
    EXPECT_TRUE(text::contains(closing, "landed=0 after " + std::to_string(nil) + " polls")) << closing;
    // Each poll asks for the strip once, on top of the two calls made before the watch. With 12
    // polls, for example, calls would be 14.
    EXPECT_EQ(static_cast<std::size_t>(calls), nil + 2);
}

}  // namespace
}  // namespace velmora
