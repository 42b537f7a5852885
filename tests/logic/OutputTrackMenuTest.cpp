#include <gtest/gtest.h>

#include "MixerTesting.hpp"
#include "base/Text.hpp"
#include "platform/KeyCodes.hpp"
#include "sim/logic/arrange/SimTrackMenu.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

// Kick and Bass, optionally with the output channel already listed under a header of its own.
sim::Scenario song(bool outputListedAs12 = false) {
    sim::ScenarioBuilder b;
    b.project("Song").track("Kick").selected().track("Bass");
    if (outputListedAs12) b.track("Output 1-2", sim::TrackKind::Output);
    return b.build();
}

struct MenuWorld : testing::MixerWorld {
    explicit MenuWorld(sim::Scenario scenario = song()) : testing::MixerWorld(std::move(scenario)) {
        // Counts the presses of the output item and of the Track menu's title in the menu bar; a press
        // of the output item listed in `lostPresses` (1 = the first) reaches Logic but does nothing.
        world.ax.addFault(
            [this](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (attribute != "AXPress") return std::nullopt;
                if (node.key == "mixer/menubar/track") ++menuTitlePresses;
                if (node.key != "trackmenu/output") return std::nullopt;
                ++outputItemPresses;
                if (onOutputPress) onOutputPress();
                if (lostPresses.count(outputItemPresses)) return AXError::CannotComplete;
                return std::nullopt;
            });
    }
    std::vector<std::string> arrangeNames() {
        std::vector<std::string> names;
        for (const auto* t : world.logic.project().shownTracks()) names.push_back(t->name);
        return names;
    }
    int escapesReceived() {
        int n = 0;
        for (const auto& e : world.logic.receivedEvents())
            if (e.type == EventType::KeyDown && e.keyCode == keycode::Escape) ++n;
        return n;
    }
    sim::SimTrackMenu& menu() { return world.logic.trackMenu(); }

    int outputItemPresses = 0;
    int menuTitlePresses = 0;
    std::set<int> lostPresses;
    std::function<void()> onOutputPress;
};

// The output channel already listed under another header: its item reads "Hide Output Track", so the
// press hides the row, and a second press shows it again. The header it carries is remembered and
// answers the next call without the menu.
TEST(MasterArrangeTrackMenu, AHideItemHidesTheRowShowsItAgainAndRemembersItsHeader) {
    MenuWorld w(song(true));
    ASSERT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Output 1-2"}));
    testing::ScopedCapturingLog log;
    auto result = w.inspector.ensureMasterArrangeTrack();
    EXPECT_EQ(result, (json::Json{{"message",
                                   "Stereo Out was already in the Arrange track list (its header reads "
                                   "'Output 1-2')."},
                                  {"arrange_track_name", "Output 1-2"}}));
    EXPECT_EQ(w.outputItemPresses, 2) << "hidden once, shown once";
    EXPECT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Output 1-2"}));
    EXPECT_EQ(w.inspector.outputHeaderName, std::optional<std::string>("Output 1-2"));
    EXPECT_TRUE(log->contains("using menu item 'Hide Output Track'.")) << text::join(log->lines(), "\n");

    // With another track selected again, the Inspector names the output channel "Stereo Out" once more.
    w.world.logic.project().selectedTrackId = 1;
    w.world.logic.refresh();
    auto again = w.inspector.ensureMasterArrangeTrack();
    EXPECT_EQ(again, result);
    EXPECT_EQ(w.outputItemPresses, 2) << "the remembered header answers without the menu";
}

// A press after which a row appears that is not the output channel: the row is refused, left where it
// is, and nothing is remembered for it.
TEST(MasterArrangeTrackMenu, ANewRowThatIsNotTheOutputIsRefusedAndLeftAlone) {
    MenuWorld w;
    w.lostPresses = {1};
    w.onOutputPress = [&w] {
        w.world.logic.later(std::chrono::milliseconds(150), [&w] {
            auto& project = w.world.logic.project();
            sim::SimTrack audio;
            audio.id = 50;
            audio.name = "Audio 3";
            project.tracks.push_back(audio);
        });
    };
    auto result = w.inspector.ensureMasterArrangeTrack();
    EXPECT_EQ(result,
              (json::Json{{"error",
                           "Pressed Show Output Track and a track 'Audio 3' appeared, but it could not "
                           "be confirmed as the output track, so nothing was done with it."}}));
    EXPECT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Audio 3"}));
    EXPECT_EQ(w.outputItemPresses, 1);
    EXPECT_EQ(w.inspector.outputHeaderName, std::nullopt);
}

// A first press that shows nothing: a "Master Track" item (a toggle) is pressed exactly once more,
// any other title is not.
TEST(MasterArrangeTrackMenu, OnlyAToggleItemGetsASecondPressWhenTheFirstShowsNothing) {
    struct Case {
        bool masterTitle;
        json::Json result;
        int presses;
        std::vector<std::string> arrange;
    };
    const std::vector<Case> cases{
        {true,
         {{"message", "Surfaced Stereo Out as Arrange track (took two presses)."},
          {"arrange_track_name", "Stereo Out"}},
         2,
         {"Kick", "Bass", "Stereo Out"}},
        {false,
         {{"error", "Pressed Show Output Track but Stereo Out didn't appear in the track list."}},
         1,
         {"Kick", "Bass"}},
    };
    for (const auto& c : cases) {
        MenuWorld w;
        w.menu().masterTrackTitle = c.masterTitle;
        w.world.logic.refresh();
        w.lostPresses = {1};
        EXPECT_EQ(w.inspector.ensureMasterArrangeTrack(), c.result) << c.masterTitle;
        EXPECT_EQ(w.outputItemPresses, c.presses) << c.masterTitle;
        EXPECT_EQ(w.arrangeNames(), c.arrange) << c.masterTitle;
    }
}

// A Track menu whose items cannot be read until it is open is opened once. When its items come, the
// chosen item's press closes it; when they never come, it is closed with Escape, which goes to Logic
// itself also while another application stays in front.
TEST(MasterArrangeTrackMenu, AnUnreadableTrackMenuIsOpenedOnceAndClosedWithEscapeWhenNothingMatched) {
    for (const bool logicInBackground : {false, true}) {
        SCOPED_TRACE(logicInBackground ? "another application in front" : "Logic in front");
        MenuWorld w;
        w.world.logic.state().menusNeverFilled = {"Track"};
        w.world.logic.refresh();
        if (logicInBackground) {
            w.world.desktop.setFrontmost(w.world.addApplication("Notes", "com.apple.Notes"));
            w.world.desktop.process(sim::SimLogic::kPid)->acceptsActivation = false;
        }
        testing::ScopedCapturingLog log;
        auto result = w.inspector.ensureMasterArrangeTrack();
        EXPECT_EQ(result, (json::Json{{"error",
                                       "Velmora couldn't find the Master Track item in Logic 11.1.2's Track "
                                       "menu (the Track menu had no readable items)."},
                                      {"logicVersion", "11.1.2"}}));
        EXPECT_EQ(w.menuTitlePresses, 1);
        EXPECT_EQ(w.escapesReceived(), 1);
        EXPECT_TRUE(log->contains("Logic 11.1.2 \u2014 Track menu unreadable, opening it once."));
        EXPECT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass"}));
    }
    {
        MenuWorld w;
        w.world.logic.state().menusLate = {"Track"};
        w.world.logic.refresh();
        auto result = w.inspector.ensureMasterArrangeTrack();
        EXPECT_EQ(result, (json::Json{{"message", "Surfaced Stereo Out as Arrange track."},
                                      {"arrange_track_name", "Stereo Out"}}));
        EXPECT_EQ(w.menuTitlePresses, 1);
        EXPECT_EQ(w.outputItemPresses, 1);
        EXPECT_EQ(w.escapesReceived(), 0) << "the item's press closed the menu";
    }
}

// The aux strip's automation power toggled on and back off. A checkbox whose value cannot be read is
// pressed twice and not verified, with no warning; one whose second press is lost stays on and the
// result says the restore could not be verified.
TEST(BusArrangeTrackAutomation, AnUnreadableCheckboxIsToggledTwiceWithoutAWarning) {
    struct Case {
        const char* name;
        bool valueUnreadable;
        bool secondPressLost;
        bool warning;
        bool powerAfter;
    };
    const std::vector<Case> cases{
        {"unreadable", true, false, false, false},
        {"second press lost", false, true, true, true},
    };
    for (const auto& c : cases) {
        MenuWorld w;
        auto& project = w.world.logic.project();
        project.tracks[1].sendBuses = {3};
        project.tracks[1].sendDb[3] = -10;
        const int auxId = project.addAuxForBus(3).id;
        w.world.logic.refresh();
        int checkboxPresses = 0;
        w.world.ax.addFault(
            [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (!text::endsWith(node.key, "/automation/power")) return std::nullopt;
                if (attribute == "AXValue" && c.valueUnreadable) return AXError::NoValue;
                if (attribute == "AXPress" && ++checkboxPresses == 2 && c.secondPressLost)
                    return AXError::CannotComplete;
                return std::nullopt;
            });
        auto result = w.inspector.ensureBusArrangeTrack("Bass", "Bus 3");
        json::Json expected{{"ok", true}, {"bus", "Bus 3"}, {"source_track", "Bass"}};
        if (c.warning)
            expected["warning"] =
                "Automation power state could not be verified as restored \u2014 check the strip.";
        EXPECT_EQ(result, expected) << c.name;
        EXPECT_EQ(checkboxPresses, 2) << c.name;
        EXPECT_EQ(w.track(auxId).automationPower, c.powerAfter) << c.name;
        EXPECT_EQ(w.arrangeNames(), (std::vector<std::string>{"Kick", "Bass", "Aux 1"})) << c.name;
    }
}

}  // namespace
}  // namespace velmora
