/*
 * Reads Logic's channel strips through the accessibility tree: it finds the Mixer area in the
 * Inspector, takes its strips, and derives the output track's name, a track's routing and a JSON
 * record of a strip's controls; track mutes come from the track headers instead. The single-track
 * readers use the first strip of the area, so the wanted track has to be selected beforehand,
 * which selectAndVerifyTrack does and confirms. The last output name recognised by its strip is
 * kept in lastOutputName and serves when the strips give no answer.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <utf8proc.h>

#include "base/Text.hpp"
#include "kernel/AXLocator.hpp"
#include "kernel/AXRead.hpp"
#include "kernel/SettleWaiter.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

// The text of an "AXValue" as the platform prints it: a string unchanged, a number in decimal.
std::optional<std::string> valueText(const AXValue& v) {
    if (auto* s = v.text()) return *s;
    if (auto* n = v.number()) return text::formatNumber(*n);
    // Mute and solo stay text like the other controls. For other kinds of value the result is
    // empty, and readStripData then stores no key.
    if (auto* b = v.boolean()) return std::string(*b ? "1" : "0");
    return std::nullopt;
}

// A strip with a bounce button is taken to be the output, whatever its name.
bool hasBounceButton(AXBackend& ax, const AXElement& strip) {
    return ax::findDescendant(ax, strip, "bounce", std::string("AXButton"), 2).has_value();
}

struct RoutingCandidate {
    std::string description;
    // Top edge of the button; y grows downward, so a smaller value is higher on the strip.
    double y = 0;
};

// Gathers the routing buttons and the height of the topmost plug-in control in one walk.
// firstPluginY is only ever lowered, so the caller must start it at kNoPlugin. Elements at
// maxDepth or deeper are not read.
void collectRoutingButtons(AXBackend& ax, const AXElement& element, std::vector<RoutingCandidate>& candidates,
                           double& firstPluginY, int depth, int maxDepth) {
    if (depth >= maxDepth) return;
    if (ax::string(ax, element, "AXRole") == "AXButton") {
        auto description = text::trim(ax::string(ax, element, "AXDescription"));
        auto lower = text::lowercase(description);
        // "Stereo Output" must match exactly, while the prefixes ignore case. Their trailing blank
        // keeps out a bare "Bus", since the description is already trimmed.
        if (description == "Stereo Output" || text::startsWith(lower, "bus ") ||
            text::startsWith(lower, "output ") || text::startsWith(lower, "surround ")) {
            candidates.push_back({description, AXLocator::frame(ax, element).minY()});
        } else if (lower == "insert bar" || lower == "audio plug-in") {
            // Plug-in controls are not candidates; they mark the line against which the routing
            // buttons are judged.
            firstPluginY = std::min(firstPluginY, AXLocator::frame(ax, element).minY());
        }
    }
    for (const auto& child : ax::children(ax, element))
        collectRoutingButtons(ax, child, candidates, firstPluginY, depth + 1, maxDepth);
}

// Larger than a real position, so the first plug-in control replaces it and an unchanged value
// means there was none.
constexpr double kNoPlugin = std::numeric_limits<double>::max();

// The routing buttons of a strip and the top of its highest plug-in control (kNoPlugin: none).
std::pair<std::vector<RoutingCandidate>, double> routingButtons(AXBackend& ax, const AXElement& strip) {
    std::vector<RoutingCandidate> candidates;
    double firstPluginY = kNoPlugin;
    collectRoutingButtons(ax, strip, candidates, firstPluginY, 0, 12);
    return {std::move(candidates), firstPluginY};
}

// The first candidate above the first plug-in control whose description begins with "bus ".
std::optional<std::string> inputBusAbove(const std::vector<RoutingCandidate>& candidates,
                                         double firstPluginY) {
    // Chosen by height, not by place in the list: with plug-ins from y = 300, "Bus 2" at 280, "Bus
    // 5" at 250 and "Bus 9" at 400, the result is "Bus 5".
    const RoutingCandidate* best = nullptr;
    for (const auto& c : candidates)
        if (c.y < firstPluginY && text::startsWith(text::lowercase(c.description), "bus ") &&
            (!best || c.y < best->y))
            best = &c;
    if (!best) return std::nullopt;
    return best->description;
}

// The lowest candidate (largest y; the first of equals) passing the test.
template <class Test>
std::optional<std::string> lowest(const std::vector<RoutingCandidate>& candidates, Test test) {
    const RoutingCandidate* best = nullptr;
    for (const auto& c : candidates)
        if (test(c) && (!best || c.y > best->y)) best = &c;
    if (!best) return std::nullopt;
    return best->description;
}

// The window is depth 0 and its children depth 1, so the deepest element examined is at depth 9.
constexpr int kMixerAreaDepth = 10;

// One element as the Mixer-area search reads it, in one request.
struct DescribedElement {
    AXElement element;
    std::string description;  // trimmed
    std::string role;
    std::vector<AXElement> children;

    // The role is needed as well, because the parent of an area can be described "Mixer" too.
    bool isMixerArea() const { return description == "Mixer" && role == "AXLayoutArea"; }
};

// The values come back in the order of the requested names. A missing one becomes empty text or an
// empty list, so an unreadable element matches nothing and ends its branch.
DescribedElement readDescribed(AXBackend& ax, const AXElement& element) {
    auto values = ax::copyAttributes(ax, element, {"AXDescription", "AXRole", "AXChildren"});
    return {element, text::trim(ax::textOf(values[0]).value_or("")), ax::textOf(values[1]).value_or(""),
            ax::elementsOf(values[2]).value_or(std::vector<AXElement>{})};
}

// The first element described "Mixer" with the role "AXLayoutArea", depth first from `e` (already
// read at `depth`); elements at kMixerAreaDepth or deeper are not looked at.
std::optional<AXElement> firstMixerArea(AXBackend& ax, const DescribedElement& e, int depth) {
    if (depth >= kMixerAreaDepth) return std::nullopt;
    if (e.isMixerArea()) return e.element;
    // Stops before the children are read, since the next call would reject them at the limit
    // anyway.
    if (depth + 1 >= kMixerAreaDepth) return std::nullopt;
    // Children are read one at a time, so siblings after a hit cost no request.
    for (const auto& child : e.children)
        if (auto found = firstMixerArea(ax, readDescribed(ax, child), depth + 1)) return found;
    return std::nullopt;
}

// The first Mixer area of the window, depth first, except that the window's Inspector (a child
// described "Inspector"), which holds the channel strips, is searched before the rest of the window;
// the rest is walked only when the Inspector holds none.
std::optional<AXElement> findMixerArea(AXBackend& ax, const AXElement& window) {
    const DescribedElement root = readDescribed(ax, window);
    if (root.isMixerArea()) return root.element;
    // The window's children are read once and serve both passes below.
    std::vector<DescribedElement> top;
    top.reserve(root.children.size());
    for (const auto& child : root.children) top.push_back(readDescribed(ax, child));
    for (const auto& child : top)
        if (child.description == "Inspector")
            if (auto found = firstMixerArea(ax, child, 1)) return found;
    for (const auto& child : top)
        if (child.description != "Inspector")
            if (auto found = firstMixerArea(ax, child, 1)) return found;
    return std::nullopt;
}

// The Inspector's area, not the Mixer window's pane (an area whose parent is described "Mixer"), and
// no wider than the Inspector.
bool acceptedMixerArea(AXBackend& ax, const AXElement& area) {
    auto values = ax::copyAttributes(ax, area, {"AXParent", "AXSize"});
    // Only a parent that can be read and is described "Mixer" refuses the area; an unreadable
    // parent does not.
    if (values[0] && values[0]->element() &&
        ax::string(ax, *values[0]->element(), "AXDescription") == "Mixer")
        return false;
    // A missing size counts as width 0 and passes, as does exactly 400; a width of 640 is refused.
    const double width = values[1] && values[1]->size() ? values[1]->size()->width : 0.0;
    return !(width > 400);
}

}  // namespace

// Only the first area found is tested. If it is refused the result is empty, and no other area is
// searched for.
std::optional<AXElement> LogicInspector::inspectorMixerArea(const AXElement& window) const {
    auto area = findMixerArea(s_.ax, window);
    if (area && acceptedMixerArea(s_.ax, *area)) return area;
    return std::nullopt;
}

// The front strip stands for the selected track, so the answer changes with the selection.
std::optional<AXElement> LogicInspector::firstMixerStrip(const AXElement& window) const {
    auto area = inspectorMixerArea(window);
    if (!area) return std::nullopt;
    auto strips = ax::children(s_.ax, *area);
    if (strips.empty()) return std::nullopt;
    return strips.front();
}

// Tries four sources in falling order of certainty: a strip with a bounce button, a strip whose
// description is a master track name, the name remembered for this window title, and finally
// "Stereo Out".
std::string LogicInspector::outputTrackName(const AXElement& window) {
    if (auto area = inspectorMixerArea(window)) {
        auto read = s_.ax.copyAttributeValue(*area, "AXChildren");
        if (read.ok() && read.value.list()) {
            std::vector<AXElement> strips;
            for (const auto& v : *read.value.list())
                if (auto* el = v.element()) strips.push_back(*el);
            std::vector<std::pair<AXElement, std::string>> kept;
            // Goes from the last strip to the first, so the later of two matches wins. Strips
            // without a description are dropped, as they could not supply a name.
            for (auto it = strips.rbegin(); it != strips.rend(); ++it) {
                auto description = text::trimSpaces(ax::string(s_.ax, *it, "AXDescription"));
                if (!description.empty()) kept.emplace_back(*it, description);
            }
            // The whole list is checked for the button before names are considered, so a strip
            // that is merely named like a master cannot win over one that has the button.
            for (const auto& [strip, description] : kept)
                if (hasBounceButton(s_.ax, strip)) {
                    // Stored with the window title, so that a window with another title does not
                    // inherit the name.
                    lastOutputName = std::make_pair(windowTitle(window), description);
                    return description;
                }
            // A match by name alone is weaker evidence and is not remembered.
            for (const auto& [strip, description] : kept)
                if (isMasterTrackName(description)) return description;
        }
    }
    if (lastOutputName && lastOutputName->first == windowTitle(window)) return lastOutputName->second;
    return "Stereo Out";
}

// With no window there is no title to compare, so the remembered name is used whichever window it
// came from.
std::string LogicInspector::outputTrackName() {
    if (auto window = findMainWindow()) return outputTrackName(*window);
    return lastOutputName ? lastOutputName->second : std::string("Stereo Out");
}

// The Inspector may follow a new selection with a delay, so this polls for up to 1.5 seconds. The
// strip is fetched afresh at each attempt, because one fetched earlier could still belong to the
// previous track.
bool LogicInspector::selectedStripIsOutput(const AXElement& window) {
    return SettleWaiter::wait(s_.clock, 1.5, 0.15, [&] {
        auto strip = firstMixerStrip(window);
        return strip && hasBounceButton(s_.ax, *strip);
    });
}

// Works out each track's effective mute, counting the folders around it. Without a main window the
// snapshot stays empty.
TrackAudibilitySnapshot LogicInspector::trackAudibilitySnapshot() {
    TrackAudibilitySnapshot snapshot;
    auto window = findMainWindow();
    if (!window) return snapshot;
    struct OpenFolder {
        int indent;
        bool muted;
    };
    // The folders enclosing the current row, outermost first. This relies on a folder's header
    // coming before its contents. After a muted folder at indent 0, an unmuted track at indent 1
    // counts as muted; the next row at indent 0 removes the folder and is judged by its own mute.
    std::vector<OpenFolder> folders;
    std::map<std::string, bool> allMuted;
    for (const auto& [header, indent] : findTrackHeadersWithIndent(*window)) {
        while (!folders.empty() && folders.back().indent >= indent) folders.pop_back();
        // Entries are pushed with their own effective mute, so the innermost one carries the outer ones.
        bool muted =
            std::any_of(folders.begin(), folders.end(), [](const OpenFolder& f) { return f.muted; }) ||
            header.isMuted;
        if (header.isFolder) folders.push_back({indent, muted});
        snapshot.mutedByTrackNumber[header.trackNumber] = muted;
        snapshot.nameByTrackNumber[header.trackNumber] = header.name;
        // Tracks can share a name, so a name counts as muted only if all its tracks are: a muted
        // "Drums" and an audible "drums" share one key, which ends up false. The names stored in
        // allMutedNames are lower case, and lookups must match that.
        auto key = text::lowercase(header.name);
        auto [it, inserted] = allMuted.emplace(key, muted);
        if (!inserted) it->second = it->second && muted;
    }
    for (const auto& [name, muted] : allMuted)
        if (muted) snapshot.allMutedNames.insert(name);
    return snapshot;
}

// Turns a send's description into its bus number: "Bus 12" and "B 12" give 12, while "Bus12", "Bus
// 1234" and "Bus 3 x" give nothing. Capitals matter.
std::optional<int> LogicInspector::sendRowBusNumber(std::string_view description) {
    std::string s = text::trim(description);
    // A view into s, which therefore has to stay alive and unchanged while the text is parsed.
    std::string_view rest = s;
    // "Bus" has to be tested before "B": otherwise "Bus 7" would leave "us 7" and fail for want of
    // a blank.
    if (text::startsWith(rest, "Bus")) {
        rest.remove_prefix(3);
    } else if (text::startsWith(rest, "B")) {
        rest.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    std::size_t blanks = 0;
    while (blanks < rest.size() && std::isspace(static_cast<unsigned char>(rest[blanks]))) ++blanks;
    if (blanks == 0) return std::nullopt;
    rest.remove_prefix(blanks);
    // At most three digits are accepted, so the number stays within 999 and cannot overflow.
    if (rest.empty() || rest.size() > 3) return std::nullopt;
    int number = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    return number;
}

// Failures come back as an object holding only "error", so callers must look for that key before
// using the rest.
StripData LogicInspector::readChannelStrip(const AXElement& window) const {
    auto area = inspectorMixerArea(window);
    if (!area) return StripData{{"error", "Mixer area not found"}};
    auto strips = ax::children(s_.ax, *area);
    if (strips.empty()) return StripData{{"error", "No channel strip found"}};
    StripData strip = StripData::object();
    readStripData(strips.front(), strip, 0, 10);
    return strip;
}

// Walks the strip depth first and merges the controls it recognises into one shared object. A
// later match overwrites an earlier one, except for the name, where the first is kept, and the
// sends, which accumulate.
void LogicInspector::readStripData(const AXElement& element, StripData& strip, int depth,
                                   int maxDepth) const {
    if (depth >= maxDepth) return;
    if (!strip.is_object()) strip = StripData::object();
    auto description = text::trim(ax::string(s_.ax, element, "AXDescription"));
    auto role = ax::string(s_.ax, element, "AXRole");
    auto title = text::trim(ax::string(s_.ax, element, "AXTitle"));
    auto help = ax::string(s_.ax, element, "AXHelp");
    // Read as a typed value because a control may hold a number or a boolean instead of text.
    auto value = s_.ax.copyAttributeValue(element, "AXValue");

    // An empty display text sets no key, which leaves room for the level text field to fill it.
    auto displayOf = [&](const char* key) {
        auto shown = ax::string(s_.ax, element, "AXValueDescription");
        if (!shown.empty()) strip[key] = shown;
    };
    if (value.ok())
        if (auto shown = valueText(value.value)) {
            if (description == "volume fader" && role == "AXSlider") {
                strip["volume"] = *shown;
                displayOf("volumeDisplay");
            } else if (description == "pan" && role == "AXSlider") {
                strip["pan"] = *shown;
                displayOf("panDisplay");
            } else if (description == "name" && role == "AXTextField") {
                if (!strip.contains("name")) strip["name"] = *shown;
            } else if (description == "channel mode") {
                strip["channelMode"] = *shown;
            } else if (description == "mute") {
                strip["mute"] = *shown;
            } else if (description == "solo") {
                strip["solo"] = *shown;
            }
        }

    // The fader's own display text wins in either order of visits: displayOf overwrites, while
    // this field only fills a gap.
    if (role == "AXTextField" && description == "volume fader level" && !strip.contains("volumeDisplay")) {
        // One split at the first comma, empty pieces dropped, the last piece kept.
        std::string_view last = title;
        // "Level, -3.5" gives "-3.5" and "Level," gives "Level". Later commas are left alone, so
        // "a,b,c" gives "b,c".
        if (auto comma = title.find(','); comma != std::string::npos) {
            std::string_view after = std::string_view(title).substr(comma + 1);
            last = after.empty() ? std::string_view(title).substr(0, comma) : after;
        }
        auto piece = text::trimSpaces(last);
        if (!piece.empty()) strip["volumeDisplay"] = piece;
    }
    if (role == "AXButton") {
        // Slots are recognised by their help text, because their description holds the current
        // routing, which varies.
        if (text::startsWith(help, "Output slot")) strip["output"] = description;
        if (text::startsWith(help, "Input slot")) {
            strip["input"] = description;
            if (text::startsWith(description, "Bus ")) strip["inputBus"] = description;
        }
    }
    if (role == "AXGroup")
        if (auto bus = sendRowBusNumber(description)) {
            // Rebuilding the label from the number gives "B 5" and "Bus 5" the same text, so the
            // duplicate test below treats them as one send.
            auto label = "Bus " + std::to_string(*bus);
            auto& sends = strip["sends"];
            // Indexing a missing key creates it as null, so the first send turns it into an array.
            if (!sends.is_array()) sends = StripData::array();
            if (std::find(sends.begin(), sends.end(), label) == sends.end()) sends.push_back(label);
        }
    for (const auto& child : ax::children(s_.ax, element)) readStripData(child, strip, depth + 1, maxDepth);
}

std::optional<std::string> LogicInspector::readTrackInputBus(const AXElement& window) const {
    auto strip = firstMixerStrip(window);
    if (!strip) return std::nullopt;
    auto [candidates, firstPluginY] = routingButtons(s_.ax, *strip);
    // Without a plug-in control there is no line to divide the strip, so a bus button cannot be
    // identified as an input.
    if (firstPluginY == kNoPlugin) return std::nullopt;
    return inputBusAbove(candidates, firstPluginY);
}

std::optional<std::string> LogicInspector::readTrackOutput(const AXElement& window) const {
    auto strip = firstMixerStrip(window);
    if (!strip) return std::nullopt;
    auto [candidates, firstPluginY] = routingButtons(s_.ax, *strip);
    if (candidates.empty()) return std::nullopt;
    auto any = [](const RoutingCandidate&) { return true; };
    // With no dividing line, height alone decides and the bottom routing button is taken.
    if (firstPluginY == kNoPlugin) return lowest(candidates, any);
    if (auto bus = inputBusAbove(candidates, firstPluginY)) return bus;
    // A plain copy, because a lambda cannot capture a structured binding before C++20.
    const double pluginTop = firstPluginY;
    // With "Stereo Output" at y = 120, plug-ins from 200 and "Output 3-4" at 420, this gives
    // "Output 3-4". If only the button at 120 exists, the last line returns that one.
    if (auto below = lowest(candidates, [pluginTop](const RoutingCandidate& c) { return c.y >= pluginTop; }))
        return below;
    return lowest(candidates, any);
}

// Selects a track and returns its window only once the Inspector's strip shows the track's name,
// so that later strip reads concern the right track.
std::optional<AXElement> LogicInspector::selectAndVerifyTrack(const std::string& reference) {
    auto selected = selectTrack(reference);
    if (!selected) return std::nullopt;
    const TrackHeader header = selected->header;
    AXElement window = selected->mainWindow;
    // Captures window by reference, so after the retry it reads the newly returned window. The
    // header stays that of the first selection, which keeps the retry aimed at the same track. A
    // missing name, including an error result, compares as empty text.
    auto shows = [&] {
        auto strip = readChannelStrip(window);
        auto it = strip.find("name");
        std::string shown = it != strip.end() && it->is_string() ? it->get<std::string>() : std::string();
        return text::equalsIgnoringCase(shown, header.name);
    };
    if (SettleWaiter::wait(s_.clock, 0.3, 0.05, shows)) return window;

    logTagged("selectAndVerifyTrack",
              "First select landed on wrong strip (wanted '" + header.name + "'). Retrying.");
    // The retry goes by number, as in "#7", because a name may be shared by several tracks. It
    // also allows a longer wait, 0.8 seconds instead of 0.3.
    if (auto again = selectTrack("#" + std::to_string(header.trackNumber))) {
        window = again->mainWindow;
        if (SettleWaiter::wait(s_.clock, 0.8, 0.05, shows)) return window;
    }
    logTagged("selectAndVerifyTrack", "Retry also missed. Giving up.");
    return std::nullopt;
}

}  // namespace velmora
