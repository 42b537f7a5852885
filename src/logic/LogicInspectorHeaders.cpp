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

HeaderWalkBudget makeBudget(Clock& clock, double seconds, std::int64_t elements) {
    return HeaderWalkBudget{clock.now() + Clock::seconds(seconds), elements, false};
}

// The spending rule shared by every budgeted walk: false when the element must not be read.
bool spend(Clock& clock, HeaderWalkBudget& budget, int depth, int maxDepth) {
    if (depth >= maxDepth) return false;
    if (budget.tripped) return false;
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

// The first of two byte sequences in `s` from `from`: its position and length; npos when neither.
std::pair<std::size_t, std::size_t> findEither(std::string_view s, std::string_view a, std::string_view b) {
    auto pa = s.find(a);
    auto pb = s.find(b);
    if (pa == std::string_view::npos && pb == std::string_view::npos) return {std::string_view::npos, 0};
    if (pb == std::string_view::npos || (pa != std::string_view::npos && pa < pb)) return {pa, a.size()};
    return {pb, b.size()};
}

// Where the headers of a walk stand: the path from the walk's root to the element being read, and the
// deepest path that leads to the first header found of every track number (the ones the walk keeps;
// an arrangement lane described like its track's header is found later and dropped).
struct HeaderPaths {
    std::vector<AXElement> current;
    std::optional<std::vector<AXElement>> common;
    std::set<std::int64_t> numbers;
    // Set once the Tracks area's header group has been walked and gave headers: the rest of the
    // window holds none, so the walk ends there.
    bool headerGroupWalked = false;

    void noteHeader(std::int64_t trackNumber) {
        if (!numbers.insert(trackNumber).second) return;
        if (!common) {
            common = current;
            return;
        }
        std::size_t same = 0;
        while (same < common->size() && same < current.size() && (*common)[same] == current[same]) ++same;
        common->resize(same);
    }
};

// Areas of the project window that hold no track header, put aside by a whole-window walk and
// walked only when the rest of the window held none: the control bar, the time ruler, the
// Inspector and the arrangement's lanes (which carry their track's description too, so each would
// be taken for a header and its regions read for a disclosure triangle).
bool holdsNoHeader(const std::string& description) {
    return description == tracksarea::kLanes || description == "Control Bar" || description == "Inspector" ||
           description == tracksarea::kRuler;
}

struct SetAside {
    std::vector<AXElement> path;  // from the walk's root to the area, both included
    std::vector<AXElement> children;
    int depth = 0;
};

void walkHeaders(AXBackend& ax, Clock& clock, AXRoleMemo& roles, const AXElement& element, HeaderPaths& paths,
                 std::vector<TrackHeader>& headers, int depth, int maxDepth, HeaderWalkBudget& budget,
                 std::vector<SetAside>* asides = nullptr) {
    if (!spend(clock, budget, depth, maxDepth)) return;
    auto read = ax::copyDescriptionAndChildren(ax, element);
    auto description = text::trim(read.description.value_or(""));
    if (asides && holdsNoHeader(description)) {
        SetAside aside{paths.current, read.children.value_or(std::vector<AXElement>{}), depth};
        aside.path.push_back(element);
        asides->push_back(std::move(aside));
        return;
    }
    if (text::startsWith(description, "Track ") &&
        (text::contains(description, "\"") || text::contains(description, kLeftCurlyQuote))) {
        if (auto parsed = LogicInspector::parseTrackDescription(description)) {
            TrackHeader header;
            header.element = element;
            header.trackNumber = parsed->first;
            header.name = parsed->second;
            header.isMuted = text::endsWith(description, ", mute") || text::endsWith(description, ", muted");
            // A folder's disclosure triangle is the leading control of its header, so only the first
            // child's role is read: one round trip per header instead of one per control.
            if (read.children && !read.children->empty())
                header.isFolder = roles.role(ax, read.children->front()) == "AXDisclosureTriangle";
            paths.noteHeader(header.trackNumber);
            headers.push_back(std::move(header));
            return;
        }
    }
    if (!read.children) return;
    paths.current.push_back(element);
    const std::size_t before = headers.size();
    for (const auto& child : *read.children) {
        walkHeaders(ax, clock, roles, child, paths, headers, depth + 1, maxDepth, budget, asides);
        if (budget.tripped || paths.headerGroupWalked) break;
    }
    paths.current.pop_back();
    if (description == tracksarea::kHeaderColumn && headers.size() > before) paths.headerGroupWalked = true;
}

}  // namespace

std::optional<std::pair<std::int64_t, std::string>> LogicInspector::parseTrackDescription(
    std::string_view description) {
    if (!text::startsWith(description, "Track ")) return std::nullopt;
    std::string_view rest = description.substr(6);
    auto blank = rest.find(' ');
    if (blank == std::string_view::npos || blank == 0) return std::nullopt;
    auto number = text::parseInteger(rest.substr(0, blank));
    if (!number) return std::nullopt;
    rest = rest.substr(blank + 1);
    if (rest.empty()) return std::nullopt;
    auto [open, openLength] = findEither(rest, kLeftCurlyQuote, "\"");
    if (open == std::string_view::npos) return std::nullopt;
    rest = rest.substr(open + openLength);
    if (rest.empty()) return std::nullopt;
    auto [close, closeLength] = findEither(rest, kRightCurlyQuote, "\"");
    (void)closeLength;
    if (close == std::string_view::npos) return std::nullopt;
    return std::make_pair(static_cast<std::int64_t>(*number), std::string(rest.substr(0, close)));
}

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
    HeaderPaths paths;
    headerChildRoles_->startRound();

    // The element that held every header of the last walk of this window is walked first: on a
    // real desktop the rest of the window (the arrangement's lanes, the control bar) costs a round
    // trip per element, and the headers stay in their group while the window lives.
    if (lastHeaderParent_ && lastHeaderParent_->first == window) {
        walkHeaders(s_.ax, s_.clock, *headerChildRoles_, lastHeaderParent_->second, paths, headers, 0, 8,
                    budget);
        if (headers.empty()) lastHeaderParent_.reset();
    }
    if (headers.empty() && headerWalkTimedOutEmpty)
        if (auto group = tracksHeaderGroup(window))
            walkHeaders(s_.ax, s_.clock, *headerChildRoles_, *group, paths, headers, 0, 8, budget);
    if (headers.empty()) {
        std::vector<SetAside> asides;
        walkHeaders(s_.ax, s_.clock, *headerChildRoles_, window, paths, headers, 0, 15, budget, &asides);
        const bool onlyAside = headers.empty();
        for (const auto& aside : asides) {
            if (!onlyAside || budget.tripped) break;
            paths.current = aside.path;
            for (const auto& child : aside.children) {
                walkHeaders(s_.ax, s_.clock, *headerChildRoles_, child, paths, headers, aside.depth + 1, 15,
                            budget);
                if (budget.tripped) break;
            }
            paths.current.clear();
        }
        if (budget.tripped && headers.empty()) {
            headerWalkTimedOutEmpty = true;
            if (auto group = tracksHeaderGroup(window)) {
                auto retryStarted = s_.clock.now();
                retry = makeBudget(s_.clock, 3.0, kRetryAllowance);
                walkHeaders(s_.ax, s_.clock, *headerChildRoles_, *group, paths, headers, 0, 8, retry);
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

    if (inHand->tripped) {
        lastHeaderWalkNote = fmt::format(
            "header walk stopped after {} elements, {}s, {} headers found", allowance - inHand->remaining,
            text::formatFixed(Clock::toSeconds(s_.clock.now() - started), 1), headers.size());
        logTagged("findTrackHeaders", *lastHeaderWalkNote);
    } else {
        lastHeaderWalkNote.reset();
    }

    headerChildRoles_->endRound();
    // Remembered only after a whole walk: the deepest element that leads to every header, unless
    // that is the window itself.
    if (!inHand->tripped && paths.common && !paths.common->empty() && !(paths.common->back() == window))
        lastHeaderParent_.emplace(window, paths.common->back());
    else if (!inHand->tripped)
        lastHeaderParent_.reset();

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

std::vector<TrackHeaderWithIndent> LogicInspector::findTrackHeadersWithIndent(const AXElement& window) {
    std::vector<TrackHeaderWithIndent> out;
    auto headers = findTrackHeaders(window);
    if (headers.empty()) return out;
    std::vector<double> xs;
    xs.reserve(headers.size());
    for (const auto& h : headers) {
        auto origin = ax::point(s_.ax, h.element, "AXPosition");
        xs.push_back(origin && std::isfinite(origin->x) ? origin->x : 0.0);
    }
    double minX = *std::min_element(xs.begin(), xs.end());
    for (std::size_t i = 0; i < headers.size(); ++i) {
        double steps = std::max(0.0, xs[i] - minX) / 12.0;
        out.push_back({std::move(headers[i]), static_cast<int>(std::round(std::min(steps, 1e6)))});
    }
    return out;
}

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
    if (state && *state == expanded)
        return {true, "Folder '" + name + "' is already " + (expanded ? "expanded" : "collapsed") + ".",
                false};
    if (!selectTrack("#" + std::to_string(header.trackNumber)))
        return {false, "Could not select folder '" + name + "'."};

    const std::uint16_t key = expanded ? keycode::RightArrow : keycode::LeftArrow;
    const std::uint64_t chord = EventFlags::Control | EventFlags::Command;
    auto landed = [&] {
        state = isFolderExpanded(header);
        return state && *state == expanded;
    };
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
    if (done)
        return {true, std::string(expanded ? "Expanded" : "Collapsed") + " folder '" + name + "'.", true};
    if (!state) {
        // The triangle cannot be read: the key press may or may not have worked, so nothing is claimed.
        return {false,
                "Sent Logic the key command to " + std::string(expanded ? "open" : "close") + " folder '" +
                    name +
                    "', but its disclosure triangle cannot be read, so it is not verified that the folder " +
                    (expanded ? "opened" : "closed") +
                    ". Read the track list again before relying on its tracks being " +
                    (expanded ? "visible" : "hidden") + "."};
    }
    return {false, "Folder '" + name + "' did not " + (expanded ? "open" : "close") +
                       ": Logic took the key press but the folder's state did not change. Its tracks are " +
                       (expanded ? "still hidden" : "still showing") +
                       "; try once more, and if it fails again ask the user to click the folder's disclosure "
                       "triangle."};
}

}  // namespace velmora
