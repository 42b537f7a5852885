/*
 * Turns a track reference, either a name or a number such as '#3', into one track header of
 * Logic's main window, and moves Logic's selection to that track with arrow keys. Resolving ends
 * in a header, a duplicate, a read failure or nothing found, and errorMessage puts that result
 * into words. selectTrack resolves first, then navigates and checks where the selection landed, so
 * a caller that gets a track back can go on to read its strip. Before the first press the keyboard
 * path tries to open the Inspector, brings Logic forward and refuses if another window would take
 * the keys.
 */
#include <algorithm>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr std::uint16_t kDownArrow = keycode::DownArrow;
constexpr std::uint16_t kUpArrow = keycode::UpArrow;
constexpr std::uint16_t kInspectorKey = 34;  // I

// An empty text is no number, so a lone "#" is never read as a track number.
bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Both sides of a comparison go through this, so "Lead Vox " and "lead vox" count as one name.
std::string comparable(std::string_view name) {
    return text::lowercase(text::trimSpaces(name));
}

// Matches a lower-cased, trimmed name against the headers: one header, a duplicate, or nothing.
bool matchByName(const std::string& wanted, const std::vector<TrackHeader>& headers,
                 LogicInspector::TrackResolution& resolution) {
    // Collects all matches instead of stopping at the first, since a second one turns the result
    // into a duplicate. The pointers refer into the headers vector, which must stay unchanged
    // until the function ends.
    std::vector<const TrackHeader*> matches;
    for (const auto& h : headers)
        if (comparable(h.name) == wanted) matches.push_back(&h);
    if (matches.empty()) return false;
    if (matches.size() == 1) {
        resolution.header = *matches.front();
        return true;
    }
    // Two headers "Vox" (#2) and "vox" (#5) give the name "Vox" with the numbers 2 and 5. The
    // function then returns true while the header stays empty: true means the name is settled, not
    // that a track was chosen.
    LogicInspector::TrackResolution::Duplicate duplicate{matches.front()->name, {}};
    for (const auto* m : matches) duplicate.trackNumbers.push_back(m->trackNumber);
    resolution.duplicate = std::move(duplicate);
    return true;
}

}  // namespace

// Cuts a numbered reference down to its number: "#3 Lead Vox" becomes "#3", while "#Vox" stays
// whole because no digit follows the sign. Applying it twice changes nothing, so selectTrack and
// resolveTrack can both call it.
std::string LogicInspector::normalizeTrackRef(std::string_view reference) {
    std::string trimmed = text::trimSpaces(reference);
    if (trimmed.size() > 1 && trimmed[0] == '#') {
        std::size_t end = 1;
        while (end < trimmed.size() && trimmed[end] >= '0' && trimmed[end] <= '9') ++end;
        if (end > 1) return trimmed.substr(0, end);
    }
    return trimmed;
}

// Only the form with the sign is a number; a bare "3" gives nothing and is looked up as a name.
std::optional<std::int64_t> LogicInspector::trackNumberOf(std::string_view reference) {
    const std::string ref = normalizeTrackRef(reference);
    if (ref.size() < 2 || ref[0] != '#' || !isDigits(std::string_view(ref).substr(1))) return std::nullopt;
    auto n = text::parseInteger(std::string_view(ref).substr(1));
    if (!n || *n < 0) return std::nullopt;
    return *n;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kBracketNote(R"(\s*\[[^\]]*\]\s*$)");
}  // namespace

// Tries the number, then the full name, then the name without a trailing bracket note, and stops
// at the first that settles. A result with no header, duplicate or read failure means the window
// was readable but held no such track.
LogicInspector::TrackResolution LogicInspector::resolveTrack(const std::string& reference) {
    TrackResolution resolution;
    const std::string ref = normalizeTrackRef(reference);
    auto mainWindow = findMainWindow();
    if (!mainWindow) {
        resolution.readFailure = mainWindowFailure();
        return resolution;
    }
    auto headers = findTrackHeaders(*mainWindow);
    if (headers.empty()) {
        // An empty header list has two possible causes. If the probe gets an error from Logic,
        // that code is reported; if Logic answers normally, only the tracks are unreadable.
        auto health = probeAXHealth();
        resolution.readFailure =
            health ? LogicAXError::logicUnresponsive(axCode(*health)) : LogicAXError::tracksUnreadable();
        return resolution;
    }
    // Filled before any matching, because errorMessage lists these names when nothing matches and
    // selectTrack counts in them how many tracks share a name.
    for (const auto& h : headers) resolution.availableNames.push_back(h.name);

    // A number that belongs to no header falls through to the name lookup, so a track actually
    // called "#7" can still be found.
    if (auto number = trackNumberOf(ref)) {
        for (const auto& h : headers) {
            if (h.trackNumber == *number) {
                resolution.header = h;
                return resolution;
            }
        }
    }

    std::string wanted = comparable(ref);
    if (matchByName(wanted, headers, resolution)) return resolution;

    // "Vox [lead]" → "vox": a note the model added to the name.
    std::string bare = wanted;
    // The pattern is tied to the end and removes one note: "vox [a] [b]" becomes "vox [a]". The
    // full name was tried first, so a track whose real name ends in brackets wins over the
    // shortened form.
    RE2::Replace(&bare, kBracketNote, "");
    bare = text::trimSpaces(bare);
    if (bare != wanted) matchByName(bare, headers, resolution);
    return resolution;
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kTracksAuxStripName(R"((?i)^Aux \d+$)");
}  // namespace

// Returns nothing exactly when a header was found. The read failure is tested first because the
// other fields say nothing about the project when its window or headers could not be read.
std::optional<std::string> LogicInspector::TrackResolution::errorMessage(const std::string& name) const {
    if (readFailure) {
        auto message = readFailure->message();
        if (auto hint = readFailure->recoveryHint()) message += " " + *hint;
        return message;
    }
    if (duplicate) {
        std::vector<std::string> numbers;
        for (auto n : duplicate->trackNumbers) numbers.push_back("#" + std::to_string(n));
        // matchByName records at least two numbers for a duplicate, so "#1" only keeps front()
        // from being called on an empty list.
        std::string first = numbers.empty() ? "#1" : numbers.front();
        return "DUPLICATE_TRACK_NAME: '" + duplicate->name + "' is shared by tracks " +
               text::join(numbers, ", ") +
               ". Target one directly by passing its number as the track name (e.g. '" + first +
               "'). If it isn't clear which one the user means, ask them \u2014 never pick silently, and "
               "don't "
               "ask them to rename their tracks.";
    }
    if (header) return std::nullopt;
    std::string message = "Track '" + name + "' not found.";
    // The whole name must fit, in either case: "aux 3" gets the extra hint, "Aux 3 Verb" does not.
    if (RE2::FullMatch(name, kTracksAuxStripName))
        message += " '" + name +
                   "' is a channel-strip name; if its Arrange track was renamed, use that name or '#N' "
                   "(get_track_details reports the strip name as channelStripName).";
    return message + " Available: " + text::join(availableNames, ", ");
}

std::optional<LogicInspector::SelectedTrack> LogicInspector::selectTrack(const std::string& reference) {
    const std::string ref = normalizeTrackRef(reference);
    ++selectTrackCount;
    auto mainWindow = findMainWindow();
    if (!mainWindow) return std::nullopt;
    auto resolution = resolveTrack(ref);
    if (!resolution.header) return std::nullopt;
    activateLogic();
    // The second attempt reads the headers and the current selection again, so it counts its
    // presses from wherever the first one left off.
    if (!selectTrackViaKeyboard(*resolution.header, *mainWindow)) {
        s_.clock.sleepSeconds(0.2);
        if (!selectTrackViaKeyboard(*resolution.header, *mainWindow)) {
            logLine("SelectTrack: keyboard navigation failed for '" + resolution.header->name +
                    "' \u2014 returning nil so callers don't read the wrong strip");
            return std::nullopt;
        }
    }
    // A track picked by number may share its name with others, and the caller receives that count.
    // It is raised to at least 1, since the track itself exists even if the comparison matched
    // nothing.
    const auto ofItsName =
        std::count_if(resolution.availableNames.begin(), resolution.availableNames.end(),
                      [&](const std::string& name) { return sameTrackName(name, resolution.header->name); });
    return SelectedTrack{*resolution.header, *mainWindow,
                         static_cast<std::size_t>(std::max<long>(ofItsName, 1))};
}

// Finds the row selected now and the target's row, presses an arrow key once for each row between
// them, then waits until Logic shows the target as selected. Returns true only when the target was
// already the current row or that last check passed.
bool LogicInspector::selectTrackViaKeyboard(const TrackHeader& target, const AXElement& mainWindow) {
    const char* tag = "selectTrackViaKeyboard";
    ensureInspectorOpen(mainWindow);
    auto headers = findTrackHeaders(mainWindow);
    if (headers.empty()) return false;

    // The arrow keys move through the rows in their on-screen order.
    struct Row {
        TrackHeader header;
        double top;
    };
    std::vector<Row> rows;
    for (auto& h : headers) rows.push_back({h, frameForElement(h.element).origin.y});
    // Rows with the same top edge keep the order in which the headers were found.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.top < b.top; });

    // Looked up by number and not by name, since several rows may carry the same name.
    auto targetIt = std::find_if(rows.begin(), rows.end(),
                                 [&](const Row& r) { return r.header.trackNumber == target.trackNumber; });
    if (targetIt == rows.end()) {
        logTagged(tag, fmt::format("target '{}' (#{}) not in header list", target.name, target.trackNumber));
        return false;
    }
    const auto targetIndex = targetIt - rows.begin();

    std::vector<std::ptrdiff_t> selected;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (ax::optionalBoolean(s_.ax, rows[i].header.element, "AXSelected") == true)
            selected.push_back(static_cast<std::ptrdiff_t>(i));
    std::optional<std::ptrdiff_t> currentIndex;
    // Only a single selected row gives a clear starting point. With none or several, the name on
    // the Inspector's channel strip decides, and the first row of that name is taken.
    if (selected.size() == 1) {
        currentIndex = selected.front();
    } else {
        auto strip = readChannelStrip(mainWindow);
        std::string stripName = strip.contains("name") && strip["name"].is_string()
                                    ? strip["name"].get<std::string>()
                                    : std::string();
        for (std::size_t i = 0; i < rows.size() && !currentIndex; ++i)
            if (text::equalsIgnoringCase(rows[i].header.name, stripName))
                currentIndex = static_cast<std::ptrdiff_t>(i);
        // Without a starting row the number of presses cannot be worked out, so no key is sent.
        if (!currentIndex) {
            logTagged(tag,
                      fmt::format("couldn't identify currently-selected track (strip name='{}')", stripName));
            return false;
        }
    }
    const Row& current = rows[static_cast<std::size_t>(*currentIndex)];
    if (*currentIndex == targetIndex) {
        logTagged(tag, fmt::format("already on target '{}'", target.name));
        return true;
    }

    const bool down = targetIndex > *currentIndex;
    // From index 2 to index 5 makes 3 presses down; from 5 to 2 makes 3 presses up.
    const auto presses = down ? targetIndex - *currentIndex : *currentIndex - targetIndex;
    logTagged(tag, fmt::format("navigating from '{}' (idx {}) to '{}' (idx {}) via {} {} presses",
                               current.header.name, *currentIndex, target.name, targetIndex, presses,
                               down ? "\u2193" : "\u2191"));

    // pressKey takes a key but no window, so the keyboard's owner has to be settled right before
    // the presses. The check below also tries to raise the main window.
    activateLogic();
    if (auto blocker = windowBlockingKeyboard(mainWindow)) {
        logTagged(tag, fmt::format("'{}' would take the arrow keys; refusing to navigate", *blocker));
        return false;
    }
    for (std::ptrdiff_t i = 0; i < presses; ++i) {
        pressKey(down ? kDownArrow : kUpArrow);
        s_.clock.sleepSeconds(0.03);
    }

    const AXElement targetElement = targetIt->header.element;
    bool verified = SettleWaiter::wait(s_.clock, 1.2, 0.05, [&] {
        // A readable selection flag decides alone, even when it says no, because it can tell two
        // tracks of the same name apart. The strip's name is asked only when the flag cannot be
        // read.
        if (auto flag = ax::optionalBoolean(s_.ax, targetElement, "AXSelected")) return *flag;
        auto strip = readChannelStrip(mainWindow);
        return strip.contains("name") && strip["name"].is_string() &&
               text::equalsIgnoringCase(strip["name"].get<std::string>(), target.name);
    });
    logTagged(tag, fmt::format("after navigation, verified={}", verified ? "yes" : "no"));
    return verified;
}

bool LogicInspector::ensureInspectorOpen(const AXElement& mainWindow) {
    if (inspectorMixerArea(mainWindow)) return true;
    activateLogic();
    s_.clock.sleepSeconds(0.08);
    pressKey(kInspectorKey);
    s_.clock.sleepSeconds(0.25);
    if (inspectorMixerArea(mainWindow)) return true;
    logTagged("ensureInspectorOpen", "pressed I but Inspector still hidden");
    return false;
}

}  // namespace velmora
