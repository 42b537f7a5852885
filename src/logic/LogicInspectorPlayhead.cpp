/*
 * Finds Logic's playhead display through Accessibility, reads its position and moves it. The
 * readers share a cache of elements guarded by one lock: they try the cached groups or sliders
 * first, and walk the window again when those no longer answer. The end-of-project probe moves the
 * playhead and judges by the bar it reads back. The rolling checks compare position readings taken
 * a short pause apart.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/NumberText.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/PlayheadDebug.hpp"
#include "logic/TransportElementCache.hpp"
#include "logic/TransportText.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// A walk ends at whichever limit comes first, the seconds or the element count.
constexpr double kWalkSeconds = 8;
constexpr std::int64_t kWalkElements = 6000;
constexpr int kGroupDepth = 8;
// The order matters: readings are appended in this order, and the end-of-project probe takes the
// first one as the bar.
const char* const kLcdUnits[] = {"bar", "beat", "division", "tick"};

struct TimeUnit {
    const char* name;
    // The most single steps movePlayhead takes on this slider before it goes on to the next unit.
    int stepLimit;
};
// Ordered from coarse to fine, because each unit only closes the distance the one before it left.
constexpr TimeUnit kTimeUnits[] = {{"minute", 90}, {"second", 62}, {"frame", 62}};

using Position = std::vector<std::int64_t>;

std::string bracketed(const Position& p) {
    std::vector<std::string> parts;
    for (auto v : p) parts.push_back(std::to_string(v));
    return "[" + text::join(parts, ", ") + "]";
}

}  // namespace

void LogicInspector::trace(const std::string& line) const {
    PlayheadDebug::log(line, s_.clock.wallNow());
}

// Cached groups are reused only if every one still carries the expected description; a single
// stale one discards the list and starts a new walk. The result may be incomplete when the walk
// budget trips, and empty when nothing matches.
std::vector<AXElement> LogicInspector::collectAllPlayheadGroups(const AXElement& window, int depth,
                                                                int maxDepth) {
    std::vector<AXElement> cached;
    {
        // The lock covers only the copy, so the slower Accessibility queries below run without it.
        std::lock_guard guard(transportElementCacheLock());
        auto& cache = transportElementCache();
        if (cache.belongsTo(window)) cached = cache.playheadGroups;
    }
    if (!cached.empty()) {
        bool valid = std::all_of(cached.begin(), cached.end(), [&](const AXElement& g) {
            auto d = s_.ax.copyAttributeValue(g, "AXDescription");
            return d.ok() && d.value.text() && text::trim(*d.value.text()) == "Playhead Position";
        });
        if (valid) return cached;
    }

    std::vector<AXElement> groups;
    // One budget serves both the control bar walk and the whole-window walk. The count drops
    // before the test, so 5999 elements are examined and the 6000th trips it.
    HeaderWalkBudget walk{s_.clock.now() + Clock::seconds(kWalkSeconds), kWalkElements, false};
    std::function<void(const AXElement&, int)> visit = [&](const AXElement& element, int d) {
        if (d >= maxDepth || walk.tripped) return;
        walk.remaining -= 1;
        if (walk.remaining < 1 || s_.clock.now() > walk.deadline) {
            walk.tripped = true;
            return;
        }
        auto [description, children] = copyDescriptionAndChildren(element);
        // The role is queried only after the description matches, which spares a further query for
        // nearly every element.
        if (description && text::trim(*description) == "Playhead Position" &&
            ax::string(s_.ax, element, "AXRole") == "AXGroup")
            groups.push_back(element);
        for (const auto& child : children.value_or(std::vector<AXElement>{})) {
            visit(child, d + 1);
            if (walk.tripped) break;
        }
    };
    for (const auto& root : controlBarRoots(window)) visit(root, depth + 1);
    // The whole window is searched only when the control bar gave nothing. If the budget has
    // already tripped, this call returns at once.
    if (groups.empty()) visit(window, depth);
    if (walk.tripped)
        logTagged("collectAllPlayheadGroups",
                  fmt::format("walk budget tripped, {} groups found", groups.size()));
    {
        std::lock_guard guard(transportElementCacheLock());
        auto& cache = transportElementCache();
        // The slider entries are dropped along with the old groups, since they may belong to
        // elements that have gone; playheadFingerprint fills them again. An empty group list is
        // stored too, but counts as no cache on the next call.
        cache.claim(window);
        cache.playheadGroups = groups;
        cache.lcdGroup.reset();
        cache.lcdSliders.clear();
    }
    return groups;
}

namespace {

// The groups lowest on screen first (largest top edge; ties keep walk order).
std::vector<AXElement> lowestFirst(const LogicInspector& inspector, std::vector<AXElement> groups) {
    std::vector<std::pair<double, AXElement>> keyed;
    // Each frame is read once here, so the sort makes no queries. Moving g in the same call is
    // fine: std::move is only a cast, and the frame is computed before the pair is built.
    for (auto& g : groups) keyed.emplace_back(inspector.frameForElement(g).minY(), std::move(g));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<AXElement> out;
    for (auto& [y, g] : keyed) out.push_back(std::move(g));
    return out;
}

}  // namespace

// Gives the readable display values in unit order, for comparing two moments. Units without a
// slider or a whole number are left out, so the result can be shorter than four; it is
// empty-handed (nullopt) only when no group or no value is found.
std::optional<std::vector<std::int64_t>> LogicInspector::playheadFingerprint(const AXElement& window) {
    std::vector<AXElement> sliders;
    {
        std::lock_guard guard(transportElementCacheLock());
        auto& cache = transportElementCache();
        if (cache.belongsTo(window)) sliders = cache.lcdSliders;
    }
    if (!sliders.empty()) {
        std::vector<std::int64_t> values;
        for (const auto& s : sliders) {
            auto v = transporttext::integer(copyAttributes(s, {"AXValue"})[0]);
            if (!v) break;
            values.push_back(*v);
        }
        // A partial reading from cached sliders is thrown away, because comparing it with a full
        // one would look like movement.
        if (values.size() == sliders.size()) return values;
    }
    auto groups = collectAllPlayheadGroups(window, 0, kGroupDepth);
    if (groups.empty()) return std::nullopt;
    // Copied by value, as the sorted vector is a temporary that dies at the end of this statement.
    const AXElement group = lowestFirst(*this, groups).front();
    std::vector<std::int64_t> values;
    std::vector<AXElement> kept;
    for (const char* unit : kLcdUnits) {
        auto slider = findSlider(group, unit, 4);
        if (!slider) continue;
        auto v = transporttext::integer(copyAttributes(*slider, {"AXValue"})[0]);
        if (!v) continue;
        values.push_back(*v);
        kept.push_back(*slider);
    }
    {
        std::lock_guard guard(transportElementCacheLock());
        auto& cache = transportElementCache();
        // The lock was free during the slider search, so the cache may have been claimed for
        // another window in the meantime; storing these sliders then would mix two windows.
        if (cache.belongsTo(window)) {
            cache.lcdGroup = group;
            cache.lcdSliders = kept;
        }
    }
    if (values.empty()) return std::nullopt;
    return values;
}

// Reads the lowest group only and has no ruler fallback, unlike currentPlayheadBar.
std::optional<std::int64_t> LogicInspector::currentBar(const AXElement& window) {
    auto groups = collectAllPlayheadGroups(window, 0, kGroupDepth);
    if (groups.empty()) return std::nullopt;
    auto slider = findSlider(lowestFirst(*this, groups).front(), "bar", 4);
    if (!slider) return std::nullopt;
    return transporttext::integer(copyAttributes(*slider, {"AXValue"})[0]);
}

// Tries each group from the lowest up and accepts a number or a text of at least 1, rounded down
// (12.75 gives 12). The ruler is asked when no group yields a bar.
std::optional<std::int64_t> LogicInspector::currentPlayheadBar(const AXElement& window) {
    auto groups = collectAllPlayheadGroups(window, 0, kGroupDepth);
    if (groups.empty()) return rulerPlayheadBar(window);
    for (const auto& group : lowestFirst(*this, groups)) {
        auto slider = findDescendant(group, "bar", std::string("AXSlider"), 4);
        if (!slider) continue;
        auto value = s_.ax.copyAttributeValue(*slider, "AXValue");
        if (!value.ok()) continue;
        if (auto* n = value.value.number(); n && std::isfinite(*n) && *n >= 1)
            return static_cast<std::int64_t>(std::floor(*n));
        if (auto* t = value.value.text()) {
            auto parsed = text::parseDouble(NumberText::normalized(*t));
            // The upper bound keeps the value where a double still holds whole numbers exactly and
            // the cast cannot overflow.
            if (parsed && std::isfinite(*parsed) && *parsed >= 1 && *parsed < 9e15)
                return static_cast<std::int64_t>(std::floor(*parsed));
        }
    }
    return rulerPlayheadBar(window);
}

std::optional<std::int64_t> LogicInspector::rulerPlayheadBar(const AXElement& window) {
    auto thumb = findDescendant(window, "Playhead thumb", std::nullopt, 10);
    if (!thumb) return std::nullopt;
    auto text = ax::string(s_.ax, *thumb, "AXValueDescription");
    // A description that doesn't mention bars may be a time, whose first number must not be taken
    // for a bar.
    if (!text::contains(text::lowercase(text), "bar")) return std::nullopt;
    auto bar = firstInteger(text);
    if (bar && *bar > 0) return bar;
    return std::nullopt;
}

// Sets the sliders directly when the display shows bars, and otherwise steps the time sliders
// until the ruler reads the target. The result says whether the requested bar was reached, not the
// exact beat.
bool LogicInspector::movePlayhead(std::int64_t bar, std::int64_t beat, const AXElement& window) {
    auto groups = collectAllPlayheadGroups(window, 0, kGroupDepth);
    if (groups.empty()) {
        trace("no Playhead Position AXGroup found in window");
        return false;
    }
    const AXElement group = lowestFirst(*this, groups).front();
    Rect f = frameForElement(group);
    trace(fmt::format("target bar={} candidates={} chose frame=(x={} y={} w={} h={})", bar, groups.size(),
                      static_cast<std::int64_t>(f.minX()), static_cast<std::int64_t>(f.minY()),
                      static_cast<std::int64_t>(f.size.width), static_cast<std::int64_t>(f.size.height)));
    if (findDescendant(group, "bar", std::string("AXSlider"), 4)) {
        // Only the bar slider decides the result; division and tick go to 1 so that the playhead
        // sits on the start of the beat.
        bool landed = setSliderValue(group, "bar", static_cast<double>(bar), 4);
        setSliderValue(group, "beat", static_cast<double>(beat), 4);
        setSliderValue(group, "division", 1, 4);
        setSliderValue(group, "tick", 1, 4);
        return landed;
    }

    // The display shows time: walk minutes, seconds and frames while watching the ruler's playhead.
    auto thumb = findDescendant(window, "Playhead thumb", std::nullopt, 10);
    if (!thumb) {
        trace("time display and no playhead on the ruler: cannot move to bar " + std::to_string(bar));
        return false;
    }
    auto readPosition = [&]() -> std::optional<Position> {
        auto description = ax::string(s_.ax, *thumb, "AXValueDescription");
        if (!text::contains(text::lowercase(description), "bar")) return std::nullopt;
        auto runs = transporttext::integerRuns(description);
        if (runs.empty()) return std::nullopt;
        // Missing parts count as 1, so {5, 3} becomes {5, 3, 1, 1} and compares correctly, part by
        // part from the left, with the four-part target.
        runs.resize(4, 1);
        return runs;
    };
    const Position target{bar, beat, 1, 1};
    auto position = readPosition();
    if (!position) return false;
    auto step = [&](const AXElement& slider, int delta) -> std::optional<Position> {
        auto value = transporttext::number(copyAttributes(slider, {"AXValue"})[0]);
        if (!value) return std::nullopt;
        s_.ax.setAttributeValue(slider, "AXValue", AXValue(*value + delta));
        // Gives Logic a moment to update the ruler before it is read again.
        s_.clock.sleepSeconds(0.012);
        return readPosition();
    };
    for (const auto& unit : kTimeUnits) {
        auto slider = findSlider(group, unit.name, 4);
        if (!slider) continue;
        if (*position == target) break;
        if (*position < target) {
            for (int i = 0; i < unit.stepLimit; ++i) {
                auto next = step(*slider, +1);
                // An unchanged ruler means the step had no effect, so more steps of this unit are
                // pointless.
                if (!next || *next == *position) break;
                position = next;
                if (!(*position < target)) break;
            }
            // Stepping back once after an overshoot lets the next finer unit approach the target
            // from below.
            if (*position > target)
                if (auto back = step(*slider, -1)) position = back;
        } else {
            for (int i = 0; i < unit.stepLimit && *position != target; ++i) {
                auto next = step(*slider, -1);
                if (!next || *next == *position) break;
                position = next;
                if (*position < target) break;
            }
        }
    }
    const Position& p = *position;
    // Stepping can stop just short of a bar line. For bar 5 beat 1, {4, 4, 1, 1} therefore counts
    // as landed, as does any beat within bar 5.
    const bool landed = p == target || p[0] == bar || (beat == 1 && p[0] == bar - 1 && p[1] > 1);
    trace("time display: playhead walked to " + bracketed(p) + " for bar " + std::to_string(bar) + " beat " +
          std::to_string(beat) + " (" + (landed ? "landed" : "missed") + ")");
    return landed;
}

// Probes by moving. At bar 33 it asks for 34; if the bar changes, this is not the end and the
// playhead goes back. Nullopt means that the readings prove nothing.
std::optional<bool> LogicInspector::playheadIsAtProjectEnd(const AXElement& window) {
    auto fingerprint = playheadFingerprint(window);
    if (!fingerprint || fingerprint->empty()) return std::nullopt;
    const std::int64_t a = (*fingerprint)[0];
    // A playhead off the start of a bar is reported as not at the end, without being moved.
    if (std::any_of(fingerprint->begin() + 1, fingerprint->end(), [](std::int64_t v) { return v != 1; }))
        return false;
    movePlayhead(a + 1, 1, window);
    auto bar = currentPlayheadBar(window);
    // Without a readable bar nothing is known, and the playhead stays where the probe put it.
    if (!bar) return std::nullopt;
    if (*bar != a) {
        movePlayhead(a, 1, window);
        return false;
    }
    if (a <= 1) return std::nullopt;  // never moved: the forward move was refused
    // Staying put could also mean that moves are being ignored. Reaching bar 32 first proves they
    // work, so a second request for 34 that stops at 33 shows the end.
    movePlayhead(a - 1, 1, window);
    bar = currentPlayheadBar(window);
    if (!bar || *bar != a - 1) return std::nullopt;
    movePlayhead(a + 1, 1, window);
    bar = currentPlayheadBar(window);
    if (bar && *bar == a) return true;
    movePlayhead(a, 1, window);
    return false;
}

// Needs the play state to be on and the position to change within 0.3 seconds. When the position
// can't be read, the play state alone decides.
bool LogicInspector::transportIsRolling(const AXElement& window) {
    if (transportPlayingState(window) != std::optional<bool>(true)) return false;
    auto first = playheadFingerprint(window);
    if (!first) return true;
    s_.clock.sleepSeconds(0.3);
    auto second = playheadFingerprint(window);
    if (!second) return true;
    return *first != *second;
}

// Judges by the position alone and gives nullopt when it can't be read. The second, longer pause
// catches movement too slow to show in the first.
std::optional<bool> LogicInspector::playbackIsRolling(const AXElement& window) {
    auto a = playheadFingerprint(window);
    if (!a) return std::nullopt;
    s_.clock.sleepSeconds(0.3);
    auto b = playheadFingerprint(window);
    if (!b) return std::nullopt;
    if (*a != *b) return true;
    auto c = playheadFingerprint(window);
    if (!c) return std::nullopt;
    s_.clock.sleepSeconds(0.6);
    auto d = playheadFingerprint(window);
    if (!d) return std::nullopt;
    return *c != *d;
}

}  // namespace velmora
