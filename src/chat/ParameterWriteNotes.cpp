/*
 * Builds the remarks that go with a plug-in parameter write, and reads old values back out of its
 * report lines to make an UNDO line. Nothing here keeps state: each routine works from the
 * strings, slots and changes it is given. A note that does not apply comes back as an empty
 * string, so it can be appended without a check. For undo, undoParameters turns success lines into
 * label and old value pairs, and undoLine takes such pairs. Both it and directionNote depend on
 * the wording of the write messages, above all the arrow between old and new value.
 */
#include "chat/ParameterWriteNotes.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "kernel/NumberText.hpp"

namespace velmora {

namespace {
constexpr std::string_view kArrow = " \u2192 ";
}  // namespace

std::string ParameterWriteNotes::directionNote(const std::string& parameter, const std::string& requested,
                                               const std::string& message) {
    const auto label = text::lowercase(parameter);
    // Moving one of these down or up is not a cut or a boost of a band, so the note's wording
    // would not fit.
    for (const char* word : {"threshold", "knee", "range", "ceiling"})
        if (text::contains(label, word)) return "";
    const auto req = text::lowercase(text::trimSpaces(NumberText::normalized(requested)));
    // Only a request given in dB is compared, since its sign is what tells a cut from a boost.
    if (!text::endsWith(req, "db")) return "";
    auto r = text::parseDouble(text::trimSpaces(req.substr(0, req.size() - 2)));
    if (!r || !std::isfinite(*r) || *r == 0) return "";
    // Takes the first "x dB → y dB" pair in the message; without one there is no before and after
    // to compare.
    static const RE2 arrow(R"(([-+]?\d+(?:\.\d+)?)\s*dB\s*→\s*([-+]?\d+(?:\.\d+)?)\s*dB)");
    std::string beforeText, afterText;
    if (!RE2::PartialMatch(NumberText::normalized(message), arrow, &beforeText, &afterText)) return "";
    auto b = text::parseDouble(beforeText);
    auto a = text::parseDouble(afterText);
    if (!b || !a) return "";
    const double d = *a - *b;
    // A band at -6 dB asked for "-3 dB" ends at -3, so d is 3 and the model is told it lifted by
    // 3.0 dB and that a further cut would be -9.0 dB. The 0.05 margin keeps out differences that
    // would print as 0.0 dB.
    if (*r < 0 && d > 0.05)
        return fmt::format(
            " NOTE: that is a LIFT of {:.1f} dB, not a cut \u2014 this band was already at {:.1f} dB. If "
            "you meant to cut FURTHER, write the total (e.g. {:.1f} dB).",
            d, *b, *r + *b);
    // The mirror case: a band at 6 dB asked for "+2 dB" gives d = -4, reported as a reduction of
    // 4.0 dB, with 8.0 dB as the suggested total.
    if (*r > 0 && d < -0.05)
        return fmt::format(
            " NOTE: that is a REDUCTION of {:.1f} dB, not a boost \u2014 this band was already at {:.1f} "
            "dB. If you meant to boost FURTHER, write the total (e.g. {:.1f} dB).",
            -d, *b, *r + *b);
    return "";
}

std::string ParameterWriteNotes::ordinal(std::size_t n) {
    static const char* const names[] = {"1st", "2nd", "3rd", "4th", "5th", "6th"};
    if (n >= 1 && n <= 6) return names[n - 1];
    return "#" + std::to_string(n);
}

std::string ParameterWriteNotes::twinNote(const PluginSlot& written, const std::vector<PluginSlot>& chain) {
    // Holds zero-based chain indices of the slots with the written name. For EQ, Compressor, EQ it
    // is {0, 2}; a write to the last one has position 1 and reads "slot 2, the 2nd of 2".
    std::vector<std::size_t> twins;
    for (std::size_t i = 0; i < chain.size(); ++i)
        if (chain[i].name == written.name) twins.push_back(i);
    if (twins.size() < 2) return "";
    std::optional<std::size_t> position;
    // Names are equal among twins, so the element decides which one was written. If the chain has
    // no slot with that element, no note is given rather than a guess.
    for (std::size_t p = 0; p < twins.size() && !position; ++p)
        if (chain[twins[p]].element == written.element) position = p;
    if (!position) return "";
    std::vector<std::string> indices;
    for (auto i : twins) indices.push_back(std::to_string(i));
    return " [slot " + std::to_string(twins[*position]) + ", the " + ordinal(*position + 1) + " of " +
           std::to_string(twins.size()) + " " + written.name + " plugins on this track (slots " +
           text::join(indices, ", ") + "); say which one you changed]";
}

std::string ParameterWriteNotes::bypassedNote(const PluginSlot& slot) {
    if (!slot.bypassed) return "";
    return " NOTE: " + slot.name +
           " is BYPASSED, so none of this is audible yet. If the move is meant to be heard, turn it on with "
           "set_plugin_bypass in this same round, before any listen.";
}

std::string ParameterWriteNotes::makeBatchParameterSummary(const std::string& pluginName,
                                                           const std::string& trackName,
                                                           const std::vector<Change>& changes,
                                                           std::size_t failureCount) {
    const std::string head = pluginName + " on " + trackName;
    if (changes.empty()) {
        if (failureCount == 0) return head;
        return head + " \u2014 " + std::to_string(failureCount) + " write" + (failureCount == 1 ? "" : "s") +
               " failed";
    }
    std::vector<std::string> items;
    // Four changes are all listed; five or more list the first four and count the rest, so five
    // end in "and 1 more". The list has at least one item here because empty changes returned
    // above.
    const std::size_t listed = changes.size() >= 5 ? 4 : changes.size();
    for (std::size_t i = 0; i < listed; ++i) items.push_back(changes[i].first + " to " + changes[i].second);
    std::string list;
    if (items.size() == 1)
        list = items[0];
    else if (items.size() == 2)
        list = items[0] + " and " + items[1];
    else
        list = text::join(std::vector<std::string>(items.begin(), items.end() - 1), ", ") + ", and " +
               items.back();
    std::string summary = head + " \u2014 set " + list;
    if (changes.size() >= 5) summary += " and " + std::to_string(changes.size() - 4) + " more";
    if (failureCount > 0) summary += " (" + std::to_string(failureCount) + " failed)";
    return summary;
}

std::vector<ParameterWriteNotes::Change> ParameterWriteNotes::undoParameters(
    const std::vector<std::string>& successLines, const std::vector<std::string>& names) {
    std::vector<Change> result;
    for (const auto& line : successLines) {
        std::optional<std::string> name;
        std::string rest;
        // The longest label wins, because labels may contain a colon themselves. With "EQ" and
        // "EQ: Gain" both known, "EQ: Gain: 0 dB → 3 dB" belongs to "EQ: Gain".
        for (const auto& label : names)
            if (text::startsWith(line, label + ":") && (!name || label.size() > name->size())) name = label;
        if (name) {
            rest = line.substr(name->size() + 1);
        } else {
            // No known label fits, so the text before the first colon serves as the name; a line
            // without a colon is skipped.
            auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            name = text::trimSpaces(line.substr(0, colon));
            rest = line.substr(colon + 1);
        }
        std::string old;
        if (auto arrow = rest.find(kArrow); arrow != std::string::npos) {
            old = rest.substr(0, arrow);
            const std::string marker = *name + ": ";
            // The message may repeat the label before the old value. "Gain: set Gain: -3 dB → -6
            // dB" is cut after the last "Gain: ", leaving "-3 dB".
            if (auto at = old.rfind(marker); at != std::string::npos) old = old.substr(at + marker.size());
        } else if (auto was = rest.find("(was "); was != std::string::npos) {
            // Five is the length of "(was ", so "Mode: Vintage (was Clean)" yields "Clean". A
            // missing closing bracket drops the line.
            auto close = rest.find(')', was + 5);
            if (close == std::string::npos) continue;
            old = rest.substr(was + 5, close - was - 5);
        } else {
            continue;
        }
        old = text::trimSpaces(old);
        // An old text that only repeats the label is no value to restore.
        if (old.empty() || *name == "Target Gain Reduction" || text::equalsIgnoringCase(old, *name)) continue;
        old.erase(std::remove(old.begin(), old.end(), '"'), old.end());
        const bool known =
            std::any_of(result.begin(), result.end(), [&](const Change& c) { return c.first == *name; });
        // The first line for a label wins. If a control went from -3 to -6 and then to -9, the
        // restore value is -3, where it stood before both writes.
        if (!known) result.emplace_back(*name, old);
    }
    return result;
}

std::optional<std::string> ParameterWriteNotes::undoLine(const std::string& trackName,
                                                         const std::string& pluginName,
                                                         std::int64_t pluginIndex,
                                                         const std::vector<Change>& restore) {
    if (restore.empty()) return std::nullopt;
    // Sanitized before the dump so that the JSON writer gets valid UTF-8; the dump adds the quotes
    // and escapes.
    auto quoted = [](const std::string& s) { return json::dumpCompact(json::Json(text::sanitizeUtf8(s))); };
    std::vector<std::string> pairs;
    for (const auto& [name, value] : restore)
        pairs.push_back("{\"parameter_name\":" + quoted(name) + ",\"value\":" + quoted(value) + "}");
    return "UNDO: set_plugin_parameters track_name " + quoted(trackName) + " plugin_name " +
           quoted(pluginName) + " plugin_index " + std::to_string(pluginIndex) + " params [" +
           text::join(pairs, ",") + "] \u2014 restores every value above exactly.";
}

// Looser than ParameterWriteGuards::eqBand: nothing is trimmed and the remainder is not checked,
// so "Output Gain" gives "Output".
std::optional<std::string> ParameterWriteNotes::batchBand(const std::string& label) {
    for (const char* suffix : {" Frequency", " Gain", " Q"})
        if (text::endsWith(label, suffix))
            return label.substr(0, label.size() - std::string_view(suffix).size());
    return std::nullopt;
}

// Compares whole labels, so "Band 3" takes "Band 3 Gain" but neither "Band 30 Gain" nor "Band 3
// Slope".
bool ParameterWriteNotes::belongsToBand(const Change& change, const std::string& band) {
    for (const char* suffix : {" Frequency", " Gain", " Q"})
        if (change.first == band + suffix) return true;
    return false;
}

// Matches by full text: every copy of a listed line goes, and the others keep their order.
std::vector<std::string> ParameterWriteNotes::removingLines(const std::vector<std::string>& lines,
                                                            const std::vector<std::string>& remove) {
    std::vector<std::string> kept;
    for (const auto& line : lines)
        if (std::find(remove.begin(), remove.end(), line) == remove.end()) kept.push_back(line);
    return kept;
}

}  // namespace velmora
