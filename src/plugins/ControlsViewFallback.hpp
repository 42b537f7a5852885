#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/AXBackend.hpp"
#include "platform/Clock.hpp"
#include "plugins/PluginReadResult.hpp"

namespace velmora {

// Reads any plug-in window through Logic's generic Controls view: the rows of its Controls table
// (paging a table taller than its scroll area), or, without a table, the window's controls paired
// with the texts beside them. Names repeated labels apart and folds unused groups into a note.
// Stateless; what cannot be read counts as absent, never as an error.
namespace ControlsViewFallback {

enum class CandidateKind { slider, checkbox, popup, button };

// One control of the Controls view, built and named the same way for reading and writing.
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

}  // namespace ControlsViewFallback

}  // namespace velmora
