/*
 * Turns the source the model names into the text to look for in Logic's sidechain menu, or into an
 * error text, with an optional note on how it was read. Fixed words and bus-like prefixes are
 * checked first, then bare numbers, and only then the tracks, where a track may be selected to
 * read its routing. For a track fed from a bus, that bus is also left in the shared state as a
 * fallback.
 */
#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"

namespace velmora {

namespace {
// A whole decimal number with an optional sign that fits a 64-bit integer.
bool isWholeNumber(const std::string& s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    // Digits alone do not prove the range: 99999999999999999999 passes the loop but does not fit,
    // so the parse decides.
    return text::parseInteger(s).has_value();
}
}  // namespace

// The three places of the result are the source, the error and the note; a filled error goes with
// an empty source.
ChatToolExecutor::SidechainSource ChatToolExecutor::resolveSidechainSource(const std::string& source) {
    const std::string trimmed = text::trimSpaces(source);
    const std::string low = text::lowercase(trimmed);
    // An empty source names nothing in any menu; the model is told what to pass.
    if (trimmed.empty())
        return {std::nullopt, "Pass a source: a track name, '#N', a bus such as 'Bus 3', or 'off'.",
                std::nullopt};
    if (low == "internal" || low == "off" || low == "none" || low == "no side chain" ||
        text::startsWith(low, "bus ") || text::startsWith(low, "aux ") || text::startsWith(low, "audio ") ||
        text::startsWith(low, "inst "))
        return {trimmed, std::nullopt, std::nullopt};
    // A bare 3 is read as Bus 3, while "#3" is not a whole number and goes on to the track lookup.
    if (isWholeNumber(trimmed))
        return {"Bus " + trimmed, std::nullopt, "interpreted '" + trimmed + "' as 'Bus " + trimmed + "'"};

    auto& logic = s_.logicInspector;
    auto resolution = logic.resolveTrack(LogicInspector::normalizeTrackRef(trimmed));
    // A shared name is not guessed at: if tracks 2 and 5 bear it, the error lists "#2, #5" and
    // offers #2 as the example.
    if (resolution.duplicate) {
        std::vector<std::string> numbers;
        for (auto n : resolution.duplicate->trackNumbers) numbers.push_back("#" + std::to_string(n));
        return {std::nullopt,
                "DUPLICATE_TRACK_NAME: '" + resolution.duplicate->name + "' is shared by tracks " +
                    text::join(numbers, ", ") +
                    ". Target one directly by passing its number as the track name (e.g. '" +
                    (numbers.empty() ? std::string("#1") : numbers.front()) + "').",
                std::nullopt};
    }
    if (!resolution.header)
        return {trimmed, std::nullopt,
                "'" + trimmed +
                    "' is not in the visible track list (collapsed folder?); matched by name in "
                    "Logic's sidechain menu"};

    const auto& header = *resolution.header;
    // A track fed from a bus may be listed in the menu only by that bus.
    if (auto window = logic.selectAndVerifyTrack(trimmed)) {
        auto input = logic.readTrackInputBus(*window);
        // This case returns before the folder check, so a folder fed from a bus is given by its
        // name and not by its output.
        if (input && text::startsWith(text::lowercase(*input), "bus ")) {
            state_.sidechainFallbackSource = *input;
            return {header.name, std::nullopt,
                    "'" + header.name + "' by name, falling back to its input " + *input +
                        " if the menu lists it only as a bus"};
        }
    }
    if (header.isFolder) {
        // A folder is replaced by the bus it is routed to, such as "Bus 14". An output that cannot
        // be read, is empty or is the stereo output provides no bus and ends in an error.
        std::optional<std::string> output;
        if (auto window = logic.selectAndVerifyTrack(header.name)) output = logic.readTrackOutput(*window);
        if (!output || output->empty())
            return {std::nullopt,
                    "Could not read output routing for folder '" + header.name +
                        "' \u2014 scroll the arrange view to make it visible, or pass the bus name directly "
                        "(e.g. "
                        "'Bus 14').",
                    std::nullopt};
        if (*output == "Stereo Output")
            return {std::nullopt,
                    "Cannot sidechain to folder '" + header.name +
                        "' \u2014 it's routed directly to Stereo Output, not a bus. Route '" + header.name +
                        "' through a bus first, or pass the bus name directly.",
                    std::nullopt};
        return {*output, std::nullopt, "resolved folder '" + header.name + "' \u2192 " + *output};
    }
    return {header.name, std::nullopt, std::nullopt};
}

}  // namespace velmora
