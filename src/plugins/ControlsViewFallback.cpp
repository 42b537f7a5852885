/*
 * Turns a plug-in window's accessibility tree into parameter entries. `read` picks one of two
 * walks: when a table with rows is found, each row becomes a candidate, page by page as the table
 * scrolls; otherwise controls are gathered by role and named from help text or the texts lying
 * beside them. Either way the candidates become entries through `rowOf`, and duplicate labels are
 * numbered last. Attributes that fail to read leave fields unset or drop the control, so no step
 * reports an error. `foldingUnusedGroups` is a separate pass over finished entries and touches no
 * window.
 */
#include "plugins/ControlsViewFallback.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "platform/Log.hpp"
#include "plugins/LearnedRanges.hpp"

namespace velmora::ControlsViewFallback {

namespace {

// Shared by the text search and the control searches, so a control and the label beside it are
// looked for equally deep.
constexpr int kGeometricDepth = 15;

// Order matters, since the first match is the one removed: " knob and field" also ends in "
// field", so the longer endings must stand before the shorter ones they contain. Each starts with
// a space, so a label that is nothing but "Slider" is kept.
const char* const kHelpSuffixes[] = {" knob and field",
                                     " knob",
                                     " sliders and fields",
                                     " slider and field",
                                     " sliders",
                                     " slider",
                                     " controls and field",
                                     " controls",
                                     " control",
                                     " fields",
                                     " field",
                                     " button"};
// Compared with lower-cased names, so entries here must be lower case. Applied to check boxes,
// pop-ups and buttons of the geometric walk, not to its sliders or to table rows.
const std::set<std::string> kSkippedNames = {"bypass",   "compare", "link", "close", "toolbar", "view",
                                             "previous", "next",    "copy", "paste", "undo",    "redo"};

std::string role(AXBackend& ax, const AXElement& e) {
    return ax::string(ax, e, "AXRole");
}

std::string trimmedText(const std::optional<std::string>& s) {
    return s ? text::trim(*s) : std::string();
}

// An exact integer from an attribute value; nothing for a fraction, a non-number or a huge value.
std::optional<std::int64_t> exactInteger(const std::optional<AXValue>& v) {
    if (!v) return std::nullopt;
    if (const bool* b = v->boolean()) return *b ? 1 : 0;
    const double* n = v->number();
    // The bound lies just under 2^53, where a double still holds each integer exactly, so the cast
    // below neither overflows nor rounds. 12.0 gives 12; 0.5 gives nothing.
    if (!n || !std::isfinite(*n) || std::fabs(*n) > 9.0e15 || std::trunc(*n) != *n) return std::nullopt;
    return static_cast<std::int64_t>(*n);
}

std::optional<AXValue> readValue(AXBackend& ax, const AXElement& e) {
    auto r = ax.copyAttributeValue(e, "AXValue");
    if (!r.ok()) return std::nullopt;
    return r.value;
}

// The id is derived from the label, so code that renames an entry later has to rebuild its id too,
// as `disambiguateDuplicateLabels` does.
ParameterEntry entryOf(const std::string& label, ParameterType type) {
    ParameterEntry e;
    e.def.id = parameterId(label);
    e.def.label = label;
    e.def.type = type;
    e.source = ParameterSource::runtime;
    return e;
}

// Buttons hold no state to report, so they yield no entry; they remain candidates up to this
// point. Values already read in the table walk are preferred over asking the element again,
// because its row may have scrolled out of view since.
std::optional<ParameterEntry> rowOf(AXBackend& ax, const ControlCandidate& c) {
    switch (c.kind) {
        case CandidateKind::button:
            return std::nullopt;
        case CandidateKind::popup: {
            ParameterEntry e = entryOf(c.label, ParameterType::selector);
            std::optional<std::string> t = c.value ? ax::textOf(c.value) : std::nullopt;
            if (!t) t = ax::textOf(readValue(ax, c.element));
            e.currentRaw = t;
            e.currentDisplay = t;
            return e;
        }
        case CandidateKind::checkbox: {
            ParameterEntry e = entryOf(c.label, ParameterType::toggle);
            // The raw number is kept as read, while 1 alone shows as "on": a value of 2 gives raw
            // "2" and display "off". Without an exact integer both fields stay unset.
            auto n = exactInteger(c.value ? c.value : readValue(ax, c.element));
            if (n) {
                e.currentRaw = std::to_string(*n);
                e.currentDisplay = *n == 1 ? "on" : "off";
            }
            return e;
        }
        case CandidateKind::slider: {
            ParameterEntry e = entryOf(c.label, ParameterType::continuous);
            std::optional<std::int64_t> raw;
            // A slider that came from a table row is not asked again when its value is absent: the
            // walk already tried while the row was on screen. Geometric candidates have no row and
            // are read here for the first time.
            if (c.value)
                raw = exactInteger(c.value);
            else if (!c.row)
                raw = exactInteger(readValue(ax, c.element));
            if (raw) e.currentRaw = std::to_string(*raw);
            if (c.display && !c.display->empty()) {
                e.currentDisplay = c.display;
            } else if (!c.row && c.readout) {
                auto t = readoutText(ax, *c.readout);
                if (t && !t->empty()) e.currentDisplay = t;
            }
            // Without any readout text the raw number stands in, so a slider with a raw value also
            // has a display.
            if (!e.currentDisplay) e.currentDisplay = e.currentRaw;
            // Looked up by the candidate's current label, so renamed labels such as "Band 4
            // Response" have ranges of their own.
            if (auto learned = LearnedRanges::range(LearnedRanges::currentPlugin(), c.label)) {
                auto m = LearnedRanges::Learned::number(learned->minDisplay);
                auto M = LearnedRanges::Learned::number(learned->maxDisplay);
                // Some sliders may count downwards: learned ends of 10 and -10 become minimum -10
                // and maximum 10. With one end unknown there is nothing to order, so the known end
                // stays on its own side.
                if (m && M) {
                    e.def.displayMin = std::min(*m, *M);
                    e.def.displayMax = std::max(*m, *M);
                } else {
                    e.def.displayMin = m;
                    e.def.displayMax = M;
                }
                e.def.unit = learned->unit();
            }
            return e;
        }
    }
    return std::nullopt;
}

// Whether a page of rows shows inside the scroll area (one point of slack at each end).
bool pageVisible(AXBackend& ax, const ControlsTable& t, std::size_t start, std::size_t end,
                 const Rect& area) {
    // Needs `start < end` and `end` within the rows. A row without a positive height counts as not
    // shown. Testing the page's first and last row is enough, as the rows between lie between
    // them.
    const Rect first = AXLocator::frame(ax, t.rows[start]);
    if (!(first.size.height > 0) || first.minY() < area.minY() - 1) return false;
    const Rect last = end - 1 == start ? first : AXLocator::frame(ax, t.rows[end - 1]);
    return last.maxY() <= area.maxY() + 1;
}

}  // namespace

const std::vector<RepeatedLabelGroup>& repeatedLabelGroups() {
    // `groups` is listed in the order the window repeats the labels, not in counting order: the
    // first "Response" belongs to "Band 4", the fourth to "Band 1".
    static const std::vector<RepeatedLabelGroup> groups = {
        {"Multipr", {"Response", "Reduction", "Exp. Threshold"}, {"Band 4", "Band 3", "Band 2", "Band 1"}}};
    return groups;
}

// Looks at direct children only and asks afresh on each call, so the returned element is as
// current as the call.
std::optional<AXElement> ControlsTable::scrollBar(AXBackend& ax) const {
    for (const auto& child : ax::children(ax, scrollArea))
        if (role(ax, child) == "AXScrollBar") return child;
    return std::nullopt;
}

std::vector<AXElement> children(AXBackend& ax, const AXElement& element) {
    return ax::children(ax, element);
}

std::string parameterId(const std::string& label) {
    // A label without letters or digits would give an empty id, so it serves as its own id
    // instead.
    const std::string id = text::join(text::alphanumericRuns(text::lowercase(label)), "_");
    return id.empty() ? label : id;
}

// The result can be an empty string when "AXValue" is empty text, so callers test for emptiness as
// well as for absence.
std::optional<std::string> readoutText(AXBackend& ax, const AXElement& element) {
    auto d = ax.copyAttributeValue(element, "AXValueDescription");
    if (d.ok() && d.value.text() && !d.value.text()->empty()) return *d.value.text();
    auto v = ax.copyAttributeValue(element, "AXValue");
    if (v.ok() && v.value.text()) return *v.value.text();
    return std::nullopt;
}

// Searches exactly two levels: scroll areas directly in the window, tables directly in those. A
// table without rows is passed over and the search goes on, so a returned table has at least one
// row.
std::optional<ControlsTable> controlsTable(AXBackend& ax, const AXElement& window) {
    for (const auto& area : ax::childrenWithAttributes(ax, window, {"AXRole"})) {
        if (ax::textOf(area.values[0]) != std::optional<std::string>("AXScrollArea")) continue;
        for (const auto& table : ax::childrenWithAttributes(ax, area.element, {"AXRole"})) {
            if (ax::textOf(table.values[0]) != std::optional<std::string>("AXTable")) continue;
            std::vector<AXElement> rows;
            auto listed = ax.copyAttributeValue(table.element, "AXRows");
            // The children are searched for rows only when "AXRows" fails or is not a list of
            // elements. An empty list is taken at its word.
            if (auto elements = listed.ok() ? ax::elementsOf(listed.value) : std::nullopt) {
                rows = *elements;
            } else {
                for (const auto& row : ax::childrenWithAttributes(ax, table.element, {"AXRole"}))
                    if (ax::textOf(row.values[0]) == std::optional<std::string>("AXRow"))
                        rows.push_back(row.element);
            }
            if (!rows.empty()) return ControlsTable{table.element, area.element, rows};
        }
    }
    return std::nullopt;
}

// Walks row, cells, controls and keeps the first label, first group and first operable control it
// meets; later ones are ignored. A row lacking a label or an operable control gives nothing, which
// is how headings and blank rows drop out.
std::optional<ControlCandidate> candidate(AXBackend& ax, const AXElement& row) {
    std::string label;
    std::optional<AXElement> readout;
    std::optional<std::string> readoutValue;
    std::optional<AXElement> main;
    std::optional<AXValue> mainValue;
    CandidateKind kind = CandidateKind::slider;
    for (const auto& cell : children(ax, row)) {
        for (const auto& control : children(ax, cell)) {
            const auto values = ax::copyAttributes(ax, control, {"AXRole", "AXValue"});
            const auto r = ax::textOf(values[0]);
            if (!r) continue;
            if (*r == "AXStaticText") {
                // A blank text leaves `label` empty, so the next text in the row may still supply
                // it. "Gain:" becomes "Gain".
                if (!label.empty()) continue;
                label = text::trim(ax::textOf(values[1]).value_or(""));
                if (text::endsWith(label, ":")) label.pop_back();
            } else if (*r == "AXGroup") {
                // The first group is only remembered here, since the row's main control may come
                // after it; whether it is a slider's readout is settled once the whole row is
                // seen.
                if (readout) continue;
                readout = control;
                readoutValue = ax::textOf(values[1]);
            } else if (*r == "AXSlider" || *r == "AXCheckBox" || *r == "AXPopUpButton" ||
                       *r == "AXMenuButton" || *r == "AXButton") {
                if (main) continue;
                main = control;
                mainValue = values[1];
                kind = *r == "AXSlider"     ? CandidateKind::slider
                       : *r == "AXCheckBox" ? CandidateKind::checkbox
                       : *r == "AXButton"   ? CandidateKind::button
                                            : CandidateKind::popup;
            }
        }
    }
    if (!main || label.empty()) return std::nullopt;
    ControlCandidate c;
    c.label = label;
    c.rowLabel = label;
    c.kind = kind;
    c.element = *main;
    c.value = mainValue;
    c.row = row;
    if (kind == CandidateKind::slider && readout) {
        c.readout = readout;
        c.display = readoutValue;
    }
    return c;
}

// Reads the rows in table order, scrolling a page into view before reading it. For 50 rows of 20
// points in a 200-point area, the overflow is 800 and 10 rows fit, so pages hold 9. The second
// page starts at row index 9 and scrolls to 20 * 9 / 800 = 0.225, which puts that row at the top.
// The last starts at 45, whose 1.125 is clamped to 1, the table's end.
std::vector<ControlCandidate> rowCandidates(AXBackend& ax, Clock& clock, const ControlsTable& t) {
    const auto started = clock.now();
    const std::size_t n = t.rows.size();
    const Rect tableFrame = AXLocator::frame(ax, t.table);
    const Rect area = AXLocator::frame(ax, t.scrollArea);
    const double overflow = tableFrame.size.height - area.size.height;
    // The floor of 1 keeps an empty table from dividing by zero.
    const double rowHeight = tableFrame.size.height / static_cast<double>(std::max<std::size_t>(n, 1));
    std::vector<ControlCandidate> out;
    auto readRows = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (auto c = candidate(ax, t.rows[i])) out.push_back(std::move(*c));
    };
    std::optional<AXElement> bar;
    // Both conditions also guard divisions in the paging branch, by `overflow` and by `rowHeight`.
    // When everything fits, or there is no bar, the rows are read in one go.
    if (overflow > 0 && rowHeight > 0) bar = t.scrollBar(ax);
    if (!bar) {
        readRows(0, n);
    } else {
        const double visibleRows = std::floor(area.size.height / rowHeight);
        // The range test comes before the cast, as converting a huge or non-finite double to an
        // integer is undefined. Anything outside it counts as one visible row.
        const std::size_t visible =
            visibleRows >= 1 && visibleRows < 1e6 ? static_cast<std::size_t>(visibleRows) : 1;
        // One row fewer than fit leaves room for a row cut off at an edge. The page must never be
        // 0, or the loop would not advance.
        const std::size_t page = std::max<std::size_t>(visible > 1 ? visible - 1 : 1, 1);
        for (std::size_t start = 0; start < n; start += page) {
            const std::size_t end = std::min(n, start + page);
            const double position = std::clamp(rowHeight * static_cast<double>(start) / overflow, 0.0, 1.0);
            ax.setAttributeValue(*bar, "AXValue", AXValue(position));
            if (!pageVisible(ax, t, start, end, area)) {
                // Scrolling may take effect after the call returns, so the frames are polled every
                // 0.02 s for up to 0.4 s. When time runs out the page is read anyway, and rows
                // that do not answer are simply missing from the result.
                const auto until = clock.now() + Clock::seconds(0.4);
                while (clock.now() < until) {
                    clock.sleepSeconds(0.02);
                    if (pageVisible(ax, t, start, end, area)) break;
                }
            }
            readRows(start, end);
        }
        // Leaves the table at its top, wherever it stood before.
        ax.setAttributeValue(*bar, "AXValue", AXValue(0.0));
    }
    const double seconds = std::chrono::duration<double>(clock.now() - started).count();
    logTagged("controls-table", fmt::format("{} rows read in {:.1f}s", n, seconds));
    return out;
}

// Counts how often each listed label has occurred, so it needs the complete list in window order:
// a partial list would shift the bands. The second "Response" becomes "Band 3 Response";
// occurrences beyond the group names keep their plain label. `rowLabel` is left alone, so the
// row's own text stays available.
std::vector<ControlCandidate> nameRepeatedLabels(std::vector<ControlCandidate> candidates) {
    const auto& plugin = LearnedRanges::currentPlugin();
    if (!plugin) return candidates;
    for (const auto& group : repeatedLabelGroups()) {
        if (!text::startsWith(*plugin, group.pluginPrefix)) continue;
        std::map<std::string, std::size_t> seen;
        for (auto& c : candidates) {
            if (!group.labels.count(c.label)) continue;
            const std::size_t k = seen[c.label]++;
            if (k < group.groups.size()) c.label = group.groups[k] + " " + c.label;
        }
        // Only the first group whose prefix fits the plug-in is applied, so a more specific prefix
        // must be listed before a shorter one.
        break;
    }
    return candidates;
}

std::vector<std::pair<std::string, Rect>> collectStaticTextLabels(AXBackend& ax, const AXElement& root) {
    std::vector<std::pair<std::string, Rect>> out;
    for (const auto& e : AXLocator::collect(ax, root, std::string("AXStaticText"), kGeometricDepth,
                                            [](const AXElement&) { return true; })) {
        std::optional<std::string> t;
        // The first attribute that answers with text decides, even if that text is blank; such an
        // element is then left out.
        for (const char* attribute : {"AXValue", "AXDescription", "AXTitle"}) {
            auto r = ax.copyAttributeValue(e, attribute);
            if (r.ok() && r.value.text()) {
                t = *r.value.text();
                break;
            }
        }
        const std::string trimmed = trimmedText(t);
        if (!trimmed.empty()) out.emplace_back(trimmed, AXLocator::frame(ax, e));
    }
    return out;
}

// The element's own description or title wins. Otherwise the label is the text to its left whose
// vertical centre is nearest, by less than 15 points; its right edge may reach 5 points past the
// element's left edge. For an element at x 50 centred at y 110, a text ending at x 52 and centred
// at y 104 qualifies with distance 6. On equal distances the earlier text stays. An empty result
// means no name was found.
std::string resolveLabel(AXBackend& ax, const AXElement& element,
                         const std::vector<std::pair<std::string, Rect>>& staticTexts) {
    if (auto d = text::trim(ax::string(ax, element, "AXDescription")); !d.empty()) return d;
    if (auto t = text::trim(ax::string(ax, element, "AXTitle")); !t.empty()) return t;
    const Rect f = AXLocator::frame(ax, element);
    const double centre = f.minY() + f.size.height / 2;
    const std::pair<std::string, Rect>* best = nullptr;
    double bestDistance = 0;
    for (const auto& st : staticTexts) {
        const double c = st.second.minY() + st.second.size.height / 2;
        const double distance = std::fabs(c - centre);
        if (!(distance < 15) || st.second.maxX() > f.minX() + 5) continue;
        if (!best || distance < bestDistance) {
            best = &st;
            bestDistance = distance;
        }
    }
    if (!best) return "";
    std::string label = best->first;
    if (text::endsWith(label, ":")) label.pop_back();
    return label;
}

// Cuts a help text down to the control's name: first sentence, then a trailing explanatory
// bracket, then one kind-of-control ending. "Attack Time slider (in milliseconds). Drag to set."
// becomes "Attack Time".
std::string parameterLabelFromHelp(const std::string& help) {
    // Non-breaking spaces must go first, because the bracket test and the suffixes look for plain
    // ones.
    std::string s = text::replaceAll(help, "\u00A0", " ");
    if (auto dot = s.find('.'); dot != std::string::npos) s = s.substr(0, dot);
    s = text::trimSpaces(s);
    if (text::endsWith(s, ")")) {
        const auto open = s.rfind('(');
        if (open != std::string::npos) {
            // The length leaves out both brackets: in "Gain (dB)" the bracket opens at 5 of 9
            // bytes, so 2 bytes, "dB", are taken. A short single word like this is kept as part of
            // the name; one with a space or at least 11 characters is dropped as explanation.
            const std::string inner = s.substr(open + 1, s.size() - open - 2);
            if (inner.find(' ') != std::string::npos || text::characterCount(inner) >= 11)
                s = text::trimSpaces(s.substr(0, open));
        }
    }
    const std::string lower = text::lowercase(s);
    for (const char* suffix : kHelpSuffixes)
        if (text::endsWith(lower, suffix)) {
            // Matching uses the lower-cased copy, but the cut is made in `s`, so the label keeps
            // its capitals.
            s = s.substr(0, s.size() - std::string(suffix).size());
            break;
        }
    return text::trimSpaces(s);
}

// Works without a table: sliders come first, then the other controls kind by kind, so the result
// is grouped by kind. Candidates carry neither row nor value, which makes `rowOf` read them live.
std::vector<ControlCandidate> geometricCandidates(AXBackend& ax, const AXElement& window) {
    const auto labels = collectStaticTextLabels(ax, window);
    auto all = [](const AXElement&) { return true; };
    struct SliderRecord {
        AXElement el;
        Rect frame;
        std::string help;
        std::string valueDesc;
    };
    std::vector<SliderRecord> sliders;
    for (const auto& e : AXLocator::collect(ax, window, std::string("AXSlider"), kGeometricDepth, all))
        sliders.push_back({e, AXLocator::frame(ax, e), ax::string(ax, e, "AXHelp"),
                           ax::string(ax, e, "AXValueDescription")});
    // Counted before any naming, because a help label shared by two or more sliders cannot tell
    // them apart and the text beside each is tried instead.
    std::map<std::string, int> helpCount;
    for (const auto& s : sliders)
        if (auto h = parameterLabelFromHelp(s.help); !h.empty()) ++helpCount[h];
    auto sameLine = [](const Rect& a, const Rect& b) { return std::fabs(a.minY() - b.minY()) < 12; };

    std::vector<ControlCandidate> out;
    for (std::size_t i = 0; i < sliders.size(); ++i) {
        const auto& s = sliders[i];
        const std::string helpLabel = parameterLabelFromHelp(s.help);
        std::string name = helpLabel;
        if (!helpLabel.empty()) {
            if (helpCount[helpLabel] >= 2) {
                const std::string resolved = resolveLabel(ax, s.el, labels);
                // The text beside the slider replaces the help label only when it adds something;
                // otherwise the shared name stays and is numbered later.
                if (!resolved.empty() && !text::equalsIgnoringCase(resolved, helpLabel)) name = resolved;
            }
        } else {
            name = resolveLabel(ax, s.el, labels);
            if (name.empty()) continue;
            if (!s.valueDesc.empty()) {
                // A number field can itself appear as a slider. One without a help label but with
                // a value description, on the same line as a wider slider that has no description,
                // is taken as that slider's field and gets no entry of its own. With widths 50 and
                // 200, the narrow one is skipped here and found as the wide one's readout below.
                const bool isValueField =
                    std::any_of(sliders.begin(), sliders.end(), [&](const SliderRecord& o) {
                        return !(o.el == s.el) && sameLine(o.frame, s.frame) && o.valueDesc.empty() &&
                               o.frame.size.width > s.frame.size.width;
                    });
                if (isValueField) continue;
            }
        }
        ControlCandidate c;
        c.label = name;
        c.kind = CandidateKind::slider;
        c.element = s.el;
        for (std::size_t j = 0; j < sliders.size(); ++j)
            if (j != i && sameLine(sliders[j].frame, s.frame) && !sliders[j].valueDesc.empty()) {
                c.readout = sliders[j].el;
                break;
            }
        out.push_back(std::move(c));
    }
    auto addKind = [&](const char* r, CandidateKind kind) {
        for (const auto& e : AXLocator::collect(ax, window, std::string(r), kGeometricDepth, all)) {
            const std::string name = resolveLabel(ax, e, labels);
            if (name.empty() || kSkippedNames.count(text::lowercase(name))) continue;
            ControlCandidate c;
            c.label = name;
            c.kind = kind;
            c.element = e;
            out.push_back(std::move(c));
        }
    };
    addKind("AXCheckBox", CandidateKind::checkbox);
    addKind("AXPopUpButton", CandidateKind::popup);
    addKind("AXMenuButton", CandidateKind::popup);
    addKind("AXButton", CandidateKind::button);
    return out;
}

// The first of equal labels keeps its name and later ones are numbered from 2: a second "Gain"
// becomes "Gain [2]" with id "gain_2". Counting uses the label before it is changed, so a third is
// "[3]".
std::vector<ParameterEntry> disambiguateDuplicateLabels(std::vector<ParameterEntry> entries) {
    std::map<std::string, int> seen;
    for (auto& e : entries) {
        const int k = ++seen[text::fold(e.def.label)];
        if (k < 2) continue;
        e.def.label = e.def.label + " [" + std::to_string(k) + "]";
        e.def.id = parameterId(e.def.label);
        e.source = ParameterSource::runtime;
    }
    return entries;
}

// Band names must be given before duplicates are numbered, otherwise repeated labels would end up
// as "Response [2]" instead of "Band 3 Response". Once a table is found the geometric walk is not
// tried, even if no row yields a control.
std::vector<ParameterEntry> read(AXBackend& ax, Clock& clock, const AXElement& window) {
    std::vector<ControlCandidate> candidates;
    if (auto table = controlsTable(ax, window))
        candidates = nameRepeatedLabels(rowCandidates(ax, clock, *table));
    else
        candidates = geometricCandidates(ax, window);
    std::vector<ParameterEntry> rows;
    for (const auto& c : candidates)
        if (auto e = rowOf(ax, c)) rows.push_back(std::move(*e));
    return disambiguateDuplicateLabels(std::move(rows));
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kNumberedGroupLabel(R"(^([A-Za-z]+ \d+) (.+)$)");
}  // namespace

// Two passes, since a group's "Used" row may come after its other rows: the first collects unused
// groups, the second drops their entries. "Band 4 Gain" splits into group "Band 4" and rest
// "Gain". Entries outside these groups keep their order, and without an unused group the list
// comes back whole with no note.
FoldResult foldingUnusedGroups(std::vector<ParameterEntry> entries) {
    if (!kNumberedGroupLabel.ok()) return {std::move(entries), std::nullopt};
    std::vector<std::string> unused;
    for (const auto& e : entries) {
        std::string group, rest;
        if (!RE2::FullMatch(e.def.label, kNumberedGroupLabel, &group, &rest)) continue;
        if (rest == "Used" && e.currentDisplay && text::equalsIgnoringCase(*e.currentDisplay, "Unused") &&
            std::find(unused.begin(), unused.end(), group) == unused.end())
            unused.push_back(group);
    }
    if (unused.empty()) return {std::move(entries), std::nullopt};
    std::vector<ParameterEntry> kept;
    std::vector<std::string> firstControls;
    for (auto& e : entries) {
        std::string group, rest;
        if (RE2::FullMatch(e.def.label, kNumberedGroupLabel, &group, &rest) &&
            std::find(unused.begin(), unused.end(), group) != unused.end()) {
            // The controls of the first unused group stand for all of them in the note, which
            // keeps it short; that list includes "Used" itself.
            if (group == unused.front()) firstControls.push_back(rest);
            continue;
        }
        kept.push_back(std::move(e));
    }
    const std::string note =
        "Left out as unused: " + text::join(unused, ", ") +
        ". Each has these controls: " + text::join(firstControls, ", ") +
        ". To bring one into use, set its 'Used' control to 'Used' first (for example '" + unused.front() +
        " Used'), then set the rest.";
    return {std::move(kept), note};
}

}  // namespace velmora::ControlsViewFallback
