#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "platform/EventPoster.hpp"
#include "plugins/PluginReadResult.hpp"
#include "plugins/PluginWriteResult.hpp"

namespace velmora {

// Reads and writes any plug-in window through Logic's generic Controls view: the rows of its Controls
// table (paging a table taller than its scroll area), or, without a table, the window's controls
// paired with the texts beside them. Names repeated labels apart and folds unused groups into a note.
// Writing finds a control by its label, brings its row into view and sets it by its kind: sliders by
// their readout (numbers with units, words, positions), switches, buttons and pop-up menus. Keeps
// only the last enumeration of a window; what cannot be read counts as absent, never as an error.
namespace ControlsViewFallback {

enum class CandidateKind { slider, checkbox, popup, button };

// A Controls-view control; reads and writes construct and label it identically.
struct ControlCandidate {
    std::string label;
    CandidateKind kind = CandidateKind::slider;
    AXElement element;
    std::optional<AXElement> readout;    // a slider's value text
    std::optional<AXValue> value;        // "AXValue" when read (table walk only)
    std::optional<std::string> display;  // the readout's text when read (table walk, sliders)
    std::optional<AXElement> row;
    std::optional<std::string> rowLabel;  // the row's own text, kept when `label` is renamed
};

// Logic's Controls table in a window.
struct ControlsTable {
    AXElement table;
    AXElement scrollArea;
    std::vector<AXElement> rows;

    // The scroll area's first scroll bar; nothing when it has none.
    std::optional<AXElement> scrollBar(AXBackend& ax) const;
};

// Plug-ins whose Controls view repeats labels per band, named "<group> <label>" in order.
struct RepeatedLabelGroup {
    std::string pluginPrefix;
    std::set<std::string> labels;
    std::vector<std::string> groups;
};
const std::vector<RepeatedLabelGroup>& repeatedLabelGroups();

// The parameter rows of the window, in window order, with unique labels.
std::vector<ParameterEntry> read(AXBackend& ax, Clock& clock, const AXElement& window);

struct FoldResult {
    std::vector<ParameterEntry> entries;
    std::optional<std::string> note;
};
// Removes the rows of groups whose "Used" row reads "Unused" and says so in one note.
FoldResult foldingUnusedGroups(std::vector<ParameterEntry> entries);

std::optional<ControlsTable> controlsTable(AXBackend& ax, const AXElement& window);
std::vector<ControlCandidate> rowCandidates(AXBackend& ax, Clock& clock, const ControlsTable& table);
std::vector<ControlCandidate> nameRepeatedLabels(std::vector<ControlCandidate> candidates);
std::optional<ControlCandidate> candidate(AXBackend& ax, const AXElement& row);
std::vector<ControlCandidate> geometricCandidates(AXBackend& ax, const AXElement& window);
std::vector<std::pair<std::string, Rect>> collectStaticTextLabels(AXBackend& ax, const AXElement& root);
std::string resolveLabel(AXBackend& ax, const AXElement& element,
                         const std::vector<std::pair<std::string, Rect>>& staticTexts);
std::string parameterLabelFromHelp(const std::string& help);
// "AXValueDescription" when it is non-empty text, else "AXValue" when it is text.
std::optional<std::string> readoutText(AXBackend& ax, const AXElement& element);
std::vector<ParameterEntry> disambiguateDuplicateLabels(std::vector<ParameterEntry> entries);
std::vector<AXElement> children(AXBackend& ax, const AXElement& element);
// The id of a label: lower-cased words joined by "_" ("Band 4 Gain (dB)" → "band_4_gain_db").
std::string parameterId(const std::string& label);

// --- Writing ------------------------------------------------------------------------------------

// What writing needs of the desktop: accessibility, time, and keys posted to Logic's process.
struct WriteServices {
    AXBackend& ax;
    Clock& clock;
    EventPoster& events;
};

// The entry: sets the control labelled `parameterName` (optionally "<label> [n]", the n-th of equal
// labels) to `value`. With `retryOnStaleRows` a row that changed under the cached enumeration makes
// one fresh attempt.
PluginWriteResult write(WriteServices& s, const std::string& parameterName, const std::string& value,
                        const AXElement& window, const AXElement& logicApp, bool retryOnStaleRows);

struct LabelIndex {
    std::string base;
    std::optional<std::int64_t> index;
};
// "Gain [2]" → ("Gain", 2); a name without a final index unchanged.
LabelIndex parseLabelIndex(const std::string& name);
// The letters, marks and numbers of a lower-cased label.
std::string foldLabel(const std::string& text);
// The window's candidates, reused for 20 s while its first control still answers.
std::vector<ControlCandidate> writeCandidates(WriteServices& s, const AXElement& window);
std::string missingIndexMessage(const std::string& name, std::size_t available);
// The candidate read again from its row after scrolling it into view; nothing when the row changed.
std::optional<ControlCandidate> liveCandidate(WriteServices& s, const ControlCandidate& candidate);
void scrollIntoView(WriteServices& s, const AXElement& row);
// Forgets the cached enumeration.
void forgetEnumeration();

// Pop-up menus: the value written, the menu item pressed, the live pop-up read, the item picked.
PluginWriteResult writePopup(WriteServices& s, const AXElement& popup, const std::string& label,
                             const std::string& value, const AXElement& logicApp);

// Sliders.
PluginWriteResult writeSlider(WriteServices& s, const AXElement& main,
                              const std::optional<AXElement>& readout, const std::string& label,
                              const std::string& rangeLabel, const std::string& value);
PluginWriteResult writeSliderRaw(WriteServices& s, const AXElement& main,
                                 const std::optional<AXElement>& readout, const std::string& label,
                                 std::int64_t target, const std::optional<std::string>& beforeDisplay,
                                 const std::optional<std::string>& travelNote);
std::string sliderRangeHint(AXBackend& ax, const AXElement& main);
struct ValueAndUnit {
    double value = 0;
    std::string unit;
};
// The first number in a text and the unit after it ("-3 dB", "4:1", "Band 3 Gain" → 3 "Gain").
std::optional<ValueAndUnit> parseValueAndUnit(const std::string& text);
// An attribute read as an integer, truncated toward zero; nothing when it is no (finite) number.
std::optional<std::int64_t> axNumber(AXBackend& ax, const AXElement& element, const std::string& attribute);
// "time", "frequency", "level", "percent", "ratio"; nothing for another unit.
std::optional<std::string> unitKind(const std::string& unit);
// Whether a bare number above 1 written to the slider means a percentage of a 0 to 1 display.
bool readsAsFraction(const std::string& label);

// Switches, words, check boxes and buttons.
struct RawRange {
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
};
std::optional<PluginWriteResult> writeTwoWordSwitch(WriteServices& s, const AXElement& main,
                                                    const std::optional<AXElement>& readout,
                                                    const std::string& label, bool wantOn, RawRange range,
                                                    const std::string& beforeDisplay);
PluginWriteResult writeSteppedWord(WriteServices& s, const AXElement& main,
                                   const std::optional<AXElement>& readout, const std::string& label,
                                   const std::string& word, RawRange range, const std::string& beforeDisplay);
PluginWriteResult writeWideWord(WriteServices& s, const AXElement& main,
                                const std::optional<AXElement>& readout, const std::string& label,
                                const std::string& word, RawRange range, const std::string& beforeDisplay);
PluginWriteResult writeCheckbox(WriteServices& s, const AXElement& element, const std::string& label,
                                const std::string& value);
PluginWriteResult writeButton(WriteServices& s, const AXElement& element, const std::string& label);
// Treats synonyms for a switch state as equal (e.g. "Active" vs "on").
bool sameSwitchState(const std::string& a, const std::string& b);

// Helpers for the sliders around the one being handled: learning a range while restoring any peer
// it disturbed, reading the other visible readouts, and describing peers a write changed.
struct NeighbourReadout {
    std::string label;
    std::string display;
};
void learnRange(WriteServices& s, const ControlCandidate& candidate,
                const std::vector<ControlCandidate>& among);
std::vector<NeighbourReadout> neighbourReadouts(WriteServices& s, const ControlCandidate& candidate);
PluginWriteResult noting(WriteServices& s, const ControlCandidate& movedNeighboursOf,
                         const std::vector<NeighbourReadout>& since, PluginWriteResult result);

}  // namespace ControlsViewFallback

}  // namespace velmora
