/*
 * Reads tempo, time signature, play, record, solo and cycle state from Logic's accessibility tree.
 * readTransport walks the window within a budget of time and elements, gathers raw findings in one
 * object and then folds the helper keys into the final ones. transportPlayingState needs only the
 * Play button: it tries a cached element, then searches the Control Bar, and uses the full walk
 * only if no Control Bar was found. The cache is shared, so it is read and written under its lock,
 * which is released before the tree is searched.
 */
#include <algorithm>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/TransportElementCache.hpp"
#include "logic/TransportText.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// Running out of time or elements ends the whole walk, while the depth limit only cuts off the
// branch that reached it.
constexpr double kWalkSeconds = 8;
constexpr std::int64_t kWalkElements = 6000;
constexpr int kWalkDepth = 12;

// Takes one element from the budget; false when the walk must not read it (and is now tripped).
bool spend(HeaderWalkBudget& walk, const Clock& clock) {
    walk.remaining -= 1;
    // The count is lowered before it is tested, so a budget of 6000 lets 5999 elements be read and
    // trips on the next one.
    if (walk.remaining < 1 || clock.now() > walk.deadline) {
        walk.tripped = true;
        return false;
    }
    return true;
}

// A missing value or one that is no list gives an empty result, and list entries that are not
// elements are dropped, so callers can loop without checks.
std::vector<AXElement> elementsOf(const std::optional<AXValue>& value) {
    std::vector<AXElement> out;
    if (value && value->list())
        for (const auto& v : *value->list())
            if (auto* e = v.element()) out.push_back(*e);
    return out;
}

}  // namespace

// For a position such as "5 1 1 1" the first number is the bar, which is the part the callers here
// want.
std::optional<std::int64_t> LogicInspector::firstInteger(std::string_view text) {
    auto runs = transporttext::integerRuns(text);
    if (runs.empty()) return std::nullopt;
    return runs.front();
}

// Looks only at the window's direct children; anything deeper is left to the search that starts
// from these roots.
std::vector<AXElement> LogicInspector::controlBarRoots(const AXElement& window) const {
    std::vector<AXElement> roots;
    for (const auto& child : ax::children(s_.ax, window)) {
        auto description = s_.ax.copyAttributeValue(child, "AXDescription");
        if (description.ok() && description.value.text() &&
            text::trim(*description.value.text()) == "Control Bar")
            roots.push_back(child);
    }
    return roots;
}

namespace {

// The cycle's bars from the ruler: the bar under the region's left edge and its size in bars.
std::optional<std::pair<std::int64_t, std::int64_t>> cycleRangeFromRuler(const LogicInspector& inspector,
                                                                         AXBackend& ax,
                                                                         const AXElement& region) {
    // The question about a screen point goes to the region's parent, so without a parent there is
    // no range.
    auto parent = ax::element(ax, region, "AXParent");
    auto sizeValue = ax.copyAttributeValue(region, "AXSizeDescription");
    if (!parent || !sizeValue.ok() || !sizeValue.value.text()) return std::nullopt;
    const std::string sizeText = *sizeValue.value.text();
    Rect frame = inspector.frameForElement(region);
    if (frame.size.width <= 0) return std::nullopt;
    // Probes 3 points inside the left edge, at half height, so the point falls in the region's
    // first bar and not on the border with the one before. A region at x 200, y 50 with height 20
    // is probed at (203, 60).
    Point probe{frame.minX() + 3, frame.minY() + frame.size.height / 2};
    auto answer =
        ax.copyParameterizedAttributeValue(*parent, "AXValueDescriptionForScreenPoint", AXValue(probe));
    std::optional<std::int64_t> start;
    if (answer.ok() && answer.value.text())
        if (auto bar = LogicInspector::firstInteger(*answer.value.text()); bar && *bar > 0) start = bar;
    if (!start) {
        logTagged("readTransport", "ruler gave no bar for the cycle's left edge (status " +
                                       std::to_string(axCode(answer.error)) + ")");
        return std::nullopt;
    }
    auto runs = transporttext::integerRuns(sizeText);
    if (!text::contains(text::lowercase(sizeText), "bar") || runs.empty() || runs.front() <= 0) {
        logTagged("readTransport", "cycle length unreadable: " + sizeText);
        return std::nullopt;
    }
    // The end is the bar where the region stops, not the last bar inside it: start 5 with a length
    // of 4 bars ends at 9. A further part above zero rounds up, so 4 bars and 2 beats from bar 5
    // end at 10.
    std::int64_t end = *start + runs.front();
    if (std::any_of(runs.begin() + 1, runs.end(), [](std::int64_t v) { return v > 0; })) end += 1;
    return std::make_pair(*start, end);
}

// Holds references only and serves a single readTransport call, which owns both the reading and
// the budget. What it finds is written straight into the reading, so a walk cut short still leaves
// its findings there.
struct TransportWalk {
    LogicInspector& inspector;
    AXBackend& ax;
    const Clock& clock;
    LogicInspector::TransportReading& reading;
    HeaderWalkBudget& walk;

    void visit(const AXElement& element, int depth, int maxDepth, bool inTrackArea) {
        if (depth >= maxDepth || walk.tripped) return;
        if (!spend(walk, clock)) return;
        // One request fetches all five attributes, and the indexes used below follow the order of
        // these names. Changing the order means changing each index.
        auto values =
            inspector.copyAttributes(element, {"AXDescription", "AXChildren", "AXRole", "AXValue", "AXHelp"});
        std::string description;
        if (values[0] && values[0]->text()) description = text::trim(*values[0]->text());
        const std::string role = values[2] && values[2]->text() ? *values[2]->text() : "";
        const std::string help = values[4] && values[4]->text() ? *values[4]->text() : "";
        // Once set, the flag holds for everything beneath this element; it is passed by value, so
        // siblings are unaffected. It keeps buttons named Play, Record or Solo inside tracks, the
        // Inspector or the Mixer from being taken for the transport's own.
        if (!inTrackArea)
            inTrackArea = text::startsWith(description, "Tracks ") || description == "Inspector" ||
                          description == "Mixer";
        if (values[3])
            if (auto value = transporttext::plainText(*values[3])) {
                if (description == "Tempo") {
                    reading["tempo"] = *value;
                } else if (description == "Time Signature") {
                    reading["timeSignature"] = *value;
                } else if (description == "Play" && !inTrackArea) {
                    reading["isPlaying"] = *value == "1";
                } else if (description == "Record" && !inTrackArea) {
                    reading["recordLit"] = *value == "1";
                } else if (description == "Solo" && !inTrackArea) {
                    // Inside the track area only a lit Solo checkbox is noted, under a separate
                    // key. An unlit one writes nothing, so it cannot wipe out a lit one met
                    // earlier.
                    reading["globalSolo"] = *value == "1";
                } else if (description == "Solo" && *value == "1" && role == "AXCheckBox") {
                    reading["trackSoloed"] = true;
                }
            }
        if (role == "AXLayoutItem" && description == "cycle region") {
            // Without an AXHandles attribute, the region's presence alone means the cycle is on.
            // With it, the list must hold something; an empty one leaves cycleEnabled unset, not
            // false.
            auto names = ax.copyAttributeNames(element);
            if (!names.ok() ||
                std::find(names.value.begin(), names.value.end(), "AXHandles") == names.value.end()) {
                reading["cycleEnabled"] = true;
            } else {
                auto handles = ax.copyAttributeValue(element, "AXHandles");
                if (handles.ok() && handles.value.list() && !handles.value.list()->empty()) {
                    reading["cycleEnabled"] = true;
                    if (auto range = cycleRangeFromRuler(inspector, ax, element)) {
                        // Kept under their own keys because the locators may turn up later in the
                        // walk, and readTransport decides between the two sources once it is
                        // finished.
                        reading["rulerCycleStartBar"] = range->first;
                        reading["rulerCycleEndBar"] = range->second;
                    }
                }
            }
        }
        // The help text tells which locator this is, while the bar number comes from the
        // description.
        if (role == "AXGroup" && text::startsWith(help, "Left Locator,"))
            if (auto bar = LogicInspector::firstInteger(description)) reading["cycleStartBar"] = *bar;
        if (role == "AXGroup" && text::startsWith(help, "Right Locator,"))
            if (auto bar = LogicInspector::firstInteger(description)) reading["cycleEndBar"] = *bar;
        for (const auto& child : elementsOf(values[1])) {
            visit(child, depth + 1, maxDepth, inTrackArea);
            if (walk.tripped) break;
        }
    }
};

}  // namespace

// A key that is missing from the result means the value was not seen, not that it is off. This
// matters most after a tripped walk, whose partial reading is still returned.
LogicInspector::TransportReading LogicInspector::readTransport(const AXElement& window) {
    TransportReading reading = TransportReading::object();
    HeaderWalkBudget walk{s_.clock.now() + Clock::seconds(kWalkSeconds), kWalkElements, false};
    TransportWalk{*this, s_.ax, s_.clock, reading, walk}.visit(window, 0, kWalkDepth, false);
    if (walk.tripped) {
        std::vector<std::string> keys;
        for (const auto& item : reading.items()) keys.push_back(item.key());
        std::sort(keys.begin(), keys.end());
        logTagged("readTransport", "walk budget tripped, keys: " + text::join(keys, ","));
    }
    if (reading.contains("recordLit")) {
        // Settled after the walk because Play may come later in the tree than Record. A lit button
        // while playing means recording, a lit button while stopped means not recording, and a lit
        // button with no known play state counts as recording.
        auto lit = reading["recordLit"];
        reading.erase("recordLit");
        if (lit.is_boolean()) {
            if (!lit.get<bool>())
                reading["isRecording"] = false;
            else
                reading["isRecording"] = reading.contains("isPlaying") && reading["isPlaying"].is_boolean()
                                             ? reading["isPlaying"].get<bool>()
                                             : true;
        }
    }
    // One soloed track is enough to report solo as on, even if the Solo button outside the track
    // area read as off.
    if (reading.contains("trackSoloed")) {
        reading.erase("trackSoloed");
        reading["globalSolo"] = true;
    }
    std::optional<std::int64_t> rulerStart, rulerEnd;
    // Both helper keys are erased whether or not their value was usable, so callers only see the
    // final names.
    for (auto [key, slot] :
         {std::pair{"rulerCycleStartBar", &rulerStart}, std::pair{"rulerCycleEndBar", &rulerEnd}}) {
        if (!reading.contains(key)) continue;
        if (reading[key].is_number_integer()) *slot = reading[key].get<std::int64_t>();
        reading.erase(key);
    }
    const bool cycleOn = reading.contains("cycleEnabled") && reading["cycleEnabled"] == true;
    // The ruler fills in only while the cycle is on and a locator is missing, and then replaces
    // both ends so they come from one source. With just a start of 5 found and a ruler range of 9
    // to 13, the result is 9 and 13.
    if (cycleOn && (!reading.contains("cycleStartBar") || !reading.contains("cycleEndBar")) && rulerStart &&
        rulerEnd) {
        reading["cycleStartBar"] = *rulerStart;
        reading["cycleEndBar"] = *rulerEnd;
    }
    return reading;
}

// An empty result means the state is unknown, which callers must keep apart from stopped.
std::optional<bool> LogicInspector::transportPlayingState(const AXElement& window) {
    auto answer = [&](const AXElement& element) -> std::optional<bool> {
        auto values = copyAttributes(element, {"AXDescription", "AXValue"});
        // The description is checked on each read, since a cached element may no longer be the
        // Play button. A Play button whose value has no plain text counts as not playing.
        if (!values[0] || !values[0]->text() || text::trim(*values[0]->text()) != "Play" || !values[1])
            return std::nullopt;
        auto value = transporttext::plainText(*values[1]);
        return value && *value == "1";
    };
    std::optional<AXElement> cached;
    {
        std::lock_guard guard(transportElementCacheLock());
        auto& cache = transportElementCache();
        // The element is copied out so that asking it for its state happens after the lock is
        // released.
        if (cache.belongsTo(window)) cached = cache.playButton;
    }
    if (cached)
        if (auto state = answer(*cached)) return state;

    auto roots = controlBarRoots(window);
    std::function<std::optional<std::pair<AXElement, bool>>(const AXElement&, int)> search =
        [&](const AXElement& element, int depth) -> std::optional<std::pair<AXElement, bool>> {
        if (auto state = answer(element)) return std::make_pair(element, *state);
        // The element is tested before the depth, so the search reaches depth 5 below a root and
        // goes no further.
        if (depth > 4) return std::nullopt;
        for (const auto& child : ax::children(s_.ax, element))
            if (auto hit = search(child, depth + 1)) return hit;
        return std::nullopt;
    };
    for (const auto& root : roots) {
        if (auto hit = search(root, 0)) {
            std::lock_guard guard(transportElementCacheLock());
            auto& cache = transportElementCache();
            // The cache is tied to this window before the button goes in, because belongsTo is
            // what lets the next call use it.
            cache.claim(window);
            cache.playButton = hit->first;
            return hit->second;
        }
    }
    // With a Control Bar present but no Play button in it, the state is left unknown instead of
    // starting the full walk, which can take up to 8 seconds.
    if (!roots.empty()) return std::nullopt;
    auto reading = readTransport(window);
    if (reading.contains("isPlaying") && reading["isPlaying"].is_boolean())
        return reading["isPlaying"].get<bool>();
    return std::nullopt;
}

}  // namespace velmora
