/*
 * Guards the sliders around the one being written, because moving one control of a plugin can move
 * others. One path probes a control to learn its range and then puts displaced neighbours back.
 * The other takes the neighbours' readouts before a write and compares them afterwards, so that
 * the user hears what else moved. Both work by comparing an earlier reading with a later one, so
 * the first reading has to be taken before anything moves.
 */
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/RawValue.hpp"
#include "kernel/ValueConverger.hpp"
#include "platform/Log.hpp"
#include "plugins/ControlsViewFallback.hpp"
#include "plugins/LearnedRanges.hpp"

namespace velmora::ControlsViewFallback {

namespace {

// The rows Logic reports visible in the candidate's table; empty when a read fails.
std::vector<AXElement> visibleRows(WriteServices& s, const AXElement& row) {
    auto table = ax::element(s.ax, row, "AXParent");
    if (!table) return {};
    return ax::elements(s.ax, *table, "AXVisibleRows");
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kBandPrefix(R"(^(Band \d+))");
}  // namespace

// Takes the band name off the front of a label: "Band 12 Freq" gives "Band 12", and a label that
// does not start that way gives nothing.
std::optional<std::string> group(const std::string& label) {
    std::string g;
    if (!RE2::PartialMatch(label, kBandPrefix, &g)) return std::nullopt;
    return g;
}

}  // namespace

// Does nothing without a current plugin, without a readout to learn from, or when this label
// already has a range, so a control whose range is known is not probed again.
void learnRange(WriteServices& s, const ControlCandidate& candidate,
                const std::vector<ControlCandidate>& among) {
    const auto& plugin = LearnedRanges::currentPlugin();
    if (!plugin || !candidate.readout) return;
    if (LearnedRanges::range(plugin, candidate.label)) return;
    std::vector<ControlCandidate> peers;
    if (candidate.row) {
        for (const auto& row : visibleRows(s, *candidate.row)) {
            if (row == *candidate.row) continue;
            if (auto c = ControlsViewFallback::candidate(s.ax, row); c && c->kind == CandidateKind::slider)
                peers.push_back(*c);
        }
    } else {
        // Without a row there is no table to ask, so the peers come from the caller's list, minus
        // the control itself.
        for (const auto& c : among)
            if (c.kind == CandidateKind::slider && !(c.element == candidate.element)) peers.push_back(c);
    }
    // noted[i] belongs to peers[i], so a failed read is kept as an empty entry instead of being
    // left out. These reads must come before the learn call, which moves the control.
    std::vector<std::optional<raw::Raw>> noted;
    for (const auto& p : peers) noted.push_back(ValueConverger::readRaw(s.ax, p.element));
    LearnedRanges::learn(s.ax, s.clock, *plugin, candidate.label, candidate.element, *candidate.readout);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (!noted[i]) continue;
        // A second read that fails also counts as a difference, so the old raw value is written in
        // that case too.
        if (ValueConverger::readRaw(s.ax, peers[i].element) == noted[i]) continue;
        logTagged("learned-ranges", fmt::format("probing {} moved {}; putting it back to raw {}",
                                                candidate.label, peers[i].label, *noted[i]));
        s.ax.setAttributeValue(peers[i].element, "AXValue", AXValue(static_cast<double>(*noted[i])));
    }
}

// The label is the key by which `noting` matches its two readings. A label that the plugin repeats
// in several bands therefore gets its band put in front.
std::vector<NeighbourReadout> neighbourReadouts(WriteServices& s, const ControlCandidate& c) {
    if (!c.row) return {};
    std::vector<std::pair<AXElement, std::optional<ControlCandidate>>> rows;
    for (const auto& row : visibleRows(s, *c.row)) rows.emplace_back(row, candidate(s.ax, row));
    std::set<std::string> repeated;
    if (const auto& plugin = LearnedRanges::currentPlugin())
        for (const auto& g : repeatedLabelGroups())
            if (text::startsWith(*plugin, g.pluginPrefix)) {
                // The first group whose prefix fits the plugin wins; later ones are not merged in.
                repeated = g.labels;
                break;
            }
    std::vector<NeighbourReadout> out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& entry = rows[i].second;
        if (!entry || entry->kind != CandidateKind::slider || rows[i].first == *c.row || !entry->display)
            continue;
        if (!repeated.count(entry->label)) {
            out.push_back({entry->label, *entry->display});
            continue;
        }
        // The band is named by the nearest row with a label of its own: the next one, else the
        // previous one. A row of its own that names no band (an output, a mode) ends the search in
        // its direction, so a band further on is never borrowed.
        auto ownLabel = [&](std::size_t j) {
            return rows[j].second && !repeated.count(rows[j].second->label);
        };
        std::optional<std::string> name;
        std::size_t next = i + 1;
        while (next < rows.size() && !ownLabel(next)) ++next;
        // With "Gain" repeated, a "Gain" row followed by "Band 2 Freq" becomes "Band 2 Gain".
        if (next < rows.size()) name = group(rows[next].second->label);
        if (!name) {
            std::size_t previous = i;
            while (previous > 0 && !ownLabel(previous - 1)) --previous;
            if (previous > 0) name = group(rows[previous - 1].second->label);
        }
        // A repeated label with no band on either side is left out, since its rows could not be
        // told apart.
        if (name) out.push_back({*name + " " + entry->label, *entry->display});
    }
    return out;
}

// Expects `before` to come from neighbourReadouts, called ahead of the write. Only the message is
// extended; the success flag stays as the write left it.
PluginWriteResult noting(WriteServices& s, const ControlCandidate& c,
                         const std::vector<NeighbourReadout>& before, PluginWriteResult result) {
    if (before.empty()) return result;
    std::map<std::string, std::string> now;
    for (const auto& n : neighbourReadouts(s, c)) now.emplace(n.label, n.display);
    std::vector<std::string> lines;
    for (const auto& b : before) {
        // A neighbour that is missing from the second reading is passed over, as there is nothing
        // to compare it with.
        auto it = now.find(b.label);
        if (it != now.end() && it->second != b.display)
            lines.push_back(b.label + " from " + b.display + " to " + it->second);
    }
    if (lines.empty()) return result;
    if (result.success)
        result.message +=
            " The plugin links controls, and this also moved " + text::join(lines, "; ") + ". Tell the user.";
    else
        result.message +=
            " While trying, the plugin also moved " + text::join(lines, "; ") +
            ", and that was NOT put back. Tell the user, and set it back by hand (or write it) if it "
            "matters.";
    return result;
}

}  // namespace velmora::ControlsViewFallback
