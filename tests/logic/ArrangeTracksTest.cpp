/*
 * Checks that the inspector can bring the Stereo Out row and a bus's aux into the simulated
 * Arrange track list, and what it answers when it can't. A test starts from Kick and Bass, changes
 * the track or menu model where needed, calls refresh after such a change, then runs one of the
 * two ensure calls. The answer is JSON, with an "error" entry on failure, and is mostly compared
 * together with the rows the project shows afterwards.
 */
#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"

namespace velmora {
namespace {

// Kick is the selected track. Track ids start at 1, so Bass is tracks[1] but track(2). The menu
// pointer refers into the base's world, which is built before it and must outlive its use.
struct ArrangeWorld : testing::MixerWorld {
    ArrangeWorld()
        : testing::MixerWorld(
              sim::ScenarioBuilder().project("Song").track("Kick").selected().track("Bass").build()),
          menu(&world.logic.trackMenu()) {}
    // Reads the shown rows, not project().tracks: an aux can be in the project without being
    // listed here, and the bus test relies on that difference.
    std::vector<std::string> arrangeNames() {
        std::vector<std::string> names;
        for (const auto* t : world.logic.project().shownTracks()) names.push_back(t->name);
        return names;
    }
    sim::SimTrackMenu* menu;
};

TEST(MasterArrangeTrack, CreatedOnceAndFoundTheSecondTime) {
    ArrangeWorld w;
    auto first = w.inspector.ensureMasterArrangeTrack();
    EXPECT_EQ(first, (json::Json{{"message", "Surfaced Stereo Out as Arrange track."},
                                 {"arrange_track_name", "Stereo Out"}}));
    EXPECT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Stereo Out"}));

    auto second = w.inspector.ensureMasterArrangeTrack();
    EXPECT_EQ(second, (json::Json{{"message", "Stereo Out was already in the Arrange track list."},
                                  {"arrange_track_name", "Stereo Out"}}));
    EXPECT_EQ(w.arrangeNames().size(), 3u);
}

TEST(MasterArrangeTrack, AMissingItemListsWhatTheTrackMenuOffered) {
    ArrangeWorld w;
    // Without a menu bar there are no titles to quote, so the message ends in the "no readable
    // items" wording instead of a list.
    w.mixer->config().providesMenuBar = false;
    w.world.logic.refresh();
    auto result = w.inspector.ensureMasterArrangeTrack();
    EXPECT_EQ(result["error"],
              "Velmora couldn't find the Master Track item in Logic 11.1.2's Track menu (the Track "
              "menu had no readable items).");
    EXPECT_EQ(result["logicVersion"], "11.1.2");
}

TEST(MasterArrangeTrack, AMenuWithoutTheItemIsListedAsOneReadingInItsOrder) {
    ArrangeWorld w;
    w.menu->withoutOutputItem = true;
    w.menu->extraTitles = {"Delete Track", "Delete Track"};
    w.world.logic.refresh();
    auto result = w.inspector.ensureMasterArrangeTrack();
    // The menu was read on every poll for 1.5 s; its titles appear once each, a doubled one twice.
    EXPECT_EQ(result["error"],
              "Velmora couldn't find the Master Track item in Logic 11.1.2's Track menu (Track menu items "
              "seen: New Tracks\u2026 | Rename Track | Delete Track | Delete Track).");
    EXPECT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass"}));
}

// The menu's titles read once and then no longer: the titles read stay what was seen, so the menu
// counts as readable and is not opened.
TEST(MasterArrangeTrack, TitlesReadEarlierOutliveALaterEmptyReading) {
    ArrangeWorld w;
    w.menu->withoutOutputItem = true;
    w.world.logic.refresh();
    int titleReads = 0, menuPresses = 0;
    w.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            // The counter stands last in the && chain, so it moves on title reads of Track menu
            // items alone. Reads 1 and 2 go through, enough for New Tracks and Rename Track; from
            // read 3 on there is no value.
            if (attribute == "AXTitle" && text::startsWith(node.key, "trackmenu/") && ++titleReads > 2)
                return AXError::NoValue;
            if (attribute == "AXPress" && text::startsWith(node.key, "mixer/menubar/")) ++menuPresses;
            // An empty result lets the call go ahead, so presses are counted but not blocked.
            return std::nullopt;
        });
    auto result = w.inspector.ensureMasterArrangeTrack();
    // The fault holds the two counters by reference, and they are destroyed before w, so it is
    // removed while they still exist.
    w.world.ax.clearFaults();
    EXPECT_EQ(result["error"],
              "Velmora couldn't find the Master Track item in Logic 11.1.2's Track menu (Track menu items "
              "seen: New Tracks\u2026 | Rename Track).");
    EXPECT_EQ(menuPresses, 0) << "the Track menu is opened only when no title could be read";
}

TEST(MasterArrangeTrack, AHiddenRowThatIsNotBackInTimeIsNotLookedForByItsName) {
    ArrangeWorld w;
    ASSERT_TRUE(w.inspector.ensureMasterArrangeTrack().contains("arrange_track_name"));
    // The output row's header reads "Mix Bus", a name an ordinary track also has; the item toggles.
    auto& tracks = w.world.logic.project().tracks;
    tracks.back().name = "Mix Bus";
    // A copy, because insert can move the vector's elements. It needs its own id, or two tracks
    // would share Bass's. Inserting at index 2 puts the ordinary Mix Bus ahead of the output row.
    sim::SimTrack mixBus = tracks[1];
    mixBus.id = 50;
    mixBus.name = "Mix Bus";
    tracks.insert(tracks.begin() + 2, mixBus);
    w.menu->masterTrackTitle = true;
    w.world.logic.refresh();
    const int selected = w.world.logic.project().selectedTrackId;
    ASSERT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Mix Bus", "Mix Bus"}));

    // The first press hides the output row; the press that shows it again takes longer than the wait.
    w.menu->nextOutputPressDelays = {std::chrono::milliseconds(150), std::chrono::seconds(5)};
    auto result = w.inspector.ensureMasterArrangeTrack();
    // A row called Mix Bus is still listed now, so a search by that name would report success for
    // the wrong track.
    EXPECT_EQ(result["error"], "Pressed Master Track but Stereo Out didn't appear in the track list.")
        << result;
    EXPECT_EQ(w.world.logic.project().selectedTrackId, selected) << "the other 'Mix Bus' was never selected";
}

TEST(BusArrangeTrack, TouchingTheSendSurfacesTheAuxAndRestoresItsAutomationPower) {
    ArrangeWorld w;
    w.world.logic.project().tracks[1].sendBuses = {3};
    w.world.logic.project().tracks[1].sendDb[3] = -10;
    sim::SimTrack& aux = w.world.logic.project().addAuxForBus(3);
    const int auxId = aux.id;
    w.world.logic.refresh();
    // The aux is in the project but not yet listed; without this check the later list could match
    // with nothing surfaced.
    ASSERT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass"}));

    auto result = w.inspector.ensureBusArrangeTrack("Bass", "Bus 3");
    EXPECT_EQ(result, (json::Json{{"ok", true}, {"bus", "Bus 3"}, {"source_track", "Bass"}}));
    EXPECT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Aux 1"}));
    EXPECT_FALSE(w.track(auxId).automationPower);
    // The touch left the send's level where it was.
    EXPECT_NEAR(w.track(2).sendDb[3], -10, 0.2);
}

TEST(BusArrangeTrack, AMissingSendTouchesNoCheckbox) {
    ArrangeWorld w;
    // Neither track was given a send, so the click step fails and its reason is passed on behind
    // the "Send click failed: " prefix.
    auto result = w.inspector.ensureBusArrangeTrack("Bass", "Bus 3");
    EXPECT_EQ(result, (json::Json{{"error",
                                   "Send click failed: No send with label 'Bus 3' on Bass. This track has no "
                                   "sends."}}));
}

}  // namespace
}  // namespace velmora
