/*
 * Drives plug-in parameter writes against a simulated Logic and compares the returned message and
 * error with what the simulated plug-in really holds. Tests enter at three levels: the inspector,
 * which finds the slot's window and picks a route, the mapped writer, which works from a map entry
 * in the Editor view, and the Controls view writer, which finds rows by their labels. Each test
 * builds its own world, changes plug-in types or window behaviour before the step that depends on
 * them, then writes and reads back. Learned ranges, learned face positions and the current
 * plug-in's name live outside the world, so they are cleared around the tests that use them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/Difference.hpp"
#include "base/Text.hpp"
#include "kernel/DisplayValue.hpp"
#include "kernel/PostedKeys.hpp"
#include "kernel/RawValue.hpp"
#include "kernel/ValueConverger.hpp"
#include "platform/KeyCodes.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/EditorFace.hpp"
#include "plugins/MappedPluginWriter.hpp"
#include "plugins/PluginInspector.hpp"
#include "plugins/PluginMap.hpp"
#include "plugins/PluginTesting.hpp"
#include "sim/mix/SimMix.hpp"
#include "sim/mix/SimPluginSound.hpp"

namespace velmora {
namespace {

constexpr int kVox = 2;

// Adds an inspector and direct views into the simulated plug-in to PluginWorld. Positions learned
// from plug-in faces are held outside any one world, so they are emptied here; otherwise a test
// could aim with samples an earlier test had left and skip the probing it means to check.
struct WriteWorld : testing::PluginWorld {
    explicit WriteWorld(std::vector<std::string> chain) : PluginWorld(std::move(chain)) {
        EditorFace::learned().clear();
    }
    // The inspector keeps working with this reader's address, so the reader is declared first: it
    // is built before the inspector and destroyed after it.
    testing::SimFaceReader face{world};
    PluginInspector inspector{logic, maps, &face};

    // The slot and the main window are looked up anew for each call. A test that counts
    // accessibility reads, or that quits Logic, fetches both beforehand and calls the inspector
    // directly, so that these lookups are not mixed into what it checks.
    PluginWriteResult write(std::size_t index, const std::string& name, const std::string& value) {
        return inspector.writeParameter(slot(index), main(), name, value);
    }
    // Returns the first parameter with exactly this name. An unknown name records a test failure
    // but still returns 0, so the test goes on with the first parameter and later messages may
    // speak of the wrong one; the first failure is the one to read.
    std::size_t parameterIndex(const std::string& plugin, const std::string& name) {
        const auto& params = plugins().parameters().type(plugin).parameters;
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i].name == name) return i;
        ADD_FAILURE() << "no parameter " << name;
        return 0;
    }
    // What the plug-in itself holds now, as its face shows it.
    std::string shown(std::size_t index, const std::string& name) {
        // Takes the raw value straight from the simulation, not through accessibility and not
        // through the lagging value the face reader draws. A write that only reports success is
        // therefore caught, as is one that was misled by a late display.
        const std::string plugin = world.logic.project().track(kVox)->plugins.at(index);
        const std::size_t i = parameterIndex(plugin, name);
        const auto& param = plugins().parameters().type(plugin).parameters[i];
        return sim::SimPluginParameters::displayText(param,
                                                     plugins().parameters().raw(kVox, index, plugin, i));
    }
    // Changes how one parameter of a plug-in type behaves (every instance starts afresh).
    void tweak(const std::string& plugin, const std::string& name,
               const std::function<void(sim::SimParameterSpec&)>& change) {
        // Works on a copy of the type and registers it again, then refreshes Logic. Since
        // instances start afresh, a tweak belongs before the writes whose values a test wants to
        // keep.
        sim::SimPluginType type = plugins().parameters().type(plugin);
        change(type.parameters[parameterIndex(plugin, name)]);
        plugins().parameters().add(type);
        world.logic.refresh();
    }
    ControlsViewFallback::WriteServices services() { return {world.ax, world.clock, world.desktop}; }
    // The parameter of a plug-in map with this id, as the mapped writer is handed it (empty when none).
    ParameterDef mapped(const std::string& mapKey, const std::string& id) const {
        // Returns a copy, so a test may strip or change fields of the entry without touching the
        // store's map. An unknown map key throws from at(), while an unknown id gives an empty
        // entry, which callers catch by comparing its id.
        for (const auto& p : maps.mapsByKey.at(mapKey).parameters)
            if (p.id == id) return p;
        return {};
    }
};

// One write and its expected outcome: the parameter's label, the text asked for, and the text the
// plug-in shows when the value is hit exactly.
struct Landing {
    const char* name;
    const char* value;
    const char* shows;
};

// Whether a display shows the asked value: words exactly, numbers within their unit's tolerance (a
// write through the Controls view has no law to aim with and stops at the first display that agrees).
bool landedOn(const std::string& shown, const std::string& asked) {
    // When either text does not parse as a value, only identical text counts, letter case
    // included. Two parsed values are compared by the value's own matches(), which brings its
    // tolerance.
    auto s = DisplayValue::parse(shown), a = DisplayValue::parse(asked);
    if (!s || !a) return shown == asked;
    return s->matches(*a);
}
// Whether a bare display shows a target within the tolerance a write of it is judged by.
bool showsWithin(const std::string& shown, double target, double tolerance) {
    // The target is built without a unit and the tolerance is given by the caller. A display that
    // does not parse counts as a miss.
    auto s = DisplayValue::parse(shown);
    return s && s->matches(DisplayValue{target, std::nullopt}, tolerance);
}
// Shared by both routes. The map route must show the third column exactly; the Controls route is
// held to the second column within tolerance. The rows mix numbers, a ratio and choices by word,
// so the different kinds of control are all passed through.
const std::vector<Landing> kCompressorLandings{
    {"Threshold", "-18 dB", "-18.0 dB"}, {"Ratio", "4:1", "4.0:1"},      {"Attack", "10 ms", "10.0 ms"},
    {"Auto Gain", "Off", "Off"},         {"Circuit Type", "FET", "FET"},
};

// The five writes share one window, so a later one also shows that an earlier one left the window
// and its state usable.
TEST(PluginWrite, CompressorValuesLandThroughTheMapAndReadBack) {
    WriteWorld w({"Compressor"});
    for (const auto& c : kCompressorLandings) {
        auto r = w.write(0, c.name, c.value);
        EXPECT_TRUE(r.success) << c.name << ": " << r.message;
        EXPECT_FALSE(r.error) << c.name;
        EXPECT_EQ(w.shown(0, c.name), c.shows) << c.name << ": " << r.message;
    }
    // Both values are shared outside the inspector. A name left behind would file ranges learned
    // later under this plug-in, and the probing flag tells whether sliders may be moved to their
    // ends.
    EXPECT_FALSE(LearnedRanges::currentPlugin()) << "cleared when the write ends";
    EXPECT_TRUE(LearnedRanges::probingAllowed()) << "Logic stands still";
    // Reads the whole plug-in back through the inspector, a second path to the values besides
    // shown(). Entries without a display become "(none)", which turns a missing value into a
    // readable mismatch.
    auto read = w.inspector.readPlugin(w.slot(0), w.main(), "Vox");
    ASSERT_TRUE(read);
    std::map<std::string, std::string> displays;
    for (const auto& e : read->parameters) displays[e.def.label] = e.currentDisplay.value_or("(none)");
    for (const auto& c : kCompressorLandings) EXPECT_EQ(displays[c.name], c.shows) << c.name;
    EXPECT_EQ(w.plugins().windows().front().view, "Editor");
}

// Writes through the rows of the Controls view directly, without the inspector or a map. The
// window must already be open in that view, because the writer is handed the window as it stands.
TEST(PluginWrite, CompressorValuesLandThroughTheControlsView) {
    WriteWorld w({"Compressor"});
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    for (const auto& c : kCompressorLandings) {
        auto r = ControlsViewFallback::write(services, c.name, c.value, *window, w.app(), true);
        EXPECT_TRUE(r.success) << c.name << ": " << r.message;
        EXPECT_TRUE(landedOn(w.shown(0, c.name), c.value)) << c.name << ": " << r.message;
    }
    // Read back through the same view.
    auto rows = ControlsViewFallback::read(w.world.ax, w.world.clock, *window);
    std::map<std::string, std::string> displays;
    for (const auto& e : rows) displays[e.def.label] = e.currentDisplay.value_or("(none)");
    // Compared with what the plug-in holds and not with the table's third column, since this route
    // may stop at a neighbouring display that is still within tolerance.
    for (const auto& c : kCompressorLandings) EXPECT_EQ(displays[c.name], w.shown(0, c.name)) << c.name;
    // A write of the value already shown succeeds with its own wording. The name is matched
    // without regard to case, and the message repeats it as the caller typed it.
    auto again = ControlsViewFallback::write(services, "ratio", "4.0:1", *window, w.app(), true);
    EXPECT_TRUE(again.success);
    EXPECT_EQ(again.message, "ratio already 4.0:1");
}

// The map route fails first, then the Controls route is tried on the same slider and fails as
// well. The result must carry the typed convergence error, the value from before the write, and a
// message equal to the error's own text with nothing appended about restoring.
TEST(PluginWrite, AParameterThatIgnoresWritesFailsAndSaysSo) {
    WriteWorld w({"Compressor"});
    w.tweak("Compressor", "Threshold", [](auto& p) { p.writes = sim::SliderWrites::Ignore; });
    auto r = w.write(0, "Threshold", "-18 dB");
    EXPECT_FALSE(r.success) << r.message;
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.error->is<LogicAXError::WriteDidNotConverge>());
    EXPECT_EQ(r.message, r.error->message()) << "nothing moved, so nothing to put back";
    EXPECT_EQ(r.beforeDisplay, std::optional<std::string>("-20.0 dB"));
    EXPECT_EQ(w.shown(0, "Threshold"), "-20.0 dB");
    EXPECT_EQ(w.plugins().windows().front().view, "Controls")
        << "both routes failed: left in the Controls view";
}

TEST(PluginWrite, AMissingWindowAndLogicNotRunningFailWithTheirTexts) {
    WriteWorld w({"Compressor"});
    // The window is kept from appearing, so the write gives up before it reaches a parameter. That
    // comes back as a plain message without a typed error, and the reason is kept by the inspector
    // in lastOpenFailure().
    w.plugins().config().neverOpens = {"Compressor"};
    auto r = w.write(0, "Threshold", "-18 dB");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "Could not open plugin window");
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(w.inspector.lastOpenFailure());

    // Both are fetched while Logic still runs, because main() dereferences the window it finds and
    // would have nothing to dereference after the quit.
    const auto slot = w.slot(0);
    const auto main = w.main();
    w.world.logic.quit();
    auto gone = w.inspector.writeParameter(slot, main, "Threshold", "-18 dB");
    EXPECT_EQ(gone.message, "Logic Pro is not running");
    ASSERT_TRUE(gone.error);
    EXPECT_TRUE(gone.error->is<LogicAXError::LogicNotRunning>());
}

// Auto Gain is a pop-up whose choices are Off, 0 dB and -12 dB, so "-6 dB" parses as a value but
// names no item. The writer has to open the menu to learn that, and must close it again without
// picking a near one.
TEST(PluginWrite, APopUpWithoutTheAskedItemListsItsOptionsAndClosesItsMenu) {
    WriteWorld w({"Compressor"});
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    // Drops the events posted while the window was opened, so the loop below sees those of this
    // write alone.
    w.world.desktop.clearEvents();
    auto r = ControlsViewFallback::write(services, "Auto Gain", "-6 dB", *window, w.app(), true);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message,
              "Could not set Auto Gain to '-6 dB' \u2014 menu item not found. Available options: Off, 0 dB, "
              "-12 dB.");
    ASSERT_TRUE(r.error);
    auto missing = r.error->as<LogicAXError::MenuItemNotFound>();
    ASSERT_TRUE(missing);
    // The typed error carries the options as a list, so a caller need not take the message apart.
    EXPECT_EQ(missing->available, (std::vector<std::string>{"Off", "0 dB", "-12 dB"}));
    EXPECT_EQ(r.beforeDisplay, std::optional<std::string>("0 dB"));
    // Gives the simulated menu time to close before its state is looked at.
    w.world.clock.sleepSeconds(0.1);
    EXPECT_FALSE(w.plugins().windows().front().openPopup) << "the menu was closed";
    EXPECT_EQ(w.shown(0, "Auto Gain"), "0 dB");
    // Each Escape has to carry the application's marker, and at least one has to be aimed at
    // Logic's process. The flag gathers over the loop, so further Escapes sent elsewhere do not
    // undo it.
    bool escapeToLogic = false;
    for (const auto& e : w.world.desktop.events()) {
        if (e.event.keyCode != keycode::Escape) continue;
        escapeToLogic |= e.target == sim::SimLogic::kPid;
        EXPECT_EQ(e.event.userData, kPostedEventMarker) << "marked as the application's own key";
    }
    EXPECT_TRUE(escapeToLogic) << "Escape went to Logic's process";
}

// One write, "Off" on a pop-up reading 0 dB, is tried against three kinds of pop-up. Each case
// gets its own world, since the first one changes the value the other two start from.
TEST(PluginWrite, PopUpsThatHideTheirListOrIgnorePicksFailDifferently) {
    struct Case {
        sim::SimPopupBehaviour behaviour;
        bool success;
        const char* message;
    };
    // The two failures need different words: in one the list cannot be seen, in the other the item
    // is listed but picking it has no effect. Both say that nothing was changed and leave the
    // choice to the user, and neither sets a typed error.
    const std::vector<Case> cases{
        {sim::SimPopupBehaviour::directWrites, true, "Set Auto Gain to Off (was 0 dB)"},
        {sim::SimPopupBehaviour::currentOnly, false,
         "Auto Gain can't be changed from here: this plugin only shows Velmora the current choice (0 dB), "
         "not the "
         "list. Nothing was changed; the user picks Off in the plugin window."},
        {sim::SimPopupBehaviour::ignoresPicks, false,
         "Auto Gain is still 0 dB: this plugin lists 'Off' but does not take the change from Velmora. "
         "Nothing was "
         "changed; the user picks Off in the plugin window."},
    };
    for (const auto& c : cases) {
        WriteWorld w({"Compressor"});
        w.tweak("Compressor", "Auto Gain", [&](auto& p) { p.popup = c.behaviour; });
        auto window = w.open(0, "Controls");
        ASSERT_TRUE(window);
        auto services = w.services();
        // Zeroed after the window is open, because opening it presses a button and would count as
        // an action.
        w.world.ax.resetCounters();
        auto r = ControlsViewFallback::write(services, "Auto Gain", "Off", *window, w.app(), true);
        EXPECT_EQ(r.success, c.success) << r.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(w.shown(0, "Auto Gain"), c.success ? "Off" : "0 dB");
        // A pop-up that takes its value directly is set without any action, so a count of 0 shows
        // that the menu route was not entered.
        if (c.behaviour == sim::SimPopupBehaviour::directWrites) {
            EXPECT_EQ(w.world.ax.counters().actions, 0u) << "no menu was opened";
        }
        w.world.clock.sleepSeconds(0.1);
        EXPECT_FALSE(w.plugins().windows().front().openPopup) << r.message;
    }
}

// The steps build on one another: a label that differs in case and punctuation, a label with an
// index, an ambiguous beginning, an unknown name and a value in the wrong unit. The refusals in
// between must leave the plug-in as it was for the next step.
TEST(PluginWrite, ControlsLabelsMatchByFoldIndexAndPrefix) {
    WriteWorld w({"Channel EQ"});
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    auto write = [&](const std::string& name, const std::string& value) {
        return ControlsViewFallback::write(services, name, value, *window, w.app(), true);
    };
    // The asked name has a hyphen and other capitals than "Low Cut Frequency", and still has to
    // find that row.
    auto folded = write("low-cut FREQUENCY", "100 Hz");
    EXPECT_TRUE(folded.success) << folded.message;
    EXPECT_TRUE(landedOn(w.shown(0, "Low Cut Frequency"), "100 Hz")) << w.shown(0, "Low Cut Frequency");
    // The index counts from 1. "Gain" matches just the row of exactly that name, although "Band 1
    // Gain" also ends in it, so [2] and [0] are both out of range while [1] is taken.
    EXPECT_EQ(write("Gain [2]", "3 dB").message,
              "'Gain [2]' index out of range. Only 1 control(s) match \u2014 use [1]..[1].");
    EXPECT_EQ(write("Gain [0]", "3 dB").message,
              "'Gain [0]' index out of range. Only 1 control(s) match \u2014 use [1]..[1].");
    auto first = write("Gain [1]", "3 dB");
    EXPECT_TRUE(first.success) << first.message;
    EXPECT_EQ(w.shown(0, "Gain"), "3.0 dB");
    // "Band 1" is the beginning of four labels and the whole of none. The writer lists the
    // candidates instead of choosing one, as the first of them is a switch and the others have
    // different units.
    auto many = write("Band 1", "3 dB");
    EXPECT_EQ(many.message,
              "'Band 1' matches multiple controls: Band 1 Used, Band 1 Frequency, Band 1 Gain, Band 1 Q. Use "
              "the exact "
              "label.");
    auto none = write("Presence", "3 dB");
    EXPECT_FALSE(none.success);
    // rfind with position 0 can match only at the start, so 0 means the message begins with this
    // text. The list of labels goes on after it and is not pinned down here.
    EXPECT_EQ(
        none.message.rfind("Parameter 'Presence' not found in Controls view. Available labels: Gain, Low Cut "
                           "Frequency, High Cut Frequency, Band 1 Used,",
                           0),
        0u)
        << none.message;
    // The slider stands at 3.0 dB from the indexed write above, and the message must quote that. A
    // value in Hz is refused before any move; taking its bare number would drive a gain slider
    // towards 100.
    auto unit = write("Gain", "100 Hz");
    EXPECT_EQ(unit.message,
              "Gain on this plugin reads in dB (now 3.0 dB), not Hz, so nothing was changed. Pass the value "
              "in dB.");
}

// Mode is a slider whose positions read as words, Gate at 0 and Ducker at 1. A word is looked for
// among the settings, while a bare number is taken as a position.
TEST(PluginWrite, WordSlidersSearchTheirSettings) {
    WriteWorld w({"Noise Gate"});
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    auto write = [&](const std::string& value) {
        return ControlsViewFallback::write(services, "Mode", value, *window, w.app(), true);
    };
    // With no setting of that name, the settings have to be found out first and the slider must
    // end where it began. The message can then list both names.
    auto none = write("Expander");
    EXPECT_FALSE(none.success);
    EXPECT_EQ(
        none.message,
        "Mode has no setting called 'Expander', so it was left at Gate. Its settings are: Gate, Ducker.");
    EXPECT_EQ(w.shown(0, "Mode"), "Gate");
    // The word is matched without regard to case, and the message uses the plug-in's spelling.
    auto ducker = write("ducker");
    EXPECT_TRUE(ducker.success);
    EXPECT_EQ(ducker.message, "Set Mode to Ducker (was Gate)");
    // The end positions are 0 and 1, so 7 is refused and not cut down to 1. The current word in
    // the message comes from the write just before.
    EXPECT_EQ(
        write("7").message,
        "Mode has positions 0 to 1; 7 is outside that, so nothing was changed. It currently reads 'Ducker'.");
    auto raw = write("0");
    EXPECT_TRUE(raw.success) << raw.message;
    EXPECT_EQ(w.shown(0, "Mode"), "Gate");
    // A checkbox takes words for on and off, here "yes" for on. A word that means neither is
    // refused and not read as off.
    auto box = ControlsViewFallback::write(services, "Side Chain Filter", "yes", *window, w.app(), true);
    EXPECT_EQ(box.message, "Side Chain Filter: off \u2192 on");
    EXPECT_EQ(
        ControlsViewFallback::write(services, "Side Chain Filter", "maybe", *window, w.app(), true).message,
        "Invalid value 'maybe' for Side Chain Filter. Use on/off.");
}

// Makes a slider with raw positions 0 to 100 whose display runs from `low` to `high`. With the
// defaults the display is the raw value divided by 100: an initial 25 reads 0.25. The callers that
// choose the logarithmic law pass 0.01 as the low end, since that law cannot start at zero.
sim::SimParameterSpec plainSlider(std::string name, int initial, sim::SimLaw law = sim::SimLaw::linear,
                                  double low = 0, double high = 1) {
    sim::SimParameterSpec p;
    p.name = std::move(name);
    p.id = text::lowercase(p.name);
    p.rawMax = 100;
    p.low = low;
    p.high = high;
    p.initial = initial;
    p.law = law;
    return p;
}

// Makes a slider that shows one word for each position, the first word at 0.
sim::SimParameterSpec wordSlider(std::string name, std::vector<std::string> words, int initial = 0) {
    sim::SimParameterSpec p;
    p.name = std::move(name);
    p.id = text::lowercase(p.name);
    p.kind = sim::SimControlKind::words;
    // The last position is one less than the number of words: two words give 0 and 1. The size is
    // taken here, before the list is moved into `choices` below; after the move it could no longer
    // be relied on. An empty list would give -1, so callers pass at least one word.
    p.rawMax = static_cast<int>(words.size()) - 1;
    p.initial = initial;
    p.choices = std::move(words);
    return p;
}

// "On" and "off" have to be turned into one of two words. The label decides where it can, and the
// upper position stands for on where it cannot.
TEST(PluginWrite, ATwoWordSliderIsSwitchedByTheWordItsLabelNames) {
    WriteWorld w({"Switcher"});
    sim::SimPluginType type{"Switcher", {}, true, false};
    type.parameters = {wordSlider("Mono", {"Stereo", "Mono"}),
                       wordSlider("Stereo Link", {"Unlinked", "Linked"})};
    // The track's chain named this plug-in before its type existed. The type is registered and
    // Logic refreshed before the window is opened, so that the window has these two rows.
    w.plugins().parameters().add(type);
    w.world.logic.refresh();
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    auto write = [&](const std::string& name, const std::string& value) {
        return ControlsViewFallback::write(services, name, value, *window, w.app(), true);
    };
    // "Mono" names the word of its on end: off while it reads Stereo, so "off" is already there.
    auto already = write("Mono", "off");
    EXPECT_TRUE(already.success) << already.message;
    EXPECT_EQ(already.message, "Mono already Stereo");
    EXPECT_EQ(w.shown(0, "Mono"), "Stereo");
    // The slider named Mono reads Mono when it is on, so the message holds the word twice: first
    // as the parameter, then as its setting.
    auto on = write("Mono", "on");
    EXPECT_TRUE(on.success) << on.message;
    EXPECT_EQ(on.message, "Set Mono to Mono (was Stereo)");
    EXPECT_EQ(w.shown(0, "Mono"), "Mono");
    auto off = write("Mono", "off");
    EXPECT_EQ(off.message, "Set Mono to Stereo (was Mono)");
    EXPECT_EQ(w.shown(0, "Mono"), "Stereo");

    // Neither word is in "Stereo Link": the words cannot tell, so "on" is the top end.
    auto linked = write("Stereo Link", "on");
    EXPECT_TRUE(linked.success) << linked.message;
    EXPECT_EQ(linked.message, "Set Stereo Link to Linked (was Unlinked)");
    EXPECT_EQ(w.shown(0, "Stereo Link"), "Linked");
    // The way back matters too: "off" has to lead to position 0 and its word, Unlinked.
    auto unlinked = write("Stereo Link", "off");
    EXPECT_TRUE(unlinked.success) << unlinked.message;
    EXPECT_EQ(w.shown(0, "Stereo Link"), "Unlinked");
}

// Trying 128 positions one by one would be slow, so the search samples the travel. The test pins
// down both sides of that: a name that fills eight positions is found, and one that shows at a
// single position between two samples is not.
TEST(PluginWrite, AWideWordSliderIsSearchedAtSeventeenEvenPositions) {
    // 128 positions, a new name every eight of them, and one name that only raw 72 shows.
    const std::vector<std::string> names{"Alpha", "Bravo",    "Charlie", "Delta",  "Echo", "Foxtrot",
                                         "Golf",  "Hotel",    "India",   "Juliet", "Kilo", "Lima",
                                         "Mike",  "November", "Oscar",   "Papa"};
    // Integer division gives each name a block of eight: raw 72 to 79 is 72 / 8 = 9, Juliet, the
    // tenth name. Raw 72 is then taken out of that block for "Secret".
    std::vector<std::string> words;
    for (int raw = 0; raw < 128; ++raw)
        words.push_back(raw == 72 ? "Secret" : names[static_cast<std::size_t>(raw / 8)]);
    WriteWorld w({"Wide"});
    sim::SimPluginType type{"Wide", {}, true, false};
    type.parameters = {wordSlider("Preset", words)};
    w.plugins().parameters().add(type);
    w.world.logic.refresh();
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    auto write = [&](const std::string& value) {
        return ControlsViewFallback::write(services, "Preset", value, *window, w.app(), true);
    };
    auto juliet = write("juliet");
    EXPECT_TRUE(juliet.success) << juliet.message;
    EXPECT_EQ(juliet.message, "Set Preset to Juliet (was Alpha)");
    // Seventeen positions over 0 to 127 lie 127 / 16 = 7.9375 apart. Counted from 0, number 9
    // falls at 71.4, still India, and number 10 at 79.4, so raw 79 is the first sample that reads
    // Juliet.
    EXPECT_EQ(w.plugins().parameters().raw(kVox, 0, "Wide", 0), 79) << "the tenth of the 17 positions";

    auto secret = write("Secret");
    EXPECT_FALSE(secret.success);
    // Raw 72 lies between the samples 71 and 79, so "Secret" is not met. The message therefore
    // says "Settings found" and not "Its settings are", as the Noise Gate's short slider does. The
    // list begins with the setting the slider stood at, then follows the travel upwards.
    EXPECT_EQ(
        secret.message,
        "Preset has no setting called 'Secret', so it was left at Juliet. Settings found: Juliet, Alpha, "
        "Bravo, Charlie, Delta, Echo, Foxtrot, Golf, Hotel, India, Kilo, Lima, Mike, November, Oscar, "
        "Papa.");
    // The search moved the slider over its whole travel, so the exact raw value is checked. Any
    // other position from 73 to 78 would read Juliet as well and hide a careless return.
    EXPECT_EQ(w.plugins().parameters().raw(kVox, 0, "Wide", 0), 79) << "put back where it stood";
}

// The two cases stand on either side of the limit: 65 labels show 60 and a count of 5 more, while
// exactly 60 are listed in full with no such tail.
TEST(PluginWrite, AnUnknownNameListsAtMostSixtyLabels) {
    struct Case {
        int sliders;
        std::string ending;
    };
    std::string sixty;
    // Builds "P1, P2, ..., P60" with the comma in front of every name but the first, the way the
    // message joins them.
    for (int i = 1; i <= 60; ++i) sixty += (i > 1 ? ", P" : "P") + std::to_string(i);
    for (const auto& c : {Case{65, " Available labels: " + sixty + " (\u2026 +5 more)."},
                          Case{60, " Available labels: " + sixty + "."}}) {
        WriteWorld w({"Many"});
        sim::SimPluginType type{"Many", {}, true, false};
        for (int i = 1; i <= c.sliders; ++i)
            type.parameters.push_back(plainSlider("P" + std::to_string(i), 50));
        w.plugins().parameters().add(type);
        w.world.logic.refresh();
        auto window = w.open(0, "Controls");
        ASSERT_TRUE(window);
        auto services = w.services();
        auto r = ControlsViewFallback::write(services, "Zzz", "0.5", *window, w.app(), true);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Parameter 'Zzz' not found in Controls view." + c.ending) << c.sliders;
    }
}

// The rows exist but carry no names, so there is nothing to match "Gain" against. The message has
// to differ from the one for a wrong name, where the user could pick another label from the list.
TEST(PluginWrite, AControlsViewWithoutNamesSaysThePluginMayNotExposeItsParameters) {
    WriteWorld w({"Nameless"});
    sim::SimPluginType type{"Nameless", {plainSlider("Gain", 10), plainSlider("Drive", 20)}, true, false};
    type.controlsUnlabelled = true;
    w.plugins().parameters().add(type);
    w.world.logic.refresh();
    auto r = w.write(0, "Gain", "0.5");
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message,
              "Parameter 'Gain' not found in Controls view. The Controls view returned no labelable controls "
              "\u2014 the plugin may not expose its parameters via Accessibility at all.");
    EXPECT_FALSE(r.beforeDisplay);
    EXPECT_FALSE(r.error);
    // The two raw values are the initial ones, so the writer did not fall back on guessing a row
    // by its place.
    EXPECT_EQ(w.plugins().parameters().raws(kVox, 0, "Nameless"), (std::vector<int>{10, 20}));
}

// The writer remembers the rows of a window between writes. This changes the order behind its
// back, so a remembered row must be checked by its label before it is written.
TEST(PluginWrite, ARowRenamedUnderTheRememberedListIsFoundAgainOnce) {
    WriteWorld w({"Swapper"});
    sim::SimPluginType type{"Swapper", {}, true, false};
    type.parameters = {plainSlider("Alpha", 10), plainSlider("Beta", 20), plainSlider("Gamma", 30)};
    w.plugins().parameters().add(type);
    w.world.logic.refresh();
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    auto write = [&](const std::string& name, const std::string& value) {
        return ControlsViewFallback::write(services, name, value, *window, w.app(), true);
    };
    // The first write is what fills the remembered list, with Beta in the second row.
    ASSERT_TRUE(write("Beta", "0.30").success);
    EXPECT_TRUE(showsWithin(w.shown(0, "Beta"), 0.30, 0.01)) << w.shown(0, "Beta");

    // The plug-in now lists Beta first: the remembered row of Beta reads Alpha.
    std::swap(type.parameters[0], type.parameters[1]);
    w.plugins().parameters().add(type);
    w.world.logic.refresh();
    // The second row now reads Alpha, so the list has to be read again to find Beta in the first
    // one. The allowed distance of 0.014 is 2 % of 0.70.
    auto r = write("Beta", "0.70");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(showsWithin(w.shown(0, "Beta"), 0.70, 0.014)) << w.shown(0, "Beta");
    // Registering the type again put Alpha back to its initial raw 10, shown as 0.10. Had the
    // remembered row been trusted, Alpha would now read about 0.70.
    EXPECT_EQ(w.shown(0, "Alpha"), "0.10") << "the row that moved under the list is not written";
}

// A hidden entry must look just like one that does not exist, both in the refusal and in the list
// of names offered. The map in the store is changed in place, so the inspector sees the changes.
TEST(PluginWrite, AHiddenMapParameterIsRefusedAsUnknownAndTheListIsCutAtThirty) {
    WriteWorld w({"Compressor"});
    PluginMap& map = w.maps.mapsByKey.at("compressor");
    for (auto& p : map.parameters)
        if (p.label == "Knee") p.hidden = true;
    for (int i = 0; i < 50; ++i) {
        ParameterDef extra;
        extra.id = "extra" + std::to_string(i);
        extra.label = "Extra " + std::to_string(i);
        extra.hidden = i % 2 == 0;  // twenty-five more hidden ones
        map.parameters.push_back(extra);
    }
    // Works out the expected list independently: the ids, not the labels, of entries not marked
    // hidden, in map order. An entry that says nothing about being hidden counts as visible.
    std::vector<std::string> visible;
    for (const auto& p : map.parameters)
        if (!p.hidden.value_or(false)) visible.push_back(p.id);
    // The cut is reached only with more than thirty names, and taking the first thirty below would
    // run past the end with fewer.
    ASSERT_GT(visible.size(), 30u);
    const std::string knee = w.shown(0, "Knee");

    auto r = w.write(0, "Knee", "0.5");
    EXPECT_FALSE(r.success);
    const std::vector<std::string> first(visible.begin(), visible.begin() + 30);
    EXPECT_EQ(r.message, "Parameter 'Knee' not found in " + map.name +
                             ". Available parameters: " + text::join(first, ", ") + ", and " +
                             std::to_string(visible.size() - 30) + " more.");
    ASSERT_TRUE(r.error);
    const auto* notFound = r.error->as<LogicAXError::ParameterNotFound>();
    ASSERT_TRUE(notFound);
    // Only the message is shortened. The typed error still carries every visible id, so a caller
    // can offer them all.
    EXPECT_EQ(notFound->available, visible);
    EXPECT_EQ(w.shown(0, "Knee"), knee) << "nothing was written";
}

// Two habits of real plug-ins that look like a failed write at first: a display that trails the
// value by 300 ms, and a control that does not take the first write. Neither may be reported as a
// failure.
TEST(PluginWrite, ALaggingReadoutIsWaitedForAndASecondWriteLands) {
    WriteWorld w({"Compressor"});
    w.tweak("Compressor", "Make Up", [](auto& p) { p.displayLag = std::chrono::milliseconds(300); });
    w.tweak("Compressor", "Knee", [](auto& p) { p.writes = sim::SliderWrites::SecondWrite; });
    auto lag = w.write(0, "Make Up", "6 dB");
    EXPECT_TRUE(lag.success) << lag.message;
    EXPECT_TRUE(landedOn(w.shown(0, "Make Up"), "6 dB")) << w.shown(0, "Make Up");
    auto twice = w.write(0, "Knee", "0.5");
    EXPECT_TRUE(twice.success) << twice.message;
    EXPECT_EQ(w.shown(0, "Knee"), "0.50");
}

// Moving Band 1 Gain also moves Band 3 Gain in this plug-in. The write counts as a success, but
// the message must say what else changed, as the caller did not ask for it.
TEST(PluginWrite, ASliderThatDragsAnotherIsReportedWithItsBand) {
    WriteWorld w({"Channel EQ"});
    w.tweak("Channel EQ", "Band 1 Gain", [](auto& p) { p.drags = "Band 3 Gain"; });
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    // The inspector normally sets this name around a write. The Controls writer is called directly
    // here, so the test sets it for the learned range to be filed under the plug-in, and clears it
    // afterwards so that it does not leak into other tests.
    LearnedRanges::currentPlugin() = "Channel EQ";
    auto r = ControlsViewFallback::write(services, "Band 1 Gain", "6 dB", *window, w.app(), true);
    LearnedRanges::currentPlugin().reset();
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(landedOn(w.shown(0, "Band 1 Gain"), "6 dB"));
    // How far the other slider is dragged is up to the simulation, so the text is taken from the
    // plug-in after the write and the message must quote that same value.
    const std::string moved = w.shown(0, "Band 3 Gain");
    EXPECT_NE(moved, "0.0 dB");
    EXPECT_TRUE(text::endsWith(
        r.message, " The plugin links controls, and this also moved Band 3 Gain from 0.0 dB to " + moved +
                       ". Tell the user."))
        << r.message;
    EXPECT_TRUE(LearnedRanges::range("Channel EQ", "Band 1 Gain")) << "learned before the write";
}

// A label such as "Response" means little to a user when it moves, so the message puts a band in
// front of it.
TEST(PluginWrite, ARepeatedLabelTakesItsBandFromTheNearestRowOfItsOwn) {
    // "Response" repeats in every band; the row after it names no band, so the band comes from the
    // row before it and never from a band further down.
    WriteWorld w({"Multipressor"});
    sim::SimPluginType type{"Multipressor", {}, true, false};
    type.parameters = {plainSlider("Input", 50), plainSlider("Band 2 Gain", 50), plainSlider("Response", 50),
                       plainSlider("Output", 50), plainSlider("Band 3 Gain", 50)};
    // Moving Input drags Response. The rows around Response are Band 2 Gain above, Output below
    // and Band 3 Gain further down, so the expected name is "Band 2 Response".
    type.parameters[0].drags = "Response";
    w.plugins().parameters().add(type);
    w.world.logic.refresh();
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    LearnedRanges::currentPlugin() = "Multipressor";
    auto r = ControlsViewFallback::write(services, "Input", "0.7", *window, w.app(), true);
    LearnedRanges::currentPlugin().reset();
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(
        text::contains(r.message, "this also moved Band 2 Response from 0.50 to " + w.shown(0, "Response")))
        << r.message;
}

// A readout between 0 and 1 looks like a position, so 0.5 could be mistaken for half the travel.
TEST(PluginWrite, AFractionSliderOnACurvedLawIsConvergedOnItsReadout) {
    // A 0 to 1 readout that is not the slider's travel: half the travel reads 0.10, not 0.50.
    WriteWorld w({"Compressor"});
    // The whole parameter is replaced, not one field of it. On this law from 0.01 to 1, a display
    // of 0.5 lies at log(50) / log(100) = 0.85 of the travel, near raw 85, while raw 50 would read
    // 0.10.
    w.tweak("Compressor", "Mix",
            [](auto& p) { p = plainSlider("Mix", 100, sim::SimLaw::logarithmic, 0.01, 1); });
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto services = w.services();
    auto r = ControlsViewFallback::write(services, "Mix", "0.5", *window, w.app(), true);
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_TRUE(landedOn(w.shown(0, "Mix"), "0.5")) << w.shown(0, "Mix") << " / " << r.message;
    EXPECT_TRUE(text::startsWith(r.message, "Set Mix to " + w.shown(0, "Mix") + " (was 1.00)")) << r.message;
}

// Compares two routes to the same end in separate worlds: the slider writer as callers use it, and
// the converger called directly on the same slider. Equal displays and equal numbers of writes
// mean the slider writer adds no move of its own first.
TEST(PluginWrite, ANumberOnABareFractionReadoutIsConvergedOnThatReadoutAlone) {
    // "50%" on a Mix reading 0.25 and 0.5 on a curved Mix reading 1.00: the slider writer's moves are
    // those of converging on the readout from where the slider stands, write for write.
    struct Case {
        sim::SimParameterSpec mix;
        const char* value;
        const char* target;
    };
    // The first case starts at 0.25 and asks in percent, which has to be turned into 0.50 on a
    // readout without a unit. The second asks for the plain number, and its readout starts at
    // 1.00.
    for (const auto& c : {Case{plainSlider("Mix", 25), "50%", "0.50"},
                          Case{plainSlider("Mix", 100, sim::SimLaw::logarithmic, 0.01, 1), "0.5", "0.5"}}) {
        struct Run {
            bool landed = false;
            std::string message;
            std::string shown;
            std::uint64_t writes = 0;
        };
        // Each call builds a new world, so the second run starts from the same position and with
        // nothing remembered from the first.
        auto run = [&](bool throughTheWriter) {
            WriteWorld w({"Compressor"});
            w.tweak("Compressor", "Mix", [&](auto& p) { p = c.mix; });
            auto window = w.open(0, "Controls");
            auto table = window ? ControlsViewFallback::controlsTable(w.world.ax, *window) : std::nullopt;
            std::optional<ControlsViewFallback::ControlCandidate> mix;
            for (const auto& row : table ? table->rows : std::vector<AXElement>{})
                if (auto candidate = ControlsViewFallback::candidate(w.world.ax, row);
                    candidate && candidate->label == "Mix")
                    mix = candidate;
            Run out;
            // This lambda returns a value, and the ASSERT macros work only in functions that
            // return nothing. The failure is therefore recorded by hand, and the empty result
            // makes the checks below fail too.
            if (!mix || !mix->readout) {
                ADD_FAILURE() << "no Mix slider with a readout";
                return out;
            }
            // The counter is taken after the window is open and the row found, so the difference
            // holds only the writes of the run itself.
            const auto before = w.world.ax.counters().attributeWrites;
            if (throughTheWriter) {
                auto services = w.services();
                auto r = ControlsViewFallback::writeSlider(services, mix->element, mix->readout, "Mix", "Mix",
                                                           c.value);
                out.landed = r.success;
                out.message = r.message;
            } else {
                // Reads the readout's text each time it is called. The converger judges by this
                // text and not by the slider's raw value, as the slider writer is expected to.
                auto reader = [&] { return ControlsViewFallback::readoutText(w.world.ax, *mix->readout); };
                out.landed =
                    ValueConverger::converge(w.world.ax, w.world.clock, mix->element, "Mix", c.target,
                                             std::nullopt, raw::Range{0, 100}, nullptr, reader)
                        .landed;
            }
            out.writes = w.world.ax.counters().attributeWrites - before;
            out.shown = w.shown(0, "Mix");
            return out;
        };
        const Run written = run(true), converged = run(false);
        EXPECT_TRUE(written.landed) << c.value << ": " << written.message;
        EXPECT_TRUE(converged.landed) << c.value;
        EXPECT_EQ(written.shown, converged.shown) << c.value;
        EXPECT_EQ(written.writes, converged.writes) << c.value << ": no write of its own before converging";
        EXPECT_TRUE(text::startsWith(written.message, "Set Mix to " + written.shown + " (was "))
            << written.message;
        // When a percentage was turned into a fraction, the message says so, because the number it
        // reports is not the number the caller gave.
        if (std::string(c.value) == "50%") {
            EXPECT_TRUE(text::endsWith(written.message, " (50% read as 0.50 on this 0\u20131 control)"))
                << written.message;
        }
    }
}

// A bare number on a slider without a readout is a raw position: any number a 64-bit position holds
// is written (this plug-in refuses one so large, and the slider is put back); one beyond that is no value.
TEST(PluginWrite, ARawPositionIsWrittenWhateverItsSizeUpToWhatAPositionHolds) {
    struct Case {
        const char* value;
        const char* message;  // its beginning
    };
    // A signed 64-bit position reaches about 9.22e18 either way. 1e16 and -9e18 fit and are really
    // tried on the slider, which ends "stuck" at 25; 1e19 does not fit and is refused as a value.
    for (const auto& c :
         {Case{"10000000000000000", "Mix stuck at 25; target 10000000000000000 is likely out of range."},
          Case{"-9000000000000000000",
               "Mix stuck at 25; target -9000000000000000000 is likely out of range."},
          Case{"10000000000000000000", "Invalid value '10000000000000000000' for Mix."}}) {
        WriteWorld w({"Compressor"});
        w.tweak("Compressor", "Mix", [](auto& p) { p = plainSlider("Mix", 25); });
        auto window = w.open(0, "Controls");
        auto table = window ? ControlsViewFallback::controlsTable(w.world.ax, *window) : std::nullopt;
        std::optional<AXElement> mix;
        for (const auto& row : table ? table->rows : std::vector<AXElement>{})
            if (auto candidate = ControlsViewFallback::candidate(w.world.ax, row);
                candidate && candidate->label == "Mix")
                mix = candidate->element;
        ASSERT_TRUE(mix);
        const std::string before = w.shown(0, "Mix");
        auto services = w.services();
        // No readout is passed although the row has one, which makes the bare number a raw
        // position and not a display value.
        auto r = ControlsViewFallback::writeSlider(services, *mix, std::nullopt, "Mix", "Mix", c.value);
        EXPECT_FALSE(r.success);
        EXPECT_TRUE(text::startsWith(r.message, c.message)) << r.message;
        EXPECT_EQ(w.shown(0, "Mix"), before);
    }
}

// What the mapped writer refuses before it moves anything: the plug-in keeps its value, and the
// message says why.
TEST(PluginWrite, TheMappedWriterRefusesWhatItCannotWriteSafely) {
    // The cases cover different reasons: a number outside the displayed range, an entry with
    // nothing to convert a display by, a switch whose state cannot be read, and an unknown option.
    struct Case {
        const char* plugin;
        const char* id;
        std::function<void(ParameterDef&)> change;  // the map entry as a user's map might have it
        const char* value;
        const char* message;
        const char* keeps;  // the parameter's label on the plug-in, which keeps what it shows
    };
    const std::vector<Case> cases{
        {"Channel EQ", "band1freq", nullptr, "0 Hz",
         "Band 1 Frequency cannot be 0 Hz: it runs from 20.0 to 20000.0 Hz. Nothing was changed.",
         "Band 1 Frequency"},
        {"Channel EQ", "lowcut", nullptr, "-40 Hz",
         "Low Cut Frequency cannot be -40 Hz: it runs from 20.0 to 20000.0 Hz. Nothing was changed.",
         "Low Cut Frequency"},
        {"Compressor", "threshold",
         [](ParameterDef& d) {
             d.rawMin.reset();
             d.rawMax.reset();
             d.curveTable.reset();
         },
         "-18 dB", "Threshold map lacks range \u2014 can't convert display value", "Threshold"},
        {"Compressor", "limiter", [](ParameterDef& d) { d.stateProbe.reset(); }, "on",
         "Limiter's editor control doesn't expose its on/off state \u2014 cannot toggle safely in editor "
         "view.",
         "Limiter"},
        {"Compressor", "autogain", nullptr, "-6 dB",
         "Auto Gain: unknown option '-6 dB'. Available: off (Off), zero (0 dB), minus12 (-12 dB)",
         "Auto Gain"},
    };
    for (const auto& c : cases) {
        WriteWorld w({c.plugin});
        // The mapped writer works on the controls of the Editor view, so the window is opened in
        // that view beforehand.
        auto window = w.open(0, "Editor");
        ASSERT_TRUE(window) << c.id;
        const PluginMap& map = w.maps.mapsByKey.at(text::lowercase(c.plugin));
        ParameterDef def;
        for (const auto& p : map.parameters)
            if (p.id == c.id) def = p;
        ASSERT_EQ(def.id, c.id);
        // An empty function stands for the entry as shipped. Calling it unchecked would throw.
        if (c.change) c.change(def);
        const std::string before = w.shown(0, c.keeps);
        auto r = MappedPluginWriter::write(w.logic, def, c.value, *window, map);
        EXPECT_FALSE(r.success) << c.id;
        // These refusals carry a message alone. The writer returns before it has an accessibility
        // failure to report.
        EXPECT_FALSE(r.error) << c.id;
        EXPECT_EQ(r.message, c.message) << c.id;
        EXPECT_EQ(w.shown(0, c.keeps), before) << c.id;
    }
}

// A press that went through is reported done when nothing can be read back afterwards: a lamp in
// colours the map does not know, or a radio whose choice has no readable control of its own.
TEST(PluginWrite, APressWhoseResultCannotBeReadBackIsReportedDone) {
    struct Case {
        const char* id;
        std::function<void(ParameterDef&)> change;
        const char* value;
        const char* message;
        const char* label;
        const char* shows;
    };
    // The lamp's two colours are replaced by others with a tolerance of 0, so that its pixels
    // match neither. The radio loses its target in the editor, which leaves the options to press
    // but nothing that tells the current choice.
    const std::vector<Case> cases{
        {"limiter",
         [](ParameterDef& d) {
             d.stateProbe->litRGB = {255, 0, 255};
             d.stateProbe->darkRGB = {0, 255, 255};
             d.stateProbe->tolerance = 0;
         },
         "on", "Limiter \u2192 on", "Limiter", "On"},
        {"circuit", [](ParameterDef& d) { d.editorAX.reset(); }, "fet", "Circuit Type \u2192 FET",
         "Circuit Type", "FET"},
    };
    for (const auto& c : cases) {
        WriteWorld w({"Compressor"});
        auto window = w.open(0, "Editor");
        ASSERT_TRUE(window) << c.id;
        const PluginMap& map = w.maps.mapsByKey.at("compressor");
        ParameterDef def = w.mapped("compressor", c.id);
        ASSERT_EQ(def.id, c.id);
        c.change(def);
        // The parameter must start in another state, or the press would have nothing to change and
        // the last check would hold without it.
        ASSERT_NE(w.shown(0, c.label), c.shows) << c.id;
        auto r = MappedPluginWriter::write(w.logic, def, c.value, *window, map);
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(w.shown(0, c.label), c.shows) << c.id;
    }
}

// A press that went through but whose control then reads another state is not reported done: the
// lamp reads off again, or another circuit's lamp is lit, as when something moved it right after.
TEST(PluginWrite, APressThatReadsBackAnotherStateFails) {
    // The counterpart of the test before: here the state can be read after the press, and it
    // contradicts the write.
    struct Case {
        const char* id;
        const char* pressed;  // the identifier of the control the write presses
        const char* label;
        const char* value;
        int rawAfter;  // what the plug-in holds right after the press
        const char* message;
    };
    const std::vector<Case> cases{
        {"limiter", "limiter", "Limiter", "on", 0, "Limiter: pressed but state reads off, wanted on"},
        {"circuit", "circuit.2", "Circuit Type", "fet", 1, "Circuit Type: pressed FET but it reads VCA"},
    };
    for (const auto& c : cases) {
        WriteWorld w({"Compressor"});
        auto window = w.open(0, "Editor");
        ASSERT_TRUE(window) << c.id;
        const PluginMap& map = w.maps.mapsByKey.at("compressor");
        ParameterDef def = w.mapped("compressor", c.id);
        ASSERT_EQ(def.id, c.id);
        const std::size_t index = w.parameterIndex("Compressor", c.label);
        bool pressed = false, moved = false;
        // The fault hook is used as an observer: it returns nothing, so each request goes on as
        // usual. It notes the press of the right control and, at the next request of any kind,
        // sets the raw value. The change thus falls after the press took effect and before the
        // writer reads the result.
        w.world.ax.addFault(
            [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
                if (attribute == "AXPress" && node.stringAttribute("AXIdentifier") == c.pressed) {
                    pressed = true;
                } else if (pressed && !moved) {
                    // Set before the value is changed, so the change is made once and further
                    // requests pass through.
                    moved = true;
                    w.plugins().parameters().setRaw(kVox, 0, "Compressor", index, c.rawAfter);
                }
                return std::nullopt;
            });
        auto r = MappedPluginWriter::write(w.logic, def, c.value, *window, map);
        // Shows that the scene took place. Without a request after the press the value would not
        // have been moved, and the failure below could have another cause.
        EXPECT_TRUE(moved) << c.id << ": the control was pressed and looked at again";
        EXPECT_FALSE(r.success) << r.message;
        EXPECT_EQ(r.message, c.message);
    }
}

// Band 2 Gain depends on Band 2 Used. The state of that switch is read once and kept, so it has to
// be dropped as soon as the switch itself is written.
TEST(PluginWrite, ADependencyThatIsNotMetRefusesTheWrite) {
    WriteWorld w({"Channel EQ"});
    auto refused = w.write(0, "Band 2 Gain", "3 dB");
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.message, "Band 2 Gain isn't available when Band 2 Used is Unused. Allowed: Used.");
    // The kept value is in lower case, unlike the "Unused" in the message.
    EXPECT_EQ(w.inspector.cachedDepValues["band2used"], "unused");
    auto used = w.write(0, "Band 2 Used", "Used");
    EXPECT_TRUE(used.success) << used.message;
    EXPECT_FALSE(w.inspector.cachedDepValues.count("band2used")) << "forgotten after its own write";
    // With the old "unused" still kept, this write would be refused although the band is now in
    // use.
    auto now = w.write(0, "Band 2 Gain", "3 dB");
    EXPECT_TRUE(now.success) << now.message;
    EXPECT_EQ(w.shown(0, "Band 2 Gain"), "3.0 dB");
}

// Counts accessibility requests to show that later writes go straight to known controls. A change
// that searches again would still set the right values and would be noticed only here.
TEST(PluginWrite, LaterWritesReuseTheOpenWindowAndItsControlsUntilTheWindowGoes) {
    WriteWorld w({"Compressor"});
    ASSERT_TRUE(w.write(0, "Threshold", "-18 dB").success);
    ASSERT_TRUE(w.write(0, "Ratio", "4:1").success);
    const int windowId = w.plugins().windows().front().id;

    // Fetched before the counters are zeroed, since finding them reads windows and children
    // itself.
    const auto slot = w.slot(0);
    const auto main = w.main();
    w.world.ax.resetCounters();
    auto again = w.inspector.writeParameter(slot, main, "Threshold", "-24 dB");
    EXPECT_TRUE(again.success) << again.message;
    EXPECT_EQ(again.message, "Threshold: -18.0 dB \u2192 -24.0 dB");
    EXPECT_EQ(w.shown(0, "Threshold"), "-24.0 dB");
    EXPECT_EQ(w.world.ax.readsOf("AXWindows"), 0u) << "the window was not looked for";
    EXPECT_EQ(w.world.ax.readsOf("AXChildren"), 0u) << "neither the control nor the transport was searched";
    EXPECT_EQ(w.plugins().windows().front().id, windowId);
    // Kept as the measure for Ratio below: the number of attributes read singly during one write
    // of a control that describes its own value.
    const auto thresholdSingleReads = w.world.ax.counters().attributeReads;

    // A control not written before in this window is not searched for either: the first write's
    // reading of the window found it.
    w.world.ax.resetCounters();
    auto attack = w.inspector.writeParameter(slot, main, "Attack", "30 ms");
    EXPECT_TRUE(attack.success) << attack.message;
    EXPECT_EQ(w.world.ax.readsOf("AXChildren"), 0u) << "Attack was not searched for";

    // Ratio's control describes its value without the map's unit, so its display is worked out from
    // its raw value: each reading still takes both in one request, as Threshold's does.
    w.world.ax.resetCounters();
    auto ratio = w.inspector.writeParameter(slot, main, "Ratio", "2.5:1");
    EXPECT_TRUE(ratio.success) << ratio.message;
    EXPECT_EQ(w.shown(0, "Ratio"), "2.5:1");
    EXPECT_EQ(w.world.ax.counters().attributeReads, thresholdSingleReads)
        << "no raw value read on its own beside its display";

    // The user closes the window: the next write opens it again and finds its controls anew.
    w.plugins().close(windowId);
    // The remembered elements belong to the closed window. A write that used them would fail, so
    // the new window must have another id and supply new controls, although the plug-in and the
    // slot are the same.
    auto reopened = w.write(0, "Ratio", "2.5:1");
    EXPECT_TRUE(reopened.success) << reopened.message;
    EXPECT_EQ(w.shown(0, "Ratio"), "2.5:1");
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    EXPECT_NE(w.plugins().windows().front().id, windowId);
    // Threshold was remembered from the old window too and has not been touched since. It must be
    // found anew even though Ratio's write was the one that opened the window.
    auto threshold = w.write(0, "Threshold", "-30 dB");
    EXPECT_TRUE(threshold.success) << threshold.message;
    EXPECT_EQ(w.shown(0, "Threshold"), "-30.0 dB");
}

// Learning a range drives a slider to its ends, which would be heard while Logic plays. So the
// transport has to be read for each write, and a batch must not reuse the answer from its start.
TEST(PluginWrite, EveryWriteReadsTheTransportItselfAlsoInABatch) {
    WriteWorld w({"Stereo Delay"});
    auto play = [&](bool playing) {
        w.world.logic.timeline().playing = playing;
        w.world.logic.refresh();
    };
    // Within a batch some things are kept between writes; the transport must not be one of them.
    w.inspector.beginWriteBatch();
    ASSERT_TRUE(w.write(0, "Mix", "30").success);
    EXPECT_TRUE(LearnedRanges::probingAllowed()) << "Logic stands still";
    ASSERT_TRUE(LearnedRanges::range("Stereo Delay", "Mix")) << "a slider is learned while Logic stands";

    // The song starts between two writes of the batch: the next slider is not probed to its ends.
    play(true);
    // The write's own success is not asserted, since the point is that no range was learned for
    // Feedback while Logic played.
    auto playing = w.write(0, "Feedback", "50");
    EXPECT_FALSE(LearnedRanges::probingAllowed()) << "Logic plays";
    EXPECT_FALSE(LearnedRanges::range("Stereo Delay", "Feedback")) << playing.message;
    play(false);
    // Mix already has its range from the first write. The write is here to have the transport read
    // again and the flag go back to allowed.
    ASSERT_TRUE(w.write(0, "Mix", "40").success);
    EXPECT_TRUE(LearnedRanges::probingAllowed()) << "stopped again";
    w.inspector.endWriteBatch();
    EXPECT_FALSE(w.inspector.inWriteBatch);

    // A control bar whose Play element is out of a quick look's reach: the whole transport is read
    // rather than Logic taken for stopped.
    w.world.logic.timeline().transportNesting = 5;
    play(true);
    // The quick look gives no answer, which is not the same as stopped. The writes below must
    // therefore get the state from a fuller reading.
    EXPECT_FALSE(w.logic.transportPlayingState(w.main())) << "no Play element answers";
    w.write(0, "Feedback", "60");
    EXPECT_FALSE(LearnedRanges::probingAllowed());
    EXPECT_FALSE(LearnedRanges::range("Stereo Delay", "Feedback"));
    play(false);
    ASSERT_TRUE(w.write(0, "Mix", "50").success);
    EXPECT_TRUE(LearnedRanges::probingAllowed());
}

// Two instances of one plug-in on the track, the other slot's window opened in front of this one's:
// every write and read stays in the slot's own window.
TEST(PluginWrite, AnotherWindowOfTheSamePlugInInFrontIsNeverTakenForTheSlots) {
    {
        // Both slots hold the same plug-in, so the name in a window's header cannot tell which
        // slot it belongs to. The write, the read and the second opening leave two such windows,
        // with slot 1's in front.
        WriteWorld w({"Noise Gate", "Noise Gate"});
        ASSERT_TRUE(w.write(1, "Threshold", "-40 dB").success);
        ASSERT_TRUE(w.inspector.readPlugin(w.slot(0), w.main(), "Vox")) << "leaves slot 0 in Controls";
        ASSERT_EQ(w.plugins().windows().size(), 1u);
        ASSERT_TRUE(w.open(1)) << "the user opens slot 1 again";
        ASSERT_EQ(w.plugins().windows().size(), 2u);
        ASSERT_EQ(w.logic.pluginNameOfWindow(*w.logic.findPluginWindow(w.app(), w.main())), "Noise Gate");

        auto r = w.write(0, "Threshold", "-30 dB");
        EXPECT_TRUE(r.success) << r.message;
        // The old value must be slot 0's own -50.0 dB. Had the writer looked into the front
        // window, it would read slot 1's -40.0 dB there.
        EXPECT_EQ(r.message, "Threshold: -50.0 dB \u2192 -30.0 dB");
        EXPECT_EQ(w.shown(0, "Threshold"), "-30.0 dB");
        EXPECT_EQ(w.shown(1, "Threshold"), "-40.0 dB") << "the other instance is untouched";
    }
    {
        // The same arrangement with a parameter chosen by word, followed by a read of the whole
        // plug-in, so that the reading route is checked for mixing up the windows as well.
        WriteWorld w({"Stereo Delay", "Stereo Delay"});
        auto other = w.write(1, "Note", "1/16");
        ASSERT_TRUE(other.success) << other.message;
        ASSERT_TRUE(w.inspector.readPlugin(w.slot(0), w.main(), "Vox"));
        ASSERT_TRUE(w.open(1));
        ASSERT_EQ(w.plugins().windows().size(), 2u);

        auto r = w.write(0, "Note", "1/32");
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_EQ(w.shown(0, "Note"), "1/32");
        EXPECT_EQ(w.shown(1, "Note"), "1/16");
        auto read = w.inspector.readPlugin(w.slot(0), w.main(), "Vox");
        ASSERT_TRUE(read);
        std::map<std::string, std::string> displays;
        for (const auto& e : read->parameters) displays[e.def.label] = e.currentDisplay.value_or("(none)");
        EXPECT_EQ(displays["Note"], "1/32") << "slot 0's own values";
    }
}

// A plug-in whose knob stands for another parameter on another page: a control found by an earlier
// write is not used once it no longer answers to the map's target.
TEST(PluginWrite, ARememberedControlThatAPageChangeRenamedIsNotWritten) {
    // How the map aims at the control: by its identifier, as shipped, or by role and title. Each
    // kind has its own way of noticing that the control has become something else.
    struct Case {
        const char* target;
        std::function<void(ParameterDef&)> aim;
    };
    const std::vector<Case> cases{
        {"identifier", [](ParameterDef&) {}},
        {"description",
         [](ParameterDef& d) {
             d.editorAX = AXTarget{};
             d.editorAX->role = "AXSlider";
             d.editorAX->title = "Make Up";
         }},
    };
    for (const auto& c : cases) {
        WriteWorld w({"Compressor"});
        // While Limiter is on, the knob for Make Up stands for Mix.
        w.tweak("Compressor", "Make Up", [](sim::SimParameterSpec& p) {
            p.pagedBy = "Limiter";
            p.pageTwin = "Mix";
        });
        // The entry is changed in the store and before the first write, because the inspector
        // reads the map from there and remembers the control it found by it.
        for (auto& d : w.maps.mapsByKey.at("compressor").parameters)
            if (d.id == "makeup") c.aim(d);
        ASSERT_TRUE(w.write(0, "Make Up", "6 dB").success) << c.target;
        ASSERT_TRUE(w.write(0, "Limiter", "on").success) << c.target << ": the knob now shows Mix";
        const std::string mix = w.shown(0, "Mix");
        bool mixMoved = false;
        // Watches Mix at every change during the write. Comparing only the end value would miss a
        // write that moved Mix and then put it back.
        w.plugins().parameters().setOnChange(
            [&](int, std::size_t, const std::string&) { mixMoved = mixMoved || w.shown(0, "Mix") != mix; });

        auto r = w.write(0, "Make Up", "3 dB");
        // The callback refers to local variables of this loop pass, so it is taken off before they
        // go out of scope.
        w.plugins().parameters().setOnChange(nullptr);
        EXPECT_TRUE(r.success) << c.target << ": " << r.message;
        EXPECT_EQ(w.shown(0, "Make Up"), "3.0 dB") << c.target;
        EXPECT_FALSE(mixMoved) << c.target << ": the knob that now stands for Mix was written";
        EXPECT_EQ(w.shown(0, "Mix"), mix) << c.target;
    }
}

// The window kept open since an earlier write was moved partly off screen: it is brought back
// before its pixels are read, so a lamp is not read off the display.
TEST(PluginWrite, AKeptWindowMovedOffScreenIsBroughtBackBeforeItsLampIsRead) {
    WriteWorld w({"Compressor"});
    // One screen, 1920 by 1080, with its left edge at 0. A window at -500 therefore lies partly
    // outside every screen.
    w.world.desktop.setScreens({ScreenInfo{makeRect(0, 0, 1920, 1080), makeRect(0, 0, 1920, 1055), true}});
    ASSERT_TRUE(w.write(0, "Limiter", "on").success);
    const std::string on = w.shown(0, "Limiter");
    auto window = w.logic.findPluginWindow(w.app(), w.main());
    ASSERT_TRUE(window);
    ASSERT_EQ(w.world.ax.setAttributeValue(*window, "AXPosition", AXValue(Point{-500, 300})),
              AXError::Success);
    // Lets the move take effect before the frame is read.
    w.world.clock.sleepSeconds(0.1);
    ASSERT_LT(w.logic.frameForElement(*window).minX(), 0) << "the user moved it partly off screen";

    auto again = w.write(0, "Limiter", "on");
    EXPECT_TRUE(again.success) << again.message;
    // "Already on" means the lamp was read correctly. A wrong reading would have led to a press,
    // and a press on a switch that is on turns it off.
    EXPECT_EQ(again.message, "Limiter already on");
    EXPECT_EQ(w.shown(0, "Limiter"), on) << "not pressed off";
    EXPECT_GE(w.logic.frameForElement(*window).minX(), 0) << "back on screen";
}

TEST(PluginWrite, AControlMovedAfterTheWriteReadItIsWrittenFromWhereItIsNow) {
    // Threshold reads -20 dB when the write looks at it; right after that look it is moved to -30 dB
    // (automation, a hand on a controller). Whatever looks at it next finds it there.
    WriteWorld w({"Compressor"});
    // Opens the window beforehand, so that the requests watched below are those of a write in a
    // known window.
    ASSERT_TRUE(w.write(0, "Ratio", "4:1").success) << "the window is open";
    const std::size_t threshold = w.parameterIndex("Compressor", "Threshold");
    bool looked = false, moved = false;
    std::string previous;
    auto move = [&] {
        moved = true;
        w.plugins().parameters().setRaw(kVox, 0, "Compressor", threshold, 300);
    };
    // Recognises the writer's look by its pattern: AXValue and then AXValueDescription on the
    // Threshold control. The next request to that control moves it to raw 300 before it is
    // answered. Requests to other controls are passed over and do not disturb the pattern.
    w.world.ax.addFault(
        [&](const sim::SimNode& node, const std::string& attribute) -> std::optional<AXError> {
            if (moved || node.stringAttribute("AXIdentifier") != "threshold") return std::nullopt;
            if (looked) {
                move();
            } else if (attribute == "AXValueDescription" && previous == "AXValue") {
                looked = true;  // the raw value and its description, read together
            }
            previous = attribute;
            return std::nullopt;
        });
    auto r = w.write(0, "Threshold", "-20 dB");
    // If the writer never looked a second time, the move is made now. A writer that trusts its
    // first look and reports "already there" then leaves the control at -30 dB, and the checks
    // below fail.
    if (!moved) move();
    EXPECT_TRUE(looked) << "the write read the control";
    EXPECT_TRUE(r.success) << r.message;
    // Within the write's tolerance of -20 dB (2 %), and reported as what the control shows.
    const std::string now = w.shown(0, "Threshold");
    EXPECT_NEAR(DisplayValue::parse(now)->number, -20.0, 0.4) << now;
    // The old value in the message is the one from the first look, and the new one must be what
    // the control shows at the end, not simply the text asked for.
    EXPECT_EQ(r.message, "Threshold: -20.0 dB \u2192 " + now);
}

// reverted() takes the writes a caller believes were made and returns those whose control now
// reads otherwise. Limiter was not written here, which looks the same as a write Logic put back;
// Threshold still agrees and is left out.
TEST(PluginWrite, WordValuesThatLogicPutBackAreFound) {
    WriteWorld w({"Compressor"});
    const std::vector<std::pair<std::string, std::string>> writes{{"Limiter", "On"}, {"Threshold", "-18 dB"}};
    ASSERT_TRUE(w.write(0, "Threshold", "-18 dB").success) << "the window is open";
    auto back = w.inspector.reverted(writes, w.slot(0), w.main());
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].name, "Limiter");
    EXPECT_EQ(back[0].nowReads, "off");
    auto on = w.write(0, "Limiter", "On");
    EXPECT_TRUE(on.success) << on.message;
    EXPECT_TRUE(w.inspector.reverted(writes, w.slot(0), w.main()).empty());
    // Different words for one state count as equal, so "Active" for "on" is not reported as put
    // back. "Bypass" does not count as on.
    EXPECT_TRUE(ControlsViewFallback::sameSwitchState("Active", "on"));
    EXPECT_TRUE(ControlsViewFallback::sameSwitchState("OFF", "0"));
    EXPECT_FALSE(ControlsViewFallback::sameSwitchState("On", "Bypass"));
}

// Logic draws the plug-in window anew on every Editor/Controls switch: the reads and writes that
// switch views work on in the new window, and never open the slot's window a second time.
TEST(PluginWrite, AWindowDrawnAnewByAViewSwitchIsWorkedInAfterTheSwitch) {
    // With this setting a view switch replaces the window, so an element held from before the
    // switch no longer leads anywhere useful.
    auto anew = [](WriteWorld& w) { w.plugins().config().newWindowOnViewSwitch = true; };
    {
        WriteWorld w({"Noise Gate"});
        anew(w);
        // Mode gets its value only from the Controls view, so this read has to switch views and go
        // on in the replacement window.
        auto read = w.inspector.readPlugin(w.slot(0), w.main(), "Vox");
        ASSERT_TRUE(read) << w.inspector.lastReadFailure().value_or("");
        std::map<std::string, std::string> displays;
        for (const auto& e : read->parameters) displays[e.def.label] = e.currentDisplay.value_or("(none)");
        EXPECT_EQ(displays["Mode"], "Gate") << "filled from the Controls view of the new window";
        ASSERT_EQ(w.plugins().windows().size(), 1u);
        EXPECT_EQ(w.plugins().windows().front().view, "Controls");

        // The write switches back to the Editor, the other direction, and again has to carry on in
        // the new window.
        auto write = w.write(0, "Threshold", "-40 dB");
        EXPECT_TRUE(write.success) << write.message;
        EXPECT_EQ(w.shown(0, "Threshold"), "-40.0 dB");
        EXPECT_EQ(w.plugins().windows().front().view, "Editor");
    }
    {
        WriteWorld w({"Stereo Delay"});
        anew(w);
        auto r = w.write(0, "Note", "1/16");
        EXPECT_TRUE(r.success) << r.message;
        EXPECT_EQ(w.shown(0, "Note"), "1/16");
    }
    {
        WriteWorld w({"Channel EQ"});
        anew(w);
        // Checking the dependency can itself switch views, so the refusal, the write of the switch
        // and the write that depends on it each have to follow the window.
        auto refused = w.write(0, "Band 2 Gain", "3 dB");
        EXPECT_EQ(refused.message, "Band 2 Gain isn't available when Band 2 Used is Unused. Allowed: Used.");
        ASSERT_TRUE(w.write(0, "Band 2 Used", "Used").success);
        auto gain = w.write(0, "Band 2 Gain", "3 dB");
        EXPECT_TRUE(gain.success) << gain.message;
        EXPECT_EQ(w.shown(0, "Band 2 Gain"), "3.0 dB");
    }
    {
        WriteWorld w({"Compressor"});
        anew(w);
        // Looks for a value that was put back, where the comparison must also work on the window
        // as it is after a switch.
        const std::vector<std::pair<std::string, std::string>> writes{{"Limiter", "On"}};
        ASSERT_TRUE(w.write(0, "Threshold", "-18 dB").success);
        auto back = w.inspector.reverted(writes, w.slot(0), w.main());
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].nowReads, "off");
        ASSERT_TRUE(w.write(0, "Limiter", "On").success);
        EXPECT_TRUE(w.inspector.reverted(writes, w.slot(0), w.main()).empty());
    }
}

// One linked window shows whichever plug-in was opened last: after the user opened another plug-in
// in it, it is not written as the slot's.
TEST(PluginWrite, ALinkedWindowThatNowShowsAnotherPlugInIsNotWrittenAsTheSlots) {
    WriteWorld w({"Compressor", "Noise Gate"});
    w.plugins().config().linked = true;
    ASSERT_TRUE(w.write(0, "Threshold", "-18 dB").success);
    ASSERT_TRUE(w.open(1)) << "the user opens the gate in the one window";
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    ASSERT_EQ(w.plugins().windows().front().plugin, "Noise Gate");
    // Both plug-ins have a parameter named Threshold. A write into the wrong one would therefore
    // find a matching control and succeed, which is why the gate's value is noted.
    const std::string gate = w.shown(1, "Threshold");

    auto r = w.write(0, "Threshold", "-30 dB");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(w.shown(0, "Threshold"), "-30.0 dB");
    EXPECT_EQ(w.shown(1, "Threshold"), gate) << "the gate is untouched";
}

// Logic's one linked window now shows Kick's Compressor, opened there by the user: retitled, it
// is no longer Vox's, and a write to Vox's Compressor opens Vox's own.
TEST(PluginWrite, ALinkedWindowRetargetedToAnotherTracksPlugInIsNotWrittenAsTheAskedTracks) {
    WriteWorld w({"Compressor"});
    w.world.logic.project().track(1)->plugins = {"Compressor"};
    w.world.logic.refresh();
    w.plugins().config().linked = true;
    auto vox = w.slot(0);
    // Both tracks carry a Compressor in their first slot, so neither the plug-in's name nor the
    // slot number can tell the windows apart. The track's name can, and the slot is given it here.
    vox.track = "Vox";
    ASSERT_TRUE(w.inspector.writeParameter(vox, w.main(), "Threshold", "-18 dB").success);
    // Opens track 1, slot 0, which takes over the one linked window.
    w.plugins().open(1, 0);
    w.world.clock.sleepSeconds(0.5);
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    ASSERT_EQ(w.plugins().windows().front().trackId, 1);
    const std::size_t threshold = w.parameterIndex("Compressor", "Threshold");
    // Kick's value is read by its track number, because shown() looks only at Vox.
    const int kickBefore = w.plugins().parameters().raw(1, 0, "Compressor", threshold);

    auto r = w.inspector.writeParameter(vox, w.main(), "Threshold", "-30 dB");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Threshold: -18.0 dB \u2192 -30.0 dB");
    EXPECT_EQ(w.shown(0, "Threshold"), "-30.0 dB");
    EXPECT_EQ(w.plugins().parameters().raw(1, 0, "Compressor", threshold), kickBefore)
        << "Kick's is untouched";
}

// A window whose header names the plug-in otherwise than its slot does (a maker's own product name)
// is still the slot's own: later writes keep working in it instead of opening it anew each time.
TEST(PluginWrite, TheSlotsOwnWindowIsKeptWhenItsHeaderNamesThePlugInOtherwise) {
    // The opposite risk to the tests before: a check of the window's name that is too strict would
    // reject the slot's own window. The unchanged id at the end shows that it was kept.
    WriteWorld w({"Compressor"});
    w.plugins().config().headerNames["Compressor"] = "Vintage Bus Comp";
    auto slot = w.slot(0);
    slot.track = "Vox";
    ASSERT_TRUE(w.inspector.writeParameter(slot, w.main(), "Threshold", "-18 dB").success);
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    const int windowId = w.plugins().windows().front().id;

    auto r = w.inspector.writeParameter(slot, w.main(), "Ratio", "4:1");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(w.shown(0, "Ratio"), "4.0:1");
    ASSERT_EQ(w.plugins().windows().size(), 1u);
    EXPECT_EQ(w.plugins().windows().front().id, windowId) << "the window was not opened anew";
}

// SpaceVerb's Decay reads as a bare 0 to 1 position through accessibility, while its window shows
// seconds. The writer moves the knob, watches which number on the face follows, and aims by that
// number.
TEST(PluginWrite, AimsByThePlugInsOwnReadoutAndLearnsWhereItIs) {
    WriteWorld w({"SpaceVerb"});
    auto r = w.write(0, "Decay", "2.4 s");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.message, "Set Decay to 2.40 s on the plugin's own display (was 2.00 s).");
    EXPECT_EQ(w.shown(0, "Decay"), "2.40 s");
    // The place of the readout is kept under the plug-in's name and the parameter's name in lower
    // case, joined by a bar.
    EXPECT_EQ(EditorFace::learned().count("SpaceVerb|decay"), 1u);

    const int readsBefore = w.face.reads;
    // 40 s lies beyond the knob's end. The write still succeeds at the nearest value, but the
    // message has to name both the value asked for and the one reached.
    auto far = w.write(0, "Decay", "40 s");
    EXPECT_TRUE(far.success) << far.message;
    EXPECT_EQ(far.message,
              "Set Decay to 20.00 s on the plugin's own display (was 2.40 s). Asked for 40 s; 20.00 s is the "
              "nearest "
              "this knob offers.");
    EXPECT_EQ(w.shown(0, "Decay"), "20.00 s");
    EXPECT_LT(w.face.reads - readsBefore, 8) << "the learned samples let it skip the probe";

    // The face shows seconds, so decibels cannot be aimed at. The knob stands at its top end after
    // the write above, hence 1.00 in the message, and it must stay there.
    auto unit = w.write(0, "Decay", "-3 dB");
    EXPECT_FALSE(unit.success);
    EXPECT_EQ(
        unit.message,
        "Decay was NOT changed: the plugin shows this control as 20.00 s, which is not the unit of -3 dB. It "
        "reads as a 0 to 1 position (now 1.00); pass a position between 0 and 1 to move it, and tell the "
        "user "
        "the value is approximate.");
    EXPECT_EQ(w.shown(0, "Decay"), "20.00 s");
}

TEST(PluginWrite, AimingLearnsAControlHoweverManyOthersWereLearnedBefore) {
    WriteWorld w({"SpaceVerb"});
    // Fills the learned positions with 1500 entries of another plug-in. The total of 1501 below
    // shows that the new one was added and none was dropped to make room.
    for (int i = 0; i < 1500; ++i)
        EditorFace::learned()["Other|" + std::to_string(i)] = {0.5, 0.5, "ms", {{10, 100}, {20, 200}}};
    auto r = w.write(0, "Decay", "2.4 s");
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_EQ(EditorFace::learned().count("SpaceVerb|decay"), 1u);
    EXPECT_EQ(EditorFace::learned().size(), 1501u);
    EditorFace::learned().clear();
}

// Aiming starts with a trial move to see which number follows, so a failure after that point has
// to undo the move.
TEST(PluginWrite, AimingThatFailsAfterItsProbePutsTheKnobBack) {
    // A window whose numbers never change, and a knob that takes no move: both fail, and the knob
    // stands where it started.
    struct FrozenFace final : EditorFaceSource {
        std::vector<RecognisedParameter> recognise(const WindowImage&) override { return {}; }
        std::vector<EditorFace::Text> texts(const WindowImage&) override {
            // The label sits above its value, as on a real face, so the readout is found. Its text
            // stays at "2.00 s" whatever the knob does.
            return {{"Decay", makeRect(0.1, 0.1, 0.2, 0.05)}, {"2.00 s", makeRect(0.1, 0.2, 0.2, 0.05)}};
        }
    };
    const std::string ending =
        " It reads as a 0 to 1 position (now 0.50); pass a position between 0 and 1 to move it, and tell the "
        "user the value is approximate.";
    {
        WriteWorld w({"SpaceVerb"});
        FrozenFace frozen;
        // A second inspector on the same world, given the frozen face in place of the world's own
        // reader.
        PluginInspector inspector{w.logic, w.maps, &frozen};
        auto r = inspector.writeParameter(w.slot(0), w.main(), "Decay", "2.4 s");
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message,
                  "Decay was NOT changed: moving it changed no number on the plugin's window, so there is "
                  "nothing to aim by." +
                      ending);
        EXPECT_EQ(r.beforeDisplay, std::optional<std::string>("0.50"));
        // The probe was written back: the knob's position is 0.50 again, within a hundredth.
        const auto decay = w.parameterIndex("SpaceVerb", "Decay");
        // Compared as a share of the travel and not by the displayed seconds, since the position
        // is what the writer can see and restore.
        const double position =
            static_cast<double>(w.plugins().parameters().raw(kVox, 0, "SpaceVerb", decay)) /
            w.plugins().parameters().type("SpaceVerb").parameters[decay].rawMax;
        EXPECT_TRUE(difference::atMost(position, 0.50, 0.01)) << position << ", " << w.shown(0, "Decay");
    }
    {
        WriteWorld w({"SpaceVerb"});
        // Here the face is the normal one but the knob does not move, so the trial move itself
        // fails and the message gives that as the reason.
        w.tweak("SpaceVerb", "Decay", [](auto& p) { p.writes = sim::SliderWrites::Ignore; });
        auto r = w.write(0, "Decay", "2.4 s");
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "Decay was NOT changed: the control did not accept a move." + ending);
        EXPECT_EQ(w.shown(0, "Decay"), "2.00 s");
    }
}

// A number between 0 and 1 without a unit is written as a position, and the message then has to
// tell what real value it came to.
TEST(PluginWrite, ABareKnobPositionSaysWhatItCameToOnTheFace) {
    WriteWorld w({"SpaceVerb"});
    auto r = w.write(0, "Mix", "0.5");
    EXPECT_TRUE(r.success) << r.message;
    const std::string face = w.shown(0, "Mix");  // 0.5 of the travel, within a hundredth of it
    EXPECT_TRUE(showsWithin(face, 50, 1)) << face;
    EXPECT_NE(r.message.find(" On the plugin's own window this control now shows " + face +
                             " (was 25%). The number written was a knob position (0 to 1), not a real value"),
              std::string::npos)
        << r.message;
    EXPECT_EQ(w.plugins().windows().front().view, "Editor");
}

// Checks writes by their effect on audio: the compressor's settings are applied to a steady tone
// and the level is measured before and after.
TEST(PluginWrite, TheCompanionPlugInHearsWhatAWriteChanged) {
    WriteWorld w({"Compressor"});
    sim::SimMix mix;
    sim::SimMixTrack vox;
    vox.name = "Vox";
    vox.source = sim::SimMixSource::sine(1000, 0);
    const int index = mix.add(vox);
    sim::SimPluginSound sound(w.plugins().parameters(), w.world.logic.project(), mix);
    // Ties the plug-ins of track 2 to the tone's place in the mix, so that changed parameters
    // change its signal.
    sound.bind(kVox, index);
    // Mean square in decibels: a sine at full scale has a mean square of 0.5, which is -3.01 dB.
    // The samples are widened to double before squaring, to keep the long sum accurate.
    auto rmsDb = [&] {
        auto x = mix.trackSignal(index, 1.0, 8000);
        double sum = 0;
        for (float v : x) sum += static_cast<double>(v) * v;
        return 10 * std::log10(sum / static_cast<double>(x.size()));
    };
    const double before = rmsDb();  // -3 dB RMS against a -20 dB threshold at 2:1, 3 dB make-up
    ASSERT_TRUE(w.write(0, "Threshold", "-40 dB").success);
    ASSERT_TRUE(w.write(0, "Ratio", "8:1").success);
    const double after = rmsDb();
    // By the usual compressor sum, -3 dB is 17 dB over -20 and leaves at about -11.5 dB with 2:1;
    // it is 37 dB over -40 and leaves at about -35.4 dB with 8:1. Make-up is the same for both, so
    // a drop of 10 dB is a loose bound.
    EXPECT_LT(after, before - 10) << before << " → " << after;
    ASSERT_TRUE(w.write(0, "Make Up", "12 dB").success);
    // Make-up goes from 3 to 12 dB, and that gain is added after the compression, so the level
    // must rise by the difference of 9 dB.
    EXPECT_NEAR(rmsDb(), after + 9, 0.5);
}

}  // namespace
}  // namespace velmora
