/*
 * Exercises the search for Logic's project window and what depends on it: the note left by the hit
 * test, the classified failure, activation, the check for windows that block the keyboard, and
 * placement. The tests edit the simulated Logic state, call refresh so that the accessibility tree
 * shows the edit, and then ask an inspector built on the same world. Time is simulated too, so
 * waits are measured on the world's clock. A wrapper around the accessibility backend supplies the
 * one answer the simulation does not give by itself.
 */
#include <functional>

#include <gtest/gtest.h>

#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "sim/SimWorld.hpp"
#include "testing/CapturingLog.hpp"
#include "testing/SimLogicServices.hpp"

namespace velmora {
namespace {

using sim::NodeSpec;
using sim::SimLogic;
using sim::SimWindow;
using sim::SimWorld;

// The defaults describe an ordinary standard window without a document; fields not set here keep
// the defaults of SimWindow.
SimWindow window(int id, std::string title, std::string subrole = "AXStandardWindow",
                 std::string document = "") {
    SimWindow w;
    w.id = id;
    w.title = std::move(title);
    w.subrole = std::move(subrole);
    w.document = std::move(document);
    return w;
}

// Adds one layout item described like a track header, which makes a plain window look like a
// project window to the rules that look for headers. The window's id is part of the key, so
// several such windows can coexist.
SimWindow withHeaders(SimWindow w) {
    NodeSpec header("w" + std::to_string(w.id) + "/header", "AXLayoutItem");
    header.set("AXDescription", "Track 1 \u201COther\u201D");
    w.content.push_back(std::move(header));
    return w;
}

// Turns a search result into text, so that a failed comparison names the window found: "none" for
// no element, "?" for an element that no simulated node backs.
std::string keyOf(const sim::SimAccessibility& ax, const std::optional<AXElement>& e) {
    if (!e) return "none";
    auto node = ax.nodeOf(*e);
    return node ? node->key : "?";
}

// One arrangement of windows and the key of the window the search must return. The start of the
// rule text is more than a label: the loop below reads it to choose which recovery note to expect,
// so renumbering a rule changes what is checked.
struct Layout {
    const char* rule;
    std::function<void(sim::SimLogicState&)> arrange;
    std::string expected;
};

TEST(MainWindow, EachRuleFindsTheProjectWindowInItsLayout) {
    const std::string main = SimLogic::mainWindowKey();
    const Layout layouts[] = {
        {"1: title ends with ' - Tracks', before a Mixer listed first",
         [](auto& s) { s.windows.push_back(window(7, "Song - Mixer")); }, main},
        {"2: title contains 'Tracks'", [](auto& s) { s.mainWindowTitle = "Song Tracks"; }, main},
        {"3: the only project document",
         [](auto& s) {
             // "Song" contains no "Tracks", which takes rules 1 and 2 out of play and leaves the
             // decision to the document.
             s.mainWindowTitle = "Song";
             s.windows.push_back(window(7, "Channel EQ", "AXFloatingWindow"));
         },
         main},
        {"3: of two documents the one with headers",
         [](auto& s) {
             s.mainWindowTitle = "Song";
             s.windows.push_back(window(7, "Other", "AXStandardWindow", "file:///x/Other.LOGICX"));
         },
         main},
        {"4: the application's main window before another standard window with headers",
         [](auto& s) {
             // Title and document are both silenced, and the added window has headers as well, so
             // headers alone could not settle the choice.
             s.mainWindowTitle = "Song";
             s.mainWindowShowsDocument = false;
             s.windows.push_back(withHeaders(window(7, "Plain")));
         },
         main},
        {"5: a standard window with headers when the main window says nothing",
         [](auto& s) {
             s.mainWindowTitle = "Song";
             s.mainWindowShowsDocument = false;
             // With no main window named by the application, rule 4 has nothing to offer and the
             // headers must decide; the added window has none.
             s.mainWindowId = -1;
             s.windows.push_back(window(7, "Empty"));
         },
         main},
        {"6: the focused window with a document when the list is stale",
         [](auto& s) {
             s.mainWindowTitle = "Song";
             // The project window is missing from the window list but still has focus, so only the
             // focused window leads to it.
             s.mainWindowListed = false;
             s.mainWindowId = -1;
             s.windows.push_back(window(7, "Channel EQ", "AXFloatingWindow"));
         },
         main},
        {"7: the window server's hit test",
         [](auto& s) {
             s.mainWindowTitle = "Song";
             // The title, document, window list and focus are all switched off as clues. The
             // window stays on screen and in the accessibility tree, which is what a hit test
             // needs.
             s.mainWindowSubrole = "AXUnknown";
             s.mainWindowShowsDocument = false;
             s.mainWindowListed = false;
             s.focusedWindowId = -1;
         },
         main},
        {"8: the Mixer when nothing else is left",
         [](auto& s) {
             // Off screen as well as out of the accessibility tree, the project window cannot be
             // reached by the hit test either, so the Mixer is all that remains.
             s.mainWindowInAccessibility = false;
             s.mainWindowOnScreen = false;
             s.focusedWindowId = -1;
             s.windows.push_back(window(7, "Song - Mixer"));
         },
         SimLogic::windowKey(7)},
        {"none: no window at all",
         [](auto& s) {
             s.mainWindowInAccessibility = false;
             s.mainWindowOnScreen = false;
             s.focusedWindowId = -1;
         },
         "none"},
    };
    // Each layout gets its own world and inspector, so neither windows nor a recovery note carry
    // over from the layout before.
    for (const auto& layout : layouts) {
        SimWorld world;
        layout.arrange(world.logic.state());
        world.logic.refresh();
        LogicInspector inspector(testing::logicServices(world));
        EXPECT_EQ(keyOf(world.ax, inspector.findMainWindow()), layout.expected) << layout.rule;
        // Searching backwards from position 0 can match only at the start of the text, so this is
        // a prefix test.
        if (std::string(layout.rule).rfind("7", 0) == 0) {
            EXPECT_EQ(
                inspector.lastMainWindowRecovery,
                "hitTest: recovered 'Song' subrole=AXUnknown doc=none headers=3 from cg 'Song' 1600x1000");
        } else if (std::string(layout.rule).rfind("none", 0) == 0 ||
                   std::string(layout.rule).rfind("8", 0) == 0) {
            // The note is present even in case 8, where a window is found: the hit test runs and
            // fails before the Mixer is accepted.
            EXPECT_EQ(inspector.lastMainWindowRecovery,
                      "hitTest: no on-screen Logic window in the window server");
        } else {
            // Rules 1 to 6 settle the search before the hit test is reached, so no note is
            // written.
            EXPECT_FALSE(inspector.lastMainWindowRecovery) << layout.rule;
        }
    }
}

TEST(MainWindow, HitTestIgnoresSmallWindowsAndReportsAnUnreadableWindowServer) {
    SimWorld world;
    auto& s = world.logic.state();
    s.mainWindowTitle = "Song";
    s.mainWindowSubrole = "AXUnknown";
    s.mainWindowShowsDocument = false;
    s.mainWindowListed = false;
    s.focusedWindowId = -1;
    s.mainWindowFrame = makeRect(0, 25, 300, 1000);  // too narrow to be taken for the project
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    EXPECT_FALSE(inspector.findMainWindow());
    EXPECT_EQ(inspector.lastMainWindowRecovery, "hitTest: no on-screen Logic window in the window server");

    // A window list that cannot be read gets a note of its own, distinct from a list that was read
    // and held no suitable window. The second search also replaces the note of the first.
    world.desktop.setWindowListReadable(false);
    EXPECT_FALSE(inspector.findMainWindow());
    EXPECT_EQ(inspector.lastMainWindowRecovery, "hitTest: window server unreadable");
}

TEST(MainWindow, HitTestNotesProbesThatLandOutsideAWindow) {
    SimWorld world;
    auto& s = world.logic.state();
    s.mainWindowInAccessibility = false;  // on screen, but the accessibility tree has no such window
    s.focusedWindowId = -1;
    world.logic.refresh();
    LogicInspector inspector(testing::logicServices(world));
    EXPECT_FALSE(inspector.findMainWindow());
    // The note carries the title from the window server, the point probed and the error code,
    // enough to tell which window was tried and how the query ended.
    EXPECT_EQ(inspector.lastMainWindowRecovery, "hitTest: failed ('Song - Tracks' @(800,37) AXError -25212)");
}

// The simulated desktop's accessibility, except that asking for the element at a point succeeds
// without an element, as an application may answer for a point over nothing it draws.
class EmptyHitTests final : public AXBackend {
  public:
    explicit EmptyHitTests(AXBackend& inner) : inner_(inner) {}
    AXElement applicationElement(Pid pid) override { return inner_.applicationElement(pid); }
    AXResult<AXValue> copyAttributeValue(const AXElement& e, std::string_view a) override {
        return inner_.copyAttributeValue(e, a);
    }
    AXError setAttributeValue(const AXElement& e, std::string_view a, const AXValue& v) override {
        return inner_.setAttributeValue(e, a, v);
    }
    AXResult<bool> isAttributeSettable(const AXElement& e, std::string_view a) override {
        return inner_.isAttributeSettable(e, a);
    }
    AXResult<std::vector<AXResult<AXValue>>> copyMultipleAttributeValues(const AXElement& e,
                                                                         const std::vector<std::string>& a,
                                                                         bool stop) override {
        return inner_.copyMultipleAttributeValues(e, a, stop);
    }
    AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& e) override {
        return inner_.copyAttributeNames(e);
    }
    AXResult<std::vector<std::string>> copyActionNames(const AXElement& e) override {
        return inner_.copyActionNames(e);
    }
    AXError performAction(const AXElement& e, std::string_view a) override {
        return inner_.performAction(e, a);
    }
    // The only override that does not forward: it reports Success together with a default element,
    // so a caller that checks just the error code would take nothing for a hit.
    AXResult<AXElement> copyElementAtPosition(const AXElement&, Point) override {
        return {AXError::Success, AXElement()};
    }
    AXResult<AXValue> copyParameterizedAttributeValue(const AXElement& e, std::string_view a,
                                                      const AXValue& p) override {
        return inner_.copyParameterizedAttributeValue(e, a, p);
    }
    AXError setMessagingTimeout(const AXElement& e, double s) override {
        return inner_.setMessagingTimeout(e, s);
    }
    AXResult<Pid> pidOf(const AXElement& e) override { return inner_.pidOf(e); }
    bool isProcessTrusted(bool prompt) override { return inner_.isProcessTrusted(prompt); }

  private:
    // Borrowed, not owned: the wrapped backend must outlive this object.
    AXBackend& inner_;
};

TEST(MainWindow, HitTestNotesTheCallsOwnCode) {
    SimWorld world;
    world.logic.state().mainWindowInAccessibility = false;
    world.logic.state().focusedWindowId = -1;
    world.logic.refresh();
    EmptyHitTests ax(world.ax);
    LogicServices services = testing::logicServices(world);
    // Only the accessibility backend is swapped; workspace, window server, events and clock still
    // belong to the same world, so the window server goes on listing the project window.
    LogicInspector inspector(
        LogicServices{ax, services.workspace, services.windowServer, services.events, services.clock});
    EXPECT_FALSE(inspector.findMainWindow());
    // Code 0 is the Success the query returned. It is noted as it came, although the probe as a
    // whole failed.
    EXPECT_EQ(inspector.lastMainWindowRecovery, "hitTest: failed ('Song - Tracks' @(800,37) AXError 0)");
}

TEST(MainWindow, FailureIsClassifiedInItsOrderOfCauses) {
    struct Case {
        const char* name;
        std::function<void(SimWorld&)> arrange;
        std::string kind;
    };
    // The first case has two causes at once, a German Logic that also hangs, and the hang must
    // win. "en-GB" and "EN" both count as English, and a language that cannot be read is not taken
    // for a foreign one; these fall through to the general "tracks_unreadable".
    const Case cases[] = {
        {"hung, even when not English",
         [](SimWorld& w) {
             w.logic.state().language = "de";
             w.logic.refresh();
             w.ax.setHung(SimLogic::kPid, true);
         },
         "logic_unresponsive"},
        {"not running", [](SimWorld& w) { w.logic.quit(); }, "logic_not_running"},
        {"German", [](SimWorld& w) { w.logic.state().language = "de"; }, "logic_not_english"},
        {"British English", [](SimWorld& w) { w.logic.state().language = "en-GB"; }, "tracks_unreadable"},
        {"upper-case EN", [](SimWorld& w) { w.logic.state().language = "EN"; }, "tracks_unreadable"},
        {"language unreadable",
         [](SimWorld& w) {
             w.ax.failAttribute("application", "AXPreferredLanguage", AXError::CannotComplete);
         },
         "tracks_unreadable"},
    };
    for (const auto& c : cases) {
        SimWorld world;
        c.arrange(world);
        world.logic.refresh();
        LogicInspector inspector(testing::logicServices(world));
        auto failure = inspector.mainWindowFailure();
        EXPECT_EQ(failure.kind(), c.kind) << c.name;
        // The cast gives null for any other kind, so the details are compared only where the
        // failure carries them.
        if (auto* unresponsive = failure.as<LogicAXError::LogicUnresponsive>()) {
            EXPECT_EQ(unresponsive->axCode, axCode(AXError::CannotComplete));
        }
        if (auto* language = failure.as<LogicAXError::LogicNotEnglish>()) {
            EXPECT_EQ(language->languageCode, "de");
        }
    }
}

TEST(MainWindow, ActivationBringsLogicForwardOrGivesUpAfterItsPolls) {
    testing::ScopedCapturingLog log;
    SimWorld world;
    world.desktop.setFrontmost(100);
    LogicInspector inspector(testing::logicServices(world));
    inspector.activateLogic();
    EXPECT_TRUE(inspector.logicIsFrontmost());
    world.clock.advanceSeconds(1);  // the script's second request lands too

    // Another process is put in front again only after the late request has landed; a pending one
    // could otherwise bring Logic forward during the second half.
    world.desktop.setFrontmost(100);
    // The simulated process now ignores activation, which forces the call through its whole wait.
    world.desktop.process(SimLogic::kPid)->acceptsActivation = false;
    auto before = world.clock.now();
    inspector.activateLogic();
    EXPECT_FALSE(inspector.logicIsFrontmost());
    // The call waits 0.1 s and then polls 30 times at 0.05 s, 1.6 s in all. The warning below
    // names 1.5 s, which is the polling alone.
    EXPECT_NEAR(Clock::toSeconds(world.clock.now() - before), 0.1 + 30 * 0.05, 1e-6);
    EXPECT_EQ(world.desktop.scriptsRun().back(), "tell application \"Logic Pro\" to activate");
    EXPECT_TRUE(log->contains("[activateLogic] WARNING: Logic did not become frontmost after 1.5s"));
}

TEST(MainWindow, KeyboardBlockersAndDialogTexts) {
    SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    auto main = inspector.findMainWindow();
    ASSERT_TRUE(main);
    EXPECT_EQ(inspector.windowBlockingKeyboard(*main), std::nullopt);
    EXPECT_EQ(inspector.openDialogText(), std::nullopt);

    // A plug-in window has focus: raising the main window takes it back, nothing blocks.
    world.logic.state().windows.push_back(window(7, "Channel EQ", "AXFloatingWindow"));
    world.logic.state().focusedWindowId = 7;
    world.logic.refresh();
    EXPECT_EQ(inspector.windowBlockingKeyboard(*main), std::nullopt);
    // The check is not a pure query: it raised the main window, whose id is 0, and so moved the
    // focus away from the plug-in window.
    EXPECT_EQ(world.logic.state().focusedWindowId, 0);

    // A sheet with many texts.
    SimWindow sheet = window(8, "  ", "AXUnknown");
    sheet.role = "AXSheet";
    sheet.frame = makeRect(500, 300, 420, 200);
    NodeSpec box("sheet/box", "AXGroup");
    // Ten texts, each with a leading blank and a trailing line break. The dialog text below shows
    // them trimmed, joined by single blanks and cut off after the eighth.
    for (int i = 1; i <= 10; ++i) {
        NodeSpec t("sheet/t" + std::to_string(i), "AXStaticText");
        t.set("AXValue", " line " + std::to_string(i) + "\n");
        box.add(std::move(t));
    }
    sheet.content.push_back(std::move(box));
    world.logic.state().windows.push_back(sheet);
    world.logic.refresh();
    EXPECT_EQ(inspector.windowBlockingKeyboard(*main), "an untitled window");
    EXPECT_EQ(inspector.openDialogText(), "line 1 line 2 line 3 line 4 line 5 line 6 line 7 line 8");

    // A titled modal window comes first.
    SimWindow modal = window(9, "Project Settings", "AXDialog");
    modal.modal = true;
    // The sheet is still there, so this also shows that the modal window's title takes precedence
    // over the sheet's texts.
    world.logic.state().windows.push_back(modal);
    world.logic.refresh();
    EXPECT_EQ(inspector.openDialogText(),
              "Logic's 'Project Settings' window is open in front of the project");

    // If the main window refuses key status, the focused window's title is reported.
    world.logic.state().windows.clear();
    world.logic.state().windows.push_back(window(7, "Channel EQ", "AXFloatingWindow"));
    world.logic.state().focusedWindowId = 7;
    world.logic.refresh();
    world.ax.failAttribute(SimLogic::mainWindowKey(), "AXRaise", AXError::CannotComplete);
    EXPECT_EQ(inspector.windowBlockingKeyboard(*main), "Channel EQ");
    // With no focused window there is no title to quote, yet the main window still lacks key
    // status, so the answer must not be empty.
    world.logic.state().focusedWindowId = -1;
    world.logic.refresh();
    EXPECT_EQ(inspector.windowBlockingKeyboard(*main), "an untitled window");

    world.logic.quit();
    // The element in main now belongs to a process that has quit. The answer is still a blocker,
    // so a caller does not go on to send keys.
    EXPECT_EQ(inspector.windowBlockingKeyboard(*main), "Logic (not running)");
}

TEST(MainWindow, PlacementConvertsFromWindowSystemCoordinatesAndChecksTheLanding) {
    SimWorld world;
    LogicInspector inspector(testing::logicServices(world));
    // Bottom-left origin: a window 1000 high whose top is 40 points below the screen's top (1080).
    EXPECT_TRUE(inspector.placeLogicMainWindow(makeRect(960, 40, 960, 1000)));
    // The top edge is 1080 - (40 + 1000) = 40 from the top of the screen, so y happens to be 40 in
    // both coordinate systems.
    EXPECT_EQ(world.logic.state().mainWindowFrame, makeRect(960, 40, 960, 1000));
    EXPECT_EQ(inspector.logicWindowTitles(), std::vector<std::string>{"Song - Tracks"});

    world.ax.failAttribute(SimLogic::mainWindowKey(), "AXPosition", AXError::CannotComplete);
    auto before = world.clock.now();
    // With AXPosition failing, the landing cannot be confirmed. The call returns false, but only
    // after at least one second of simulated time.
    EXPECT_FALSE(inspector.placeLogicMainWindow(makeRect(500, 0, 800, 600)));
    EXPECT_GE(Clock::toSeconds(world.clock.now() - before), 1.0);
}

}  // namespace
}  // namespace velmora
