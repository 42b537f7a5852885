#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"
#include "support/CompanionPluginNames.hpp"

namespace velmora {

namespace {

constexpr int kSlotDepth = 10;

// Groups that hold "open" and "bypass" controls without being a slot.
bool isExcludedGroup(const std::string& description) {
    static const char* const kExcluded[] = {"Control Bar", "Inspector", "Tracks", "Project",
                                            "Read, automation"};
    return std::any_of(std::begin(kExcluded), std::end(kExcluded),
                       [&](const char* e) { return description == e; });
}

// The labels Logic shortens plug-in names to in narrow slots, keyed in lower case.
const std::map<std::string, std::string>& contractedSlotNames() {
    static const std::map<std::string, std::string> names{
        {"adlimit", "Adaptive Limiter"},  {"st-delay", "Stereo Delay"}, {"multipr", "Multipressor"},
        {"pitchcor", "Pitch Correction"}, {"pshft", "Pitch Shifter"},   {"smpledly", "Sample Delay"},
        {"dirmix", "Direction Mixer"}};
    return names;
}

// What the slot walk needs of one element, all in one multiple-attribute request: the role and
// description tell a slot group, the value is a bypass check box's state, the children are walked
// and the position's top edge orders the chain.
const std::vector<std::string> kSlotAttributes{"AXRole", "AXDescription", "AXValue", "AXChildren",
                                               "AXPosition"};

struct SlotElement {
    AXElement element;
    std::string role;
    std::optional<std::string> description;  // untrimmed
    std::optional<AXValue> value;
    std::vector<AXElement> children;
    double top = 0;
};

SlotElement readSlotElement(AXBackend& ax, const AXElement& element) {
    auto values = ax::copyAttributes(ax, element, kSlotAttributes);
    SlotElement e;
    e.element = element;
    e.role = ax::textOf(values[0]).value_or("");
    e.description = ax::textOf(values[1]);
    e.value = std::move(values[2]);
    e.children = ax::elementsOf(values[3]).value_or(std::vector<AXElement>{});
    if (values[4] && values[4]->point() && std::isfinite(values[4]->point()->y))
        e.top = values[4]->point()->y;
    return e;
}

// A bypass check box's value as the box shows it: a number 1 reads "1".
bool bypassedValue(const std::optional<AXValue>& value) {
    if (!value) return false;
    if (const double* n = value->number()) return *n == 1.0;
    if (const bool* b = value->boolean()) return *b;
    if (const std::string* t = value->text()) return *t == "1";
    return false;
}

struct SlotFound {
    PluginSlot slot;
    double top = 0;
};

// A slot is a described group whose own children include an "open" control and a "bypass" check
// box; its subtree is not walked further. Each child is read once, with everything both the slot
// test and the walk below need of it.
void walkSlots(AXBackend& ax, const SlotElement& e, std::vector<SlotFound>& found, int depth, int maxDepth) {
    if (depth >= maxDepth) return;
    const std::optional<std::string> description =
        e.description ? std::optional<std::string>(text::trim(*e.description)) : std::nullopt;
    std::vector<SlotElement> children;
    children.reserve(e.children.size());
    const bool candidate = e.role == "AXGroup" && description && !description->empty() && !e.children.empty();
    if (candidate) {
        bool hasOpen = false, hasBypass = false, bypassed = false;
        for (const auto& child : e.children) {
            children.push_back(readSlotElement(ax, child));
            const auto& c = children.back();
            const std::string lower = c.description ? text::lowercase(*c.description) : std::string();
            if (lower == "open") hasOpen = true;
            if (lower == "bypass" && c.role == "AXCheckBox") {
                hasBypass = true;
                if (c.value) bypassed = bypassedValue(c.value);
            }
        }
        if (hasOpen && hasBypass && !isExcludedGroup(*description)) {
            found.push_back(
                {PluginSlot{LogicInspector::expandContractedSlotName(*description), e.element, bypassed},
                 e.top});
            return;
        }
    }
    if (depth + 1 >= maxDepth) return;
    for (std::size_t i = 0; i < e.children.size(); ++i) {
        if (candidate)
            walkSlots(ax, children[i], found, depth + 1, maxDepth);
        else
            walkSlots(ax, readSlotElement(ax, e.children[i]), found, depth + 1, maxDepth);
    }
}
}  // namespace

std::string LogicInspector::expandContractedSlotName(const std::string& name) {
    const auto& names = contractedSlotNames();
    auto it = names.find(text::trimSpaces(text::lowercase(name)));
    return it == names.end() ? name : it->second;
}

bool LogicInspector::isVelmoraSlot(const std::string& name) {
    // Lengths and starts count characters as the user sees them, not bytes.
    const std::string n = text::trimSpaces(text::lowercase(name));
    const std::string display = text::lowercase(CompanionPluginNames::kDisplayName);
    const std::string oneWord = text::replaceAll(display, " ", "");
    if (text::contains(n, CompanionPluginNames::kProjectFragment)) return true;
    if (text::contains(n, oneWord) || text::contains(n, display)) return true;
    if (text::startsWith(n, text::prefixCharacters(display, 10))) return true;
    // A short label: the first word, its blank and at most two more characters ("Velmora X"). The
    // first word alone ("Velmora", whose blank the trim took) counts too; the word run on into a
    // longer one ("Velmorable") does not.
    const std::string start = text::prefixCharacters(display, 8);
    if (n == text::trimSpaces(start)) return true;
    return text::startsWith(n, start) && text::characterCount(n) <= 10;
}

void LogicInspector::findPluginSlots(const AXElement& element, std::vector<PluginSlot>& slots, int depth,
                                     int maxDepth) {
    if (depth >= maxDepth) return;
    std::vector<SlotFound> found;
    walkSlots(s_.ax, readSlotElement(s_.ax, element), found, depth, maxDepth);
    for (auto& f : found) slots.push_back(std::move(f.slot));
}

std::vector<PluginSlot> LogicInspector::findTrackPluginSlots(const AXElement& window) {
    auto strip = firstMixerStrip(window);
    if (!strip) return {};
    std::vector<SlotFound> found;
    walkSlots(s_.ax, readSlotElement(s_.ax, *strip), found, 0, kSlotDepth);
    // Only the top edge orders the chain (0 when unreadable); it came with the slot's own read.
    std::stable_sort(found.begin(), found.end(),
                     [](const SlotFound& a, const SlotFound& b) { return a.top < b.top; });
    std::vector<PluginSlot> sorted;
    sorted.reserve(found.size());
    for (auto& f : found) sorted.push_back(std::move(f.slot));
    return sorted;
}

std::vector<PluginSlot> LogicInspector::findTrackPluginSlotsSettled(const AXElement& window,
                                                                    double deadline) {
    auto sameNames = [](const std::vector<PluginSlot>& a, const std::vector<PluginSlot>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                          [](const PluginSlot& x, const PluginSlot& y) { return x.name == y.name; });
    };
    auto previous = findTrackPluginSlots(window);
    const auto end = s_.clock.now() + Clock::seconds(std::max(deadline, 0.0));
    bool emptyConfirmedOnce = false;
    while (deadline > 0 && s_.clock.now() < end) {
        s_.clock.sleepSeconds(0.12);
        auto current = findTrackPluginSlots(window);
        if (sameNames(previous, current)) {
            if (!current.empty()) return current;
            if (emptyConfirmedOnce) return current;
            emptyConfirmedOnce = true;
        } else {
            emptyConfirmedOnce = false;
        }
        previous = std::move(current);
    }
    logTagged("findTrackPluginSlotsSettled",
              fmt::format("scan never stabilized within {:.1f}s \u2014 returning last read ({} slots)",
                          deadline, previous.size()));
    return previous;
}

}  // namespace velmora
