/*
 * Resolves track references to track headers and moves Logic's selection to them, against a
 * simulated Logic. The resolution tests check the header, the duplicate, the read failure and the
 * error text that resolveTrack gives. The selection tests start from a known selected track, call
 * the inspector, then compare the track now selected with the key events the simulated desktop
 * recorded. That record grows over a test, so a second selection is counted only after
 * clearEvents().
 */
#include <gtest/gtest.h>

#include "logic/LogicInspector.hpp"
#include "logic/LogicModels.hpp"
#include "sim/SimWorld.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::ScenarioBuilder;
using sim::SimWorld;

constexpr std::uint16_t kDown = 125, kUp = 126;

// Nine tracks: a name with a trailing blank, names that look like track numbers, and "Vox" twice.
sim::Scenario project(int selectedNumber = 1) {
    ScenarioBuilder b;
    b.project("Song");
    const char* names[] = {"Kick", "Bass ", "Snare", "Vox", "#3", "#99", "Lead", "Pad", "Vox"};
    for (int i = 0; i < 9; ++i) {
        b.track(names[i]);
        // selected() applies to the track just added, so it must follow its track() call. A number
        // outside 1 to 9 leaves no track marked here.
        if (i + 1 == selectedNumber) b.selected();
    }
    return b.build();
}

// Gives 0 when the selected id matches no track; track numbers start at 1, so 0 cannot be mistaken
// for one.
int selectedNumber(SimWorld& world) {
    return world.logic.project().trackNumber(world.logic.project().selectedTrackId).value_or(0);
}

// The arrow keys that reached Logic, as (key code, carried the marker).
std::vector<std::pair<std::uint16_t, bool>> arrowsPosted(SimWorld& world) {
    std::vector<std::pair<std::uint16_t, bool>> out;
    // Only key-down events count, so one press is one entry even though its release may be
    // recorded too.
    for (const auto& r : world.desktop.events())
        if (r.event.type == EventType::KeyDown && (r.event.keyCode == kDown || r.event.keyCode == kUp))
            out.emplace_back(r.event.keyCode, r.event.userData == kPostedEventMarker);
    return out;
}

TEST(TrackResolution, ResolvesNumbersNamesAndBracketNotes) {
    SimWorld world(project());
    LogicInspector inspector(testing::logicServices(world));
    struct Case {
        const char* reference;
        std::int64_t number;  // 0: not found
    };
    const Case cases[] = {
        {"#3", 3},            // the number wins over a track named "#3"
        {"  #3 Bass ", 3},    // anything after "#N" is ignored
        {"#99", 6},           // no track 99: the track literally named "#99"
        {"bass", 2},          // case and the name's trailing blank ignored
        {"Lead [synth]", 7},  // a trailing bracketed note is dropped when nothing carries it
        {"#98", 0},          {"Guitar", 0},
    };
    for (const auto& c : cases) {
        auto r = inspector.resolveTrack(c.reference);
        EXPECT_FALSE(r.readFailure) << c.reference;
        EXPECT_FALSE(r.duplicate) << c.reference;
        // A missing header counts as 0, the table's mark for not found. The error text must exist
        // in just those cases, while the list of names is full in both.
        EXPECT_EQ(r.header ? r.header->trackNumber : 0, c.number) << c.reference;
        EXPECT_EQ(r.availableNames.size(), 9u) << c.reference;
        EXPECT_EQ(r.errorMessage(c.reference).has_value(), c.number == 0) << c.reference;
    }
    EXPECT_EQ(inspector.resolveTrack("Guitar").errorMessage("Guitar"),
              "Track 'Guitar' not found. Available: Kick, Bass , Snare, Vox, #3, #99, Lead, Pad, Vox");
}

// Blanks around the reference and its case are ignored, so ' vox ' matches tracks 4 and 9. The
// message spells the name as the project does, not as it was asked for.
TEST(TrackResolution, SharedNameIsReportedNeverGuessed) {
    SimWorld world(project());
    LogicInspector inspector(testing::logicServices(world));
    auto r = inspector.resolveTrack(" vox ");
    EXPECT_FALSE(r.header);
    ASSERT_TRUE(r.duplicate);
    EXPECT_EQ(r.duplicate->name, "Vox");
    EXPECT_EQ(r.duplicate->trackNumbers, (std::vector<std::int64_t>{4, 9}));
    EXPECT_EQ(
        r.errorMessage("vox"),
        "DUPLICATE_TRACK_NAME: 'Vox' is shared by tracks #4, #9. Target one directly by passing its number "
        "as "
        "the track name (e.g. '#4'). If it isn't clear which one the user means, ask them \u2014 never pick "
        "silently, and don't ask them to rename their tracks.");
    // Selecting by the shared name posts nothing.
    EXPECT_FALSE(inspector.selectTrack("Vox"));
    EXPECT_TRUE(arrowsPosted(world).empty());
    EXPECT_EQ(selectedNumber(world), 1);
}

// The explanation needs the whole reference to be Aux and a number, in any case. Aux alone,
// another word before the number or text after it gives a message without it.
TEST(TrackResolution, ChannelStripNamesGetTheirOwnExplanation) {
    SimWorld world(project());
    LogicInspector inspector(testing::logicServices(world));
    for (const char* name : {"Aux 2", "aux 12", "AUX 2"}) {
        auto message = inspector.resolveTrack(name).errorMessage(name);
        ASSERT_TRUE(message);
        EXPECT_NE(message->find("is a channel-strip name"), std::string::npos) << name;
    }
    for (const char* name : {"Bus 2", "Aux 2 x", "Aux"}) {
        auto message = inspector.resolveTrack(name).errorMessage(name);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->find("channel-strip"), std::string::npos) << name;
    }
}

TEST(TrackResolution, UnreadableProjectBecomesAReadFailure) {
    {
        SimWorld world(ScenarioBuilder().track("Kick").notRunning().build());
        LogicInspector inspector(testing::logicServices(world));
        auto r = inspector.resolveTrack("Kick");
        ASSERT_TRUE(r.readFailure);
        EXPECT_TRUE(r.readFailure->is<LogicAXError::LogicNotRunning>());
        EXPECT_TRUE(r.availableNames.empty());
        // The expected text is built from the failure itself: its message, then a blank and the
        // recovery hint if it has one.
        auto expected = r.readFailure->message();
        if (auto hint = r.readFailure->recoveryHint()) expected += " " + *hint;
        EXPECT_EQ(r.errorMessage("Kick"), expected);
    }
    {
        SimWorld world(project());
        // The process still exists but does not answer, which must be told apart from Logic not
        // running.
        world.ax.setHung(sim::SimLogic::kPid, true);
        LogicInspector inspector(testing::logicServices(world));
        auto r = inspector.resolveTrack("Kick");
        ASSERT_TRUE(r.readFailure);
        EXPECT_TRUE(r.readFailure->is<LogicAXError::LogicUnresponsive>());
    }
}

TEST(TrackSelection, ArrowKeysMoveTheSelectionAndTheInspectorFollows) {
    SimWorld world(project(1));
    LogicInspector inspector(testing::logicServices(world));
    auto selected = inspector.selectTrack("#9");
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->header.trackNumber, 9);
    // Tracks 4 and 9 are both named Vox, so the name in the Inspector cannot prove which one was
    // reached; the number does.
    EXPECT_EQ(selectedNumber(world), 9);
    EXPECT_EQ(inspector.readChannelStrip(selected->mainWindow)["name"], "Vox");
    auto arrows = arrowsPosted(world);
    // From track 1 to track 9 takes 8 presses of Down, each carrying the marker of posted events.
    EXPECT_EQ(arrows, (std::vector<std::pair<std::uint16_t, bool>>(8, {kDown, true})));
    EXPECT_EQ(inspector.selectTrackCount, 1);
}

// From track 7 to track 4 takes 3 presses of Up. The second call finds the target already selected
// and posts nothing.
TEST(TrackSelection, TargetAboveIsReachedWithUpArrowsAndTheCurrentTrackNeedsNone) {
    SimWorld world(project(7));
    LogicInspector inspector(testing::logicServices(world));
    ASSERT_TRUE(inspector.selectTrack("#4"));
    EXPECT_EQ(arrowsPosted(world), (std::vector<std::pair<std::uint16_t, bool>>(3, {kUp, true})));
    world.desktop.clearEvents();
    testing::ScopedCapturingLog log;
    ASSERT_TRUE(inspector.selectTrack("#4"));
    EXPECT_TRUE(arrowsPosted(world).empty());
    EXPECT_TRUE(log->contains("[selectTrackViaKeyboard] already on target 'Vox'"));
}

// With AXSelected unreadable on the headers, the starting row has to come from the track the
// Inspector shows. Five presses, from 2 to 7, prove that it was found: counting from row 1 would
// have given six.
TEST(TrackSelection, CurrentRowComesFromTheInspectorWhenSelectionCannotBeRead) {
    SimWorld world(project(2));
    world.ax.addFault([](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
        if (attribute == "AXSelected" && node.key.find("/header") != std::string::npos)
            return AXError::NoValue;
        return std::nullopt;
    });
    LogicInspector inspector(testing::logicServices(world));
    ASSERT_TRUE(inspector.selectTrack("Lead"));
    EXPECT_EQ(selectedNumber(world), 7);
    EXPECT_EQ(arrowsPosted(world).size(), 5u);
}

TEST(TrackSelection, ModalSheetInFrontRefusesBeforeAnyKey) {
    sim::SimWindow sheet;
    sheet.id = 7;
    sheet.title = "Save changes?";
    sheet.role = "AXSheet";
    sheet.subrole = "";
    sheet.modal = true;
    sheet.frame = makeRect(400, 100, 500, 200);
    auto scenario = project(1);
    scenario.logic.windows.push_back(sheet);
    SimWorld world(scenario);
    LogicInspector inspector(testing::logicServices(world));
    testing::ScopedCapturingLog log;
    EXPECT_FALSE(inspector.selectTrack("#5"));
    EXPECT_TRUE(arrowsPosted(world).empty());
    EXPECT_EQ(selectedNumber(world), 1);
    EXPECT_TRUE(log->contains("'Save changes?' would take the arrow keys; refusing to navigate"));
    // The log gives the track's name and not the reference: '#5' resolves to track number 5, which
    // is named '#3'.
    EXPECT_TRUE(log->contains("SelectTrack: keyboard navigation failed for '#3'"));
}

TEST(TrackSelection, HiddenInspectorIsShownWithTheIKey) {
    auto scenario = project(1);
    scenario.logic.inspectorShown = false;
    SimWorld world(scenario);
    LogicInspector inspector(testing::logicServices(world));
    auto window = inspector.findMainWindow();
    ASSERT_TRUE(window);
    EXPECT_FALSE(inspector.inspectorMixerArea(*window));
    EXPECT_TRUE(inspector.ensureInspectorOpen(*window));
    EXPECT_TRUE(world.logic.state().inspectorShown);
    EXPECT_TRUE(inspector.ensureInspectorOpen(*window));  // already shown: no second key
    int iKeys = 0;
    for (const auto& r : world.desktop.events())
        if (r.event.type == EventType::KeyDown && r.event.keyCode == 34) ++iKeys;
    EXPECT_EQ(iKeys, 1);
}

}  // namespace
}  // namespace velmora
