/*
 * Finds the track headers of a project window by walking its accessibility tree, and reads or
 * changes whether a folder track is open. The walk is limited in time and elements; descriptions
 * that parse as a track become headers, which are then sorted and cut to one for each track
 * number. A whole-window walk that runs out with nothing found sets headerWalkTimedOutEmpty, and
 * while that is set a search starts at the Tracks header group instead. Indents are worked out
 * afterwards from the headers' x positions. The folder methods rely on the isFolder flag that the
 * walk put into the header.
 */
#include <algorithm>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/AXRoleMemo.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/TracksArea.hpp"
#include "platform/Events.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr const char* kLeftCurlyQuote = "\u201C";
constexpr const char* kRightCurlyQuote = "\u201D";

// The time starts to run at this call, not at the first element read. In findTrackHeaders a search
// for the header group made after it therefore uses up part of the same 8 seconds.
HeaderWalkBudget makeBudget(Clock& clock, double seconds, std::int64_t elements) {
    return HeaderWalkBudget{clock.now() + Clock::seconds(seconds), elements, false};
}

// The spending rule shared by every budgeted walk: false when the element must not be read.
bool spend(Clock& clock, HeaderWalkBudget& budget, int depth, int maxDepth) {
    // Being too deep skips this element alone: nothing is charged and the budget is not tripped,
    // so its siblings are still walked.
    if (depth >= maxDepth) return false;
    if (budget.tripped) return false;
    // Charged before the test, so an allowance of 5000 lets 4999 elements be read and the 5000th
    // trips the budget. Once tripped it stays so, and each later call returns false.
    --budget.remaining;
    if (budget.remaining < 1) {
        budget.tripped = true;
        return false;
    }
    if (clock.now() > budget.deadline) {
        budget.tripped = true;
        return false;
    }
    return true;
}

// Areas of the project window walked after the rest of it: the control bar, the time ruler and the
// Inspector, then the arrangement's lanes. A lane carries its track's description too, so the
// header met first for each track number (the one kept) is the track's header wherever it stands,
// never its lane; whatever header only these areas hold is still found.
bool walkedLast(const std::string& description) {
    return description == tracksarea::kLanes || description == "Control Bar" || description == "Inspector" ||
           description == tracksarea::kRuler;
}

// An area put off by the walk. It has been read and charged already, so its children are kept to
// avoid doing that twice; depth is the area's own, and its children resume at depth + 1.
struct SetAside {
    std::vector<AXElement> children;
    int depth = 0;
    bool lanes = false;
};

// Whether one of the children has the disclosure triangle's role, wherever it stands among them.
bool holdsDisclosureTriangle(AXBackend& ax, AXRoleMemo& roles, const std::vector<AXElement>& children) {
    return std::any_of(children.begin(), children.end(), [&](const AXElement& child) {
        return roles.role(ax, child) == "AXDisclosureTriangle";
    });
}

// Walks depth first in child order and appends to headers. An element that parses as a track is a
// header and is not entered; one that does not parse is walked like any other. With asides given,
// the areas named by walkedLast are stored there instead of entered; without it they are walked in
// place. The numbers set is shared by the walks of one search, so that a track number is new only
// once.
void walkHeaders(AXBackend& ax, Clock& clock, AXRoleMemo& roles, const AXElement& element,
                 std::set<std::int64_t>& numbers, std::vector<TrackHeader>& headers, int depth, int maxDepth,
                 HeaderWalkBudget& budget, std::vector<SetAside>* asides = nullptr) {
    if (!spend(clock, budget, depth, maxDepth)) return;
    auto read = ax::copyDescriptionAndChildren(ax, element);
    auto description = text::trim(read.description.value_or(""));
    if (asides && walkedLast(description)) {
        asides->push_back(
            {read.children.value_or(std::vector<AXElement>{}), depth, description == tracksarea::kLanes});
        return;
    }
    if (text::startsWith(description, "Track ") &&
        (text::contains(description, "\"") || text::contains(description, kLeftCurlyQuote))) {
        if (auto parsed = LogicInspector::parseTrackDescription(description)) {
            TrackHeader header;
            header.element = element;
            header.trackNumber = parsed->first;
            header.name = parsed->second;
            // Judged by the very end of the description, after the closing quote: Track 2 "Bass",
            // mute is muted, while a track whose name itself ends in ", mute" is not, because the
            // quote follows it.
            header.isMuted = text::endsWith(description, ", mute") || text::endsWith(description, ", muted");
            // A number met before is dropped when the list is made unique, first met kept, so its
            // children's roles would tell nothing.
            if (numbers.insert(header.trackNumber).second && read.children)
                header.isFolder = holdsDisclosureTriangle(ax, roles, *read.children);
            headers.push_back(std::move(header));
            return;
        }
    }
    if (!read.children) return;
    for (const auto& child : *read.children) {
        walkHeaders(ax, clock, roles, child, numbers, headers, depth + 1, maxDepth, budget, asides);
        // Each level above makes the same check on its return, so one tripped budget unwinds the
        // whole walk.
        if (budget.tripped) break;
    }
}

}  // namespace

// Takes the number up to the first blank and the name between the quotes after it; what follows
// the closing quote is ignored. In Track 12 "Bass", mute the number is characters 6 and 7, the
// blank is 8, the quotes are 9 and 14, and the name is characters 10 to 13. An empty name between
// quotes is accepted; a missing number, blank or quote gives nothing.
std::optional<std::pair<std::int64_t, std::string>> LogicInspector::parseTrackDescription(
    std::string_view description) {
    // Read by whole characters: a blank or a quote that carries a combining mark is neither.
    const auto characters = text::characterViews(description);
    // Turns a character index into a byte offset, since substr counts bytes and a curly quote
    // takes three. An index past the last character gives the full length.
    const auto offset = [&](std::size_t i) {
        return i < characters.size() ? static_cast<std::size_t>(characters[i].data() - description.data())
                                     : description.size();
    };
    // Returns characters.size() when nothing matches, which the checks below treat as not found.
    const auto find = [&](std::size_t from, auto matches) {
        std::size_t i = from;
        while (i < characters.size() && !matches(characters[i])) ++i;
        return i;
    };
    if (!text::startsWithCharacters(description, "Track ")) return std::nullopt;
    const std::size_t numberStart = 6;  // "Track " is six characters of one byte each
    const std::size_t blank = find(numberStart, [](std::string_view c) { return c == " "; });
    // The second test rejects an empty number, as when two blanks follow "Track".
    if (blank == characters.size() || blank == numberStart) return std::nullopt;
    auto number =
        text::parseInteger(description.substr(offset(numberStart), offset(blank) - offset(numberStart)));
    if (!number) return std::nullopt;
    if (blank + 1 == characters.size()) return std::nullopt;
    const std::size_t open =
        find(blank + 1, [](std::string_view c) { return c == kLeftCurlyQuote || c == "\""; });
    if (open == characters.size() || open + 1 == characters.size()) return std::nullopt;
    // The name ends at the first straight or right curly quote, whichever form opened it.
    const std::size_t close =
        find(open + 1, [](std::string_view c) { return c == kRightCurlyQuote || c == "\""; });
    if (close == characters.size()) return std::nullopt;
    return std::make_pair(
        static_cast<std::int64_t>(*number),
        std::string(description.substr(offset(open + 1), offset(close) - offset(open + 1))));
}

// Searches level by level, at most 10 levels deep, for the element described as the header column.
// The lanes are never entered. Going over 1500 elements or 2 seconds gives nothing, just as a
// search without a match does.
std::optional<AXElement> LogicInspector::tracksHeaderGroup(const AXElement& window) const {
    const auto deadline = s_.clock.now() + Clock::seconds(2.0);
    int visited = 0;
    std::vector<AXElement> level{window};
    for (int depth = 0; depth < 10 && !level.empty(); ++depth) {
        std::vector<std::pair<std::string, std::vector<AXElement>>> kept;
        for (const auto& element : level) {
            if (++visited > 1500 || !(s_.clock.now() < deadline)) return std::nullopt;
            auto read = ax::copyDescriptionAndChildren(s_.ax, element);
            auto description = text::trim(read.description.value_or(""));
            if (description == tracksarea::kHeaderColumn) return element;
            if (description == tracksarea::kLanes) continue;
            kept.emplace_back(std::move(description), read.children.value_or(std::vector<AXElement>{}));
        }
        // Decided only after the whole level is read, because the Tracks element may stand last in
        // it. Once a level holds one, only the children of such elements are followed and the
        // other branches are dropped.
        bool narrowed = std::any_of(kept.begin(), kept.end(),
                                    [](const auto& k) { return k.first == tracksarea::kTracks; });
        std::vector<AXElement> next;
        for (const auto& [description, children] : kept)
            if (!narrowed || description == tracksarea::kTracks)
                next.insert(next.end(), children.begin(), children.end());
        level = std::move(next);
    }
    return std::nullopt;
}

// Tries up to three walks and stops at the first that yields headers: the header group if an
// earlier search timed out empty, then the whole window with its put-off areas, then the header
// group under a fresh budget. It also sets lastHeaderWalkNote when the walk reported on was cut
// short, and clears it otherwise.
std::vector<TrackHeader> LogicInspector::findTrackHeaders(const AXElement& window) {
    constexpr std::int64_t kMainAllowance = 20000;
    constexpr std::int64_t kRetryAllowance = 5000;
    std::vector<TrackHeader> headers;
    auto started = s_.clock.now();
    HeaderWalkBudget budget = makeBudget(s_.clock, 8.0, kMainAllowance);
    // The budget whose outcome the note reports, with its allowance and start.
    HeaderWalkBudget* inHand = &budget;
    std::int64_t allowance = kMainAllowance;
    HeaderWalkBudget retry;
    std::set<std::int64_t> numbers;
    // Paired with endRound below. All the walks of this search run between the two, so a return
    // added in between would skip the closing call.
    headerChildRoles_->startRound();

    // This walk and the whole-window walk after it draw on the same budget, so what is spent here
    // is no longer there if the group yields nothing.
    if (headerWalkTimedOutEmpty)
        if (auto group = tracksHeaderGroup(window))
            walkHeaders(s_.ax, s_.clock, *headerChildRoles_, *group, numbers, headers, 0, 8, budget);
    if (headers.empty()) {
        std::vector<SetAside> asides;
        walkHeaders(s_.ax, s_.clock, *headerChildRoles_, window, numbers, headers, 0, 15, budget, &asides);
        // The value false comes first, so the lanes wait until the other put-off areas have been
        // walked.
        for (const bool lanes : {false, true})
            for (const auto& aside : asides) {
                if (aside.lanes != lanes) continue;
                for (const auto& child : aside.children) {
                    if (budget.tripped) break;
                    // No list of asides is passed here, so an area of the put-off kind nested in
                    // another is now walked in place.
                    walkHeaders(s_.ax, s_.clock, *headerChildRoles_, child, numbers, headers, aside.depth + 1,
                                15, budget);
                }
            }
        // A walk that ended within its budget without headers is taken as the answer. Only one
        // that was cut short is tried again, and with a new budget, because a tripped one refuses
        // every element.
        if (budget.tripped && headers.empty()) {
            headerWalkTimedOutEmpty = true;
            if (auto group = tracksHeaderGroup(window)) {
                auto retryStarted = s_.clock.now();
                retry = makeBudget(s_.clock, 3.0, kRetryAllowance);
                walkHeaders(s_.ax, s_.clock, *headerChildRoles_, *group, numbers, headers, 0, 8, retry);
                // The note switches to the retry only if that found headers; otherwise it still
                // tells of the walk that ran out.
                if (!headers.empty()) {
                    logTagged(
                        "findTrackHeaders",
                        fmt::format(
                            "whole-window walk timed out empty; the Tracks header group gave {} headers",
                            headers.size()));
                    inHand = &retry;
                    allowance = kRetryAllowance;
                    started = retryStarted;
                }
            }
        }
    }

    // The allowance less the remainder is the number of elements charged. A main walk stopped by
    // its count ends with 0 left and reports 20000, including the last one, which was charged but
    // not read.
    if (inHand->tripped) {
        lastHeaderWalkNote = fmt::format(
            "header walk stopped after {} elements, {}s, {} headers found", allowance - inHand->remaining,
            text::formatFixed(Clock::toSeconds(s_.clock.now() - started), 1), headers.size());
        logTagged("findTrackHeaders", *lastHeaderWalkNote);
    } else {
        lastHeaderWalkNote.reset();
    }

    headerChildRoles_->endRound();

    // Must be stable: among headers with the same number the one met first stays in front, and the
    // loop below keeps that one.
    std::stable_sort(headers.begin(), headers.end(), [](const TrackHeader& a, const TrackHeader& b) {
        return a.trackNumber < b.trackNumber;
    });
    std::set<std::int64_t> seen;
    std::vector<TrackHeader> unique;
    unique.reserve(headers.size());
    for (auto& h : headers)
        if (seen.insert(h.trackNumber).second) unique.push_back(std::move(h));
    return unique;
}

// The indent is the distance from the leftmost header in steps of 12, rounded. Headers at x 100,
// 112 and 125 get 0, 1 and 2.
std::vector<TrackHeaderWithIndent> LogicInspector::findTrackHeadersWithIndent(const AXElement& window) {
    std::vector<TrackHeaderWithIndent> out;
    auto headers = findTrackHeaders(window);
    if (headers.empty()) return out;
    std::vector<double> xs;
    xs.reserve(headers.size());
    for (const auto& h : headers) {
        auto origin = ax::point(s_.ax, h.element, "AXPosition");
        // Infinite and NaN positions are kept out because they would spoil the minimum and the
        // rounding.
        xs.push_back(origin && std::isfinite(origin->x) ? origin->x : 0.0);
    }
    double minX = *std::min_element(xs.begin(), xs.end());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        double steps = std::max(0.0, xs[i] - minX) / 12.0;
        // The cap of a million steps keeps the conversion to int in range.
        out.push_back({std::move(headers[i]), static_cast<int>(std::round(std::min(steps, 1e6)))});
    }
    return out;
}

// Takes the first disclosure triangle whose value is a number or a boolean; any number but 0 means
// open. Nothing is returned for a track that is no folder or a triangle that cannot be read, so
// callers must not take it for closed.
std::optional<bool> LogicInspector::isFolderExpanded(const TrackHeader& header) const {
    if (!header.isFolder) return std::nullopt;
    for (const auto& child : ax::children(s_.ax, header.element)) {
        if (headerChildRoles_->role(s_.ax, child) != "AXDisclosureTriangle") continue;
        auto value = s_.ax.copyAttributeValue(child, "AXValue");
        if (!value.ok()) continue;
        if (auto* n = value.value.number()) return *n != 0;
        if (auto* b = value.value.boolean()) return *b;
    }
    return std::nullopt;
}

LogicInspector::FolderResult LogicInspector::setFolderExpanded(const TrackHeader& header, bool expanded) {
    const std::string& name = header.name;
    if (!header.isFolder) return {false, "Track '" + name + "' is not a folder."};
    auto state = isFolderExpanded(header);
    // Only a state that was read can end the call here; with an unreadable one the key is still
    // pressed.
    if (state && *state == expanded)
        return {true, "Folder '" + name + "' is already " + (expanded ? "expanded" : "collapsed") + ".",
                false};
    // The key chord acts on the selected track, so a failed selection must stop here or another
    // track would receive it. The track is asked for by number, as "#7", not by name.
    if (!selectTrack("#" + std::to_string(header.trackNumber)))
        return {false, "Could not select folder '" + name + "'."};

    // The key follows from the wanted state, so pressing it again asks for the same thing and does
    // not toggle.
    const std::uint16_t key = expanded ? keycode::RightArrow : keycode::LeftArrow;
    const std::uint64_t chord = EventFlags::Control | EventFlags::Command;
    // Also refreshes the outer state, which the code below uses to tell a wrong state from an
    // unreadable one.
    auto landed = [&] {
        state = isFolderExpanded(header);
        return state && *state == expanded;
    };
    // Sleeps before its first read, which is why each use calls landed() beforehand.
    auto pollFor = [&](double seconds) {
        auto end = s_.clock.now() + Clock::seconds(seconds);
        while (s_.clock.now() < end) {
            s_.clock.sleepSeconds(0.1);
            if (landed()) return true;
        }
        return false;
    };

    pressKeyChord(key, chord);
    bool done = landed() || pollFor(1.0);
    if (!done && landed()) done = true;
    if (!done && state) {
        // The state can be read and is still wrong: press once more.
        pressKeyChord(key, chord);
        done = landed() || pollFor(1.0);
    }
    if (!done) {
        if (landed()) done = true;
    }
    // A triangle still unreadable at the end cannot say the press failed: it counts as done.
    if (done || !state)
        return {true, std::string(expanded ? "Expanded" : "Collapsed") + " folder '" + name + "'.", true};
    return {false, "Folder '" + name + "' did not " + (expanded ? "open" : "close") +
                       ": Logic took the key press but the folder's state did not change. Its tracks are " +
                       (expanded ? "still hidden" : "still showing") +
                       "; try once more, and if it fails again ask the user to click the folder's disclosure "
                       "triangle."};
}

}  // namespace velmora
