/*
 * Exercises complete plug-in reads against a simulated Logic: which view supplies the values, when
 * an open window is reused, how gaps are filled, which notes are added and how a failure is
 * explained. InspectorWorld ties the simulated host, the parameter maps and a fake text recogniser
 * to one PluginInspector. The inspector remembers its view and cached values from one read to the
 * next, so the order of reads within a test is part of what is tested. A failed read returns
 * nothing and leaves its reason in lastReadFailure.
 */
#include <gtest/gtest.h>

#include "plugins/PluginInspector.hpp"
#include "plugins/PluginTesting.hpp"
#include "testing/CapturingLog.hpp"

namespace velmora {
namespace {

// Stands in for text recognition: answers fixed labelled values and remembers the image it was given.
struct FakeFace final : EditorFaceSource {
    std::vector<RecognisedParameter> answer;
    std::vector<WindowImage> seen;
    std::vector<RecognisedParameter> recognise(const WindowImage& image) override {
        seen.push_back(image);
        return answer;
    }
};

// The inspector is built last because it takes logic and maps from the base and the address of
// face. Tests that change w.maps or w.face after construction therefore affect the next read.
struct InspectorWorld : testing::PluginWorld {
    explicit InspectorWorld(std::vector<std::string> chain) : PluginWorld(std::move(chain)) {}
    FakeFace face;
    PluginInspector inspector{logic, maps, &face};
    std::optional<PluginReadResult> read(std::size_t index) {
        return inspector.readPlugin(slot(index), main(), "Vox");
    }
    // "(none)" marks a parameter that was read without a value. A label missing from the result
    // shows up as an empty string instead, because the tests look it up with operator[].
    std::map<std::string, std::string> displays(const PluginReadResult& r) {
        std::map<std::string, std::string> out;
        for (const auto& e : r.parameters) out[e.def.label] = e.currentDisplay.value_or("(none)");
        return out;
    }
};

TEST(PluginInspector, ReadsAMappedPlugInInItsEditorAndReusesItsWindow) {
    InspectorWorld w({"Channel EQ", "Compressor"});
    auto r = w.read(1);
    ASSERT_TRUE(r) << w.inspector.lastReadFailure().value_or("");
    EXPECT_TRUE(r->mapApplied);
    EXPECT_EQ(r->viewUsed, PluginViewPreference::editor);
    EXPECT_EQ(r->pluginName, "Compressor");
    EXPECT_EQ(r->trackName, "Vox");
    EXPECT_FALSE(r->notes);
    auto d = w.displays(*r);
    EXPECT_EQ(d["Threshold"], "-20.0 dB");
    EXPECT_EQ(d["Release"], "79.2 ms");
    EXPECT_EQ(d["Make Up"], "3.0 dB");
    EXPECT_EQ(d["Circuit Type"], "VCA");
    EXPECT_EQ(r->parameters.front().def.label, "Threshold") << "map order";
    EXPECT_FALSE(LearnedRanges::currentPlugin()) << "cleared when the read ends";
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    const int windowId = w.plugins().windows().front().id;

    // A hand-set entry serves as a marker: it must survive a second read of the same slot and be
    // gone after a read of another one.
    w.inspector.cachedDepValues["threshold"] = "-20";
    w.world.ax.resetCounters();
    ASSERT_TRUE(w.read(1));
    EXPECT_EQ(w.plugins().windows().front().id, windowId) << "the same window, not reopened";
    EXPECT_EQ(w.inspector.cachedDepValues.size(), 1u);
    EXPECT_EQ(w.world.ax.counters().actions, 0u) << "nothing pressed the second time";

    // Another slot: the window is switched to its editor and closed, the view and values forgotten.
    ASSERT_TRUE(w.read(0));
    // One window remains in total, so the compressor's was closed before or while the equaliser's
    // was opened.
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    EXPECT_EQ(w.plugins().windows().front().plugin, "Channel EQ");
    EXPECT_TRUE(w.inspector.cachedDepValues.empty());
}

TEST(PluginInspector, NeverReusesAnotherPlugInsWindowForTheSlot) {
    InspectorWorld w({"Compressor", "Noise Gate"});
    ASSERT_TRUE(w.read(0));
    // The user closes the Compressor and opens the gate by hand; the slot element stays the same.
    w.plugins().close(w.plugins().windows().front().id);
    ASSERT_TRUE(w.open(1));
    // The inspector last read this very slot and its element has not changed, so the slot alone
    // cannot tell that the open window now belongs to the gate. The window itself has to be
    // checked.
    auto r = w.read(0);
    ASSERT_TRUE(r);
    // Ten is the compressor's parameter count, so the values did not come from the gate's window.
    EXPECT_EQ(r->parameters.size(), 10u);
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    EXPECT_EQ(w.plugins().windows().front().plugin, "Compressor")
        << "the gate's window was closed, ours opened";
}

TEST(PluginInspector, FillsWhatTheEditorCannotShowFromTheControlsView) {
    InspectorWorld w({"Noise Gate"});
    auto r = w.read(0);
    ASSERT_TRUE(r);
    auto d = w.displays(*r);
    EXPECT_EQ(d["Mode"], "Gate") << "filled from the Controls row";
    EXPECT_EQ(d["Threshold"], "-50.0 dB");
    EXPECT_EQ(d["Side Chain Filter"], "off");
    // viewUsed names the view the read was based on, while currentView follows the window. After a
    // fill the two differ.
    EXPECT_EQ(r->viewUsed, PluginViewPreference::editor);
    EXPECT_EQ(w.inspector.currentView, PluginViewPreference::controls)
        << "left in the Controls view after a fill";
    EXPECT_EQ(w.plugins().windows().front().view, "Controls");

    // A mapped value the editor cannot show takes the map's display of the Controls row's raw value.
    auto& threshold = w.maps.mapsByKey.at("noise gate").parameters.at(0);
    // Removing the editor element forces this value to come from the Controls row. Raw 500 is half
    // way, so the changed minimum gives -200 + 0.5 * 200 = -100.0 dB, which tells the map's
    // conversion from the row's own text.
    threshold.editorAX.reset();
    threshold.displayMin = -200;
    auto again = w.read(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->parameters.at(0).currentRaw, std::optional<std::string>("500"));
    EXPECT_EQ(again->parameters.at(0).currentDisplay, std::optional<std::string>("-100.0 dB"))
        << "the row itself shows -50.0 dB";
}

TEST(PluginInspector, TrustsTheRememberedViewAndProbesWhenItIsUnknown) {
    InspectorWorld w({"Compressor"});
    ASSERT_TRUE(w.read(0));
    ASSERT_EQ(w.inspector.currentView, PluginViewPreference::editor);
    auto window = w.logic.findPluginWindow(w.app(), w.main());
    w.logic.switchPluginWindowView(*window, PluginViewPreference::controls);  // by hand, behind its back
    w.world.clock.sleepSeconds(0.2);
    // The call succeeds without looking at the window, because currentView already says editor.
    // Code that changes the view by another route must clear currentView, as the next step does.
    EXPECT_TRUE(w.inspector.switchAndReacquire(w.app(), w.main(), PluginViewPreference::editor));
    EXPECT_EQ(w.plugins().windows().front().view, "Controls") << "the remembered view is trusted";

    // With no remembered view the inspector has to find out which one is showing, and so really
    // switches.
    w.inspector.currentView.reset();
    EXPECT_TRUE(w.inspector.switchAndReacquire(w.app(), w.main(), PluginViewPreference::editor));
    EXPECT_EQ(w.plugins().windows().front().view, "Editor");
    EXPECT_EQ(w.inspector.currentView, PluginViewPreference::editor);
}

TEST(PluginInspector, ReadsAFaceOnlyPlugInWithItsRecognisedValues) {
    InspectorWorld w({"SpaceVerb"});
    w.face.answer = {{"Decay", "2.00 s", ""}, {"Mix", "25%", ""}};
    auto r = w.read(0);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->mapApplied);
    EXPECT_EQ(r->viewUsed, PluginViewPreference::controls);
    ASSERT_EQ(r->parameters.size(), 5u);
    // Without a map the row gives a bare knob position. The value with its unit, 2.00 s, is known
    // from the recognised text alone, which is why it goes into a note.
    EXPECT_EQ(r->parameters[0].currentDisplay, std::optional<std::string>("0.50"));
    ASSERT_TRUE(r->notes);
    ASSERT_EQ(r->notes->size(), 1u);
    // The recognised pairs keep the order in which they were answered and are joined by "; "
    // between the fixed head and tail.
    EXPECT_EQ(r->notes->front(), std::string(PluginInspector::kKnobPositionNoteHead) +
                                     "\nDecay: 2.00 s; Mix: 25%\n" + PluginInspector::kKnobPositionNoteTail);
    ASSERT_EQ(w.face.seen.size(), 1u);
    EXPECT_EQ(w.face.seen[0].width, 640) << "the recogniser saw the whole window";
    // The rows were read in the Controls view first, so the window had to be switched once more
    // for the image. viewUsed still names the view of the rows.
    EXPECT_EQ(w.plugins().windows().front().view, "Editor") << "the face is read in the Editor view";

    w.face.answer.clear();
    auto plain = w.read(0);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->notes) << "no recognised text, no note";
}

TEST(PluginInspector, AddsTheTempoSyncedDelayNote) {
    InspectorWorld w({"Stereo Delay"});
    auto r = w.read(0);
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->notes);
    EXPECT_EQ(r->notes->back(), PluginInspector::kDelayNote);
    // The fake answers nothing by default, so a missing note would prove little. The empty list of
    // images shows that it was not asked at all.
    EXPECT_TRUE(w.face.seen.empty()) << "two continuous rows: no knob-position check";
}

TEST(PluginInspector, ExplainsWhyAReadFailed) {
    InspectorWorld w({"Compressor"});
    w.plugins().config().neverOpens = {"Compressor"};
    EXPECT_FALSE(w.read(0));
    EXPECT_EQ(w.inspector.lastReadFailure(),
              std::optional<std::string>("no plugin window appeared after pressing open twice (3 s each) on "
                                         "'Compressor' (no plugin window was open before the press)"));

    PluginSlot noButton = w.slot(0);
    // The main window element stands in for a slot in which no open button can be found, which
    // ends the read at an earlier step than the one above.
    noButton.element = w.main();
    EXPECT_FALSE(w.inspector.readPlugin(noButton, w.main(), "Vox"));
    EXPECT_EQ(
        w.inspector.lastReadFailure(),
        std::optional<std::string>("the 'Compressor' slot has no open button (the Inspector strip may have "
                                   "changed under us)"));

    // A separate world without a running Logic. The slot and window elements are empty, yet the
    // reason given is that Logic is not running, so that check comes before their use is reported
    // as a failure.
    sim::SimWorld idle(sim::ScenarioBuilder().notRunning().build());
    LogicInspector idleLogic(testing::logicServices(idle));
    PluginInspector idleInspector(idleLogic, w.maps);
    EXPECT_FALSE(idleInspector.readPlugin(PluginSlot{"Compressor", AXElement(), false}, AXElement(), "Vox"));
    EXPECT_EQ(idleInspector.lastReadFailure(), std::optional<std::string>("Logic Pro is not running"));
}

// A window that goes while it is switched to another view (the user closed it) is not opened again:
// the read fails, naming the view it could not reach.
TEST(PluginInspector, AWindowThatGoesDuringAViewSwitchIsNotOpenedAgain) {
    InspectorWorld w({"Stereo Delay"});
    // The flag limits the closing to the first press and later proves that the press happened.
    bool closed = false;
    w.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            if (!closed && attribute == "AXPress" && node.key.ends_with("/view/menu/Controls")) {
                closed = true;
                const int id = w.plugins().windows().front().id;
                // Closing is put off until the press has been handled, so the window does not
                // vanish inside its own callback. The id is copied because the local variable is
                // gone by then.
                w.world.logic.later(Clock::Duration::zero(), [&w, id] { w.plugins().close(id); });
            }
            // No error is injected, so the press itself goes through and the failure comes from
            // the missing window.
            return std::nullopt;
        });
    EXPECT_FALSE(w.read(0));
    EXPECT_TRUE(closed);
    EXPECT_EQ(
        w.inspector.lastReadFailure(),
        std::optional<std::string>(
            "the plugin window opened but could not be switched to Controls view (window title: none)"));
    EXPECT_TRUE(w.plugins().windows().empty()) << "the closed window stays closed";
}

TEST(PluginInspector, HiddenMapParametersAreLeftOut) {
    InspectorWorld w({"Compressor"});
    // Index 5 is the Knee, so nine of the ten parameters remain.
    w.maps.mapsByKey.at("compressor").parameters.at(5).hidden = true;
    auto r = w.read(0);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->parameters.size(), 9u);
    for (const auto& e : r->parameters) EXPECT_NE(e.def.label, "Knee");
}

}  // namespace
}  // namespace velmora
