/*
 * Checks how plug-in parameters are read from a Controls view, or from the plain controls of a
 * plug-in's own editor, in a simulated Logic. The reading tests build a PluginWorld, open a window
 * and hand it to ControlsViewFallback::read with the simulated accessibility tree and clock, then
 * check the entries that come back. The others call the naming, row and check box helpers
 * directly. LearnedRanges::currentPlugin is shared state that outlives a test, so the test that
 * sets it also resets it.
 */
#include <gtest/gtest.h>

#include "base/Text.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/PluginTesting.hpp"

namespace velmora {
namespace {

using ControlsViewFallback::foldingUnusedGroups;

// Numbering starts at 1 and each initial value equals its number, so a row that is skipped,
// repeated or out of order shows up as a wrong label and a wrong value. Raw and shown ranges both
// end at 100, which keeps the two numbers equal.
sim::SimPluginType manySliders(const std::string& name, int count) {
    sim::SimPluginType t;
    t.name = name;
    for (int i = 1; i <= count; ++i) {
        sim::SimParameterSpec s;
        s.name = "Control " + std::to_string(i);
        s.id = "c" + std::to_string(i);
        s.rawMax = 100;
        s.high = 100;
        s.unit = "%";
        s.initial = i;
        t.parameters.push_back(s);
    }
    return t;
}

TEST(ControlsView, PagesThroughATallTableAndLeavesItAtTheTop) {
    testing::PluginWorld w({"Bank"});
    w.plugins().parameters().add(manySliders("Bank", 30));
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    // Reset after the window is open, so the count taken below holds only the writes that the read
    // itself makes.
    w.world.ax.resetCounters();
    auto rows = ControlsViewFallback::read(w.world.ax, w.world.clock, *window);
    const auto writes = w.world.ax.counters().attributeWrites;
    ASSERT_EQ(rows.size(), 30u);
    // Neighbouring pages overlap: the first shows rows 0 to 14 and the second starts at 14. Row 14
    // must still be listed once, or every later index would be off by one.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].def.label, "Control " + std::to_string(i + 1));
        EXPECT_EQ(rows[i].currentRaw, std::to_string(i + 1));
        EXPECT_EQ(rows[i].currentDisplay, std::to_string(i + 1) + "%");
        EXPECT_EQ(rows[i].source, ParameterSource::runtime);
    }
    // The id is made from the shown label, "Control 4", and not from the simulated parameter's own
    // id, "c4".
    EXPECT_EQ(rows[3].def.id, "control_4");
    // 368 points show 15 rows of 24: pages of 14 rows (0, 14, 28), then back to the top.
    EXPECT_EQ(writes, 4u);
    EXPECT_EQ(w.plugins().windows().front().scroll, 0.0);
}

TEST(ControlsView, ReadsPopUpsAndFoldsUnusedBands) {
    testing::PluginWorld w({"Channel EQ", "Noise Gate"});
    auto window = w.open(0, "Controls");
    ASSERT_TRUE(window);
    auto rows = ControlsViewFallback::read(w.world.ax, w.world.clock, *window);
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[3].def.label, "Band 1 Used");
    EXPECT_EQ(rows[3].def.type, ParameterType::selector);
    EXPECT_EQ(rows[3].currentDisplay, std::optional<std::string>("Used"));
    auto folded = foldingUnusedGroups(rows);
    // Band 2 has four controls (Used, Frequency, Gain, Q), so folding it leaves 15 - 4 = 11
    // entries.
    EXPECT_EQ(folded.entries.size(), 11u);
    for (const auto& e : folded.entries) EXPECT_FALSE(text::startsWith(e.def.label, "Band 2")) << e.def.label;
    EXPECT_EQ(folded.note,
              std::optional<std::string>(
                  "Left out as unused: Band 2. Each has these controls: Used, Frequency, Gain, Q. To "
                  "bring one into use, set its 'Used' control to 'Used' first (for example 'Band 2 "
                  "Used'), then set the rest."));

    // Band 1 takes rows 3 to 6, so parameter 7 is Band 2's Used control. The value is set behind
    // the window, hence the refresh before the table is read again.
    w.plugins().parameters().setRaw(2, 0, "Channel EQ", 7, 1);  // Band 2 in use
    w.world.logic.refresh();
    EXPECT_FALSE(foldingUnusedGroups(ControlsViewFallback::read(w.world.ax, w.world.clock, *window)).note);
}

TEST(ControlsView, ReadsWordValuesAndSwitches) {
    testing::PluginWorld w({"Noise Gate"});
    auto gate = w.open(0, "Controls");
    ASSERT_TRUE(gate);
    auto gateRows = ControlsViewFallback::read(w.world.ax, w.world.clock, *gate);
    ASSERT_EQ(gateRows.size(), 7u);
    EXPECT_EQ(gateRows[5].def.label, "Mode");
    EXPECT_EQ(gateRows[5].currentDisplay, std::optional<std::string>("Gate"))
        << "a slider whose values are words";
    EXPECT_EQ(gateRows[6].def.type, ParameterType::toggle);
    EXPECT_EQ(gateRows[6].currentRaw, std::optional<std::string>("0"));
    EXPECT_EQ(gateRows[6].currentDisplay, std::optional<std::string>("off"));
}

TEST(ControlsView, RepeatedLabelsGetDistinctNames) {
    std::vector<ParameterEntry> rows(3);
    const char* labels[] = {"Attack", "attack", "Attack"};
    for (int i = 0; i < 3; ++i) rows[i].def.label = labels[i];
    // Labels are compared without regard to case, so "attack" counts as the second "Attack" but
    // keeps its own spelling. The first one stays unnumbered, and a numbered label gets an id to
    // match: "attack [2]" gives "attack_2".
    auto named = ControlsViewFallback::disambiguateDuplicateLabels(rows);
    EXPECT_EQ(named[0].def.label, "Attack");
    EXPECT_EQ(named[1].def.label, "attack [2]");
    EXPECT_EQ(named[1].def.id, "attack_2");
    EXPECT_EQ(named[2].def.label, "Attack [3]");

    std::vector<ControlsViewFallback::ControlCandidate> candidates(5);
    for (auto& c : candidates) c.label = "Response";
    LearnedRanges::currentPlugin() = "Multipressor";
    // For this plug-in repeated labels are taken as bands from 4 down to 1: index 0 becomes Band 4
    // and index 3 Band 1. The fifth has no band left and keeps its plain label.
    auto bands = ControlsViewFallback::nameRepeatedLabels(candidates);
    // Reset before the last check, which needs no plug-in under way, and so that later tests do
    // not inherit the name.
    LearnedRanges::currentPlugin().reset();
    EXPECT_EQ(bands[0].label, "Band 4 Response");
    EXPECT_EQ(bands[3].label, "Band 1 Response");
    EXPECT_EQ(bands[4].label, "Response");
    EXPECT_EQ(ControlsViewFallback::nameRepeatedLabels(candidates)[0].label, "Response")
        << "no plug-in under way";
}

TEST(ControlsView, NamesFromHelpTextsAndLabelIds) {
    struct Case {
        const char* help;
        const char* label;
    };
    // Words for the kind of control (knob, slider, button) are dropped, even after a no-break
    // space. A bracket holding a short unit such as (dB) stays, while a longer one such as (of the
    // low band) goes.
    const Case cases[] = {{"Threshold knob and field. Sets the level.", "Threshold"},
                          {"Gain (dB) slider", "Gain (dB)"},
                          {"Frequency (of the low band)", "Frequency"},
                          {"Ceiling (decibelsfull)", "Ceiling"},
                          {"Mix\u00A0button", "Mix"}};
    for (const auto& c : cases)
        EXPECT_EQ(ControlsViewFallback::parameterLabelFromHelp(c.help), c.label) << c.help;
    struct Id {
        const char* label;
        const char* id;
    };
    const Id ids[] = {{"Band 4 Gain (dB)", "band_4_gain_db"},
                      {"--", "--"},
                      {"Attack \u2013 Release", "attack_release"},
                      {"Phase 90\u00B0", "phase_90"},
                      {"Pre\u00B7Delay", "pre_delay"},
                      {"H\u00F6he \u00DCberblendung", "h\u00F6he_\u00FCberblendung"},
                      {"\u2013", "\u2013"}};
    for (const auto& c : ids) EXPECT_EQ(ControlsViewFallback::parameterId(c.label), c.id) << c.label;
}

// Bare accessibility rows and a check box, outside any plug-in window: a row's label loses one
// trailing colon after trimming and keeps what is left as it is; a check box press that Logic
// answers counts as done without reading the box back (the plug-in inspector checks afterwards
// whether the value stayed).
TEST(ControlsView, RowLabelsLoseOneColonAndAPressedCheckBoxCounts) {
    testing::PluginWorld w({});
    constexpr Pid kPid = 4242;
    w.world.ax.registerApplication(kPid, nullptr, "Rows");
    struct Case {
        const char* text;
        const char* label;
    };
    // " Gain : " shows the order of steps: trimming gives "Gain :", dropping the colon gives "Gain
    // ", and the blank now at the end is not trimmed again.
    const Case cases[] = {{"Gain:", "Gain"}, {"Gain::", "Gain:"}, {" Gain : ", "Gain "}, {"\tMix\n", "Mix"}};
    std::vector<sim::NodeSpec> nodes;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string n = std::to_string(i);
        sim::NodeSpec cell("cell" + n, "AXCell");
        // An empty text comes before the label in each cell, so the label search has to pass over
        // it.
        cell.add(sim::NodeSpec("empty" + n, "AXStaticText").set("AXValue", ""));
        cell.add(sim::NodeSpec("label" + n, "AXStaticText").set("AXValue", cases[i].text));
        cell.add(sim::NodeSpec("slider" + n, "AXSlider").set("AXValue", 5));
        sim::NodeSpec row("row" + n, "AXRow");
        row.add(std::move(cell));
        nodes.push_back(std::move(row));
    }
    sim::NodeSpec box("box", "AXCheckBox");
    box.set("AXValue", 0);
    box.actions = {"AXPress"};  // Logic takes the press; the box here never changes
    nodes.push_back(std::move(box));
    w.world.ax.sync(kPid, nodes);
    // Finds elements by node key, so it can be used only after sync has put the nodes in place.
    auto element = [&](const std::string& key) {
        return w.world.ax.elementFor(w.world.ax.nodeByKey(kPid, key));
    };

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto c = ControlsViewFallback::candidate(w.world.ax, element("row" + std::to_string(i)));
        ASSERT_TRUE(c) << cases[i].text;
        EXPECT_EQ(c->label, cases[i].label) << cases[i].text;
    }

    ControlsViewFallback::WriteServices services{w.world.ax, w.world.clock, w.world.desktop};
    // The message is built from the state before the press and the state asked for, since the box
    // itself goes on reading 0.
    auto pressed = ControlsViewFallback::writeCheckbox(services, element("box"), "Phase Invert", "on");
    EXPECT_TRUE(pressed.success) << pressed.message;
    EXPECT_EQ(pressed.message, "Phase Invert: off \u2192 on");
    EXPECT_EQ(pressed.beforeDisplay, std::optional<std::string>("off"));
    // The box still reads 0, so "no", taken as off, asks for nothing new and counts as success.
    auto already = ControlsViewFallback::writeCheckbox(services, element("box"), "Phase Invert", "no");
    EXPECT_TRUE(already.success);
    EXPECT_EQ(already.message, "Phase Invert already off");
    auto invalid = ControlsViewFallback::writeCheckbox(services, element("box"), "Phase Invert", "maybe");
    EXPECT_FALSE(invalid.success);
    EXPECT_EQ(invalid.message, "Invalid value 'maybe' for Phase Invert. Use on/off.");
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(ControlsView, PairsAWindowWithoutATableByItsControls) {
    testing::PluginWorld w({"Compressor"});
    auto window = w.open(0);  // the Compressor's own editor: plain controls, no Controls table
    ASSERT_TRUE(window);
    // Makes sure the window really has no table, or the read below would not exercise pairing by
    // plain controls.
    ASSERT_FALSE(ControlsViewFallback::controlsTable(w.world.ax, *window));
    auto rows = ControlsViewFallback::read(w.world.ax, w.world.clock, *window);
    std::map<std::string, ParameterEntry> byLabel;
    for (const auto& r : rows) byLabel[r.def.label] = r;
    // Asserted with count because operator[] would add an empty entry for a missing label; the
    // checks for absent names below use count for the same reason.
    ASSERT_TRUE(byLabel.count("Threshold"));
    EXPECT_EQ(byLabel["Threshold"].def.type, ParameterType::continuous);
    EXPECT_EQ(byLabel["Threshold"].currentRaw, std::optional<std::string>("400"));
    EXPECT_EQ(byLabel["Auto Gain"].currentDisplay, std::optional<std::string>("0 dB"));
    EXPECT_EQ(byLabel["Side Chain"].def.type, ParameterType::selector);
    EXPECT_FALSE(byLabel.count("bypass")) << "skipped by name";
    EXPECT_FALSE(byLabel.count("view")) << "skipped by name";
    EXPECT_FALSE(byLabel.count("Limiter")) << "a button is never a parameter";
}

}  // namespace
}  // namespace velmora
