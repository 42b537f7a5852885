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

std::string trimBlanksAndTabs(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

// The labels Logic shortens plug-in names to in narrow slots, keyed in lower case.
const std::map<std::string, std::string>& contractedSlotNames() {
    static const std::map<std::string, std::string> names{
        {"adlimit", "Adaptive Limiter"},  {"st-delay", "Stereo Delay"}, {"multipr", "Multipressor"},
        {"pitchcor", "Pitch Correction"}, {"pshft", "Pitch Shifter"},   {"smpledly", "Sample Delay"},
        {"dirmix", "Direction Mixer"}};
    return names;
}

}  // namespace

std::string LogicInspector::expandContractedSlotName(const std::string& name) {
    const auto& names = contractedSlotNames();
    auto it = names.find(trimBlanksAndTabs(text::lowercase(name)));
    return it == names.end() ? name : it->second;
}

bool LogicInspector::isVelmoraSlot(const std::string& name) {
    const std::string n = text::trim(text::lowercase(name));
    const std::string display = text::lowercase(CompanionPluginNames::kDisplayName);
    const std::string oneWord = text::replaceAll(display, " ", "");
    if (text::contains(n, CompanionPluginNames::kProjectFragment)) return true;
    if (text::contains(n, oneWord) || text::contains(n, display)) return true;
    if (text::startsWith(n, display.substr(0, 10))) return true;
    // A short label such as the plain name the picker is asked for ("Velmora").
    return n.size() <= 10 && text::startsWith(n, text::trim(display.substr(0, 8)));
}

void LogicInspector::findPluginSlots(const AXElement& element, std::vector<PluginSlot>& slots, int depth,
                                     int maxDepth) {
    if (depth >= maxDepth) return;
    auto attributes = copyAttributes(element, {"AXRole", "AXDescription", "AXChildren"});
    const AXValue* roleValue = attributes[0] ? &*attributes[0] : nullptr;
    const std::string role = roleValue && roleValue->text() ? *roleValue->text() : std::string();
    std::optional<std::string> description;
    if (attributes[1] && attributes[1]->text()) description = text::trim(*attributes[1]->text());
    std::vector<AXElement> children;
    if (attributes[2] && attributes[2]->list())
        for (const auto& v : *attributes[2]->list())
            if (const AXElement* e = v.element()) children.push_back(*e);

    if (role == "AXGroup" && description && !description->empty() && !children.empty()) {
        bool hasOpen = false, hasBypass = false, bypassed = false;
        for (const auto& child : children) {
            // The value comes in the same request: only a bypass check box's is used.
            auto values = copyAttributes(child, {"AXDescription", "AXRole", "AXValue"});
            const std::string lower =
                values[0] && values[0]->text() ? text::lowercase(*values[0]->text()) : std::string();
            const std::string childRole = values[1] && values[1]->text() ? *values[1]->text() : std::string();
            if (lower == "open") hasOpen = true;
            if (lower == "bypass" && childRole == "AXCheckBox") {
                hasBypass = true;
                if (const auto& value = values[2]) {
                    // The value's text form: a number 1 reads "1", as a check box shows it.
                    if (const double* n = value->number())
                        bypassed = *n == 1.0;
                    else if (const bool* b = value->boolean())
                        bypassed = *b;
                    else if (const std::string* t = value->text())
                        bypassed = *t == "1";
                    else
                        bypassed = false;
                }
            }
        }
        if (hasOpen && hasBypass && !isExcludedGroup(*description)) {
            slots.push_back(PluginSlot{expandContractedSlotName(*description), element, bypassed});
            return;
        }
    }
    for (const auto& child : children) findPluginSlots(child, slots, depth + 1, maxDepth);
}

std::vector<PluginSlot> LogicInspector::findTrackPluginSlots(const AXElement& window) {
    auto strip = firstMixerStrip(window);
    if (!strip) return {};
    std::vector<PluginSlot> slots;
    findPluginSlots(*strip, slots, 0, kSlotDepth);
    std::vector<std::pair<double, std::size_t>> order;
    // Only the top edge orders the chain: one read of the position per slot (0 when unreadable).
    for (std::size_t i = 0; i < slots.size(); ++i) {
        auto position = ax::point(s_.ax, slots[i].element, "AXPosition");
        order.emplace_back(position && std::isfinite(position->y) ? position->y : 0.0, i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PluginSlot> sorted;
    sorted.reserve(slots.size());
    for (const auto& o : order) sorted.push_back(std::move(slots[o.second]));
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
