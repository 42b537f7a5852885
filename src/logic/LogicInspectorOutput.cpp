/*
 * Reads a channel strip's Output slot and reroutes a track by working Logic's own output menu.
 * setTrackOutput selects the track, waits until the Inspector shows its strip, opens the menu,
 * chooses an item, presses it and rereads the slot until the change is visible. The order matters:
 * the old output and the strip's input bus are read before the menu opens, and the exits between
 * opening and pressing cancel the menu. Two other methods look at the second strip in the
 * Inspector, the one beside the selected track.
 */
#include <functional>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/BusMenuEntry.hpp"
#include "logic/KnownBusUse.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Workspace.hpp"

namespace velmora {

namespace {

// The request is trimmed and put in lower case before the lookup, so entries here must be lower
// case. These words are settled before the bus list is consulted, so they win over an aux of the
// same name.
const std::set<std::string> kStereoOutWords{"stereo out",  "stereo output", "st out", "main", "main out",
                                            "main output", "master",        "output", "out"};

// A missing key, a value that is not text and data that is not an object all give nullopt, so
// callers need no checks of their own.
std::optional<std::string> stringAt(const StripData& data, const char* key) {
    if (!data.is_object() || !data.contains(key) || !data[key].is_string()) return std::nullopt;
    return data[key].get<std::string>();
}

}  // namespace

// Searches depth first and returns the first button whose help text starts with "Output slot". The
// lambda calls itself, which is why it is held in a std::function.
std::optional<AXElement> LogicInspector::outputSlot(const AXElement& strip) const {
    std::function<std::optional<AXElement>(const AXElement&, int)> walk =
        [&](const AXElement& e, int depth) -> std::optional<AXElement> {
        if (depth >= 5) return std::nullopt;  // elements down to depth 5 below the strip
        for (const auto& child : ax::childrenWithAttributes(s_.ax, e, {"AXRole", "AXHelp"})) {
            if (ax::textOf(child.values[0]) == "AXButton" &&
                text::startsWith(ax::textOf(child.values[1]).value_or(""), "Output slot"))
                return child.element;
            if (auto found = walk(child.element, depth + 1)) return found;
        }
        return std::nullopt;
    };
    return walk(strip, 0);
}

std::string LogicInspector::slotText(const AXElement& slot) const {
    return text::trim(ax::string(s_.ax, slot, "AXDescription"));
}

// Pairs the selected track's output text with the name of the aux it feeds. An output without a
// bus number returns at once; otherwise the second strip is polled for up to a second, since it
// may lag behind the selection.
std::optional<std::pair<std::string, std::string>> LogicInspector::outputAuxBesideSelectedTrack(
    const AXElement& mainWindow) {
    auto output = stringAt(readChannelStrip(mainWindow), "output");
    if (!output) return std::nullopt;
    auto bus = busNumber(*output);
    if (!bus) return std::nullopt;
    auto test = [&]() -> std::optional<std::string> {
        auto area = inspectorMixerArea(mainWindow);
        if (!area) return std::nullopt;
        auto strips = ax::children(s_.ax, *area);
        if (strips.size() < 2) return std::nullopt;
        StripData data = json::Json::object();
        readStripData(strips[1], data, 0, 10);
        auto input = stringAt(data, "inputBus");
        // With an output on Bus 5, a second strip fed by Bus 3 is refused and looked at again. An
        // input without a bus number yields an empty optional, which cannot equal the bus.
        if (!input || busNumber(*input) != bus) return std::nullopt;
        auto name = text::trimSpaces(ax::string(s_.ax, strips[1], "AXDescription"));
        if (name.empty()) return std::nullopt;
        return name;
    };
    auto name = test();
    const auto start = s_.clock.now();
    while (!name && s_.clock.now() - start < Clock::seconds(1.0)) {
        s_.clock.sleepSeconds(0.1);
        name = test();
    }
    if (!name) return std::nullopt;
    return std::make_pair(*output, *name);
}

// Takes the second strip as it stands, without waiting and without checking that the selected
// track feeds it.
std::optional<std::string> LogicInspector::outputOfAuxBesideSelectedTrack(const AXElement& mainWindow) const {
    auto area = inspectorMixerArea(mainWindow);
    if (!area) return std::nullopt;
    auto strips = ax::children(s_.ax, *area);
    if (strips.size() < 2) return std::nullopt;
    auto slot = outputSlot(strips[1]);
    if (!slot) return std::nullopt;
    return slotText(*slot);
}

// The result holds either a change or a message. A track that already has the wanted output counts
// as a change with equal before and after texts and its first flag false, not as a failure.
LogicInspector::OutputChangeResult LogicInspector::setTrackOutput(const std::string& trackName,
                                                                  const std::string& request) {
    auto fail = [](std::string message) { return OutputChangeResult{std::nullopt, std::move(message)}; };
    auto selected = selectTrack(trackName);
    if (!selected) return fail("Track not found: " + trackName);
    const std::string name = selected->header.name;
    const AXElement window = selected->mainWindow;

    // Right after a selection the Inspector may still show the previous track. Without this name
    // check the wrong track would be rerouted.
    auto showsTrack = [&]() -> std::optional<AXElement> {
        auto strip = firstMixerStrip(window);
        if (strip && sameTrackName(ax::string(s_.ax, *strip, "AXDescription"), name)) return strip;
        return std::nullopt;
    };
    auto strip = showsTrack();
    const auto waitStart = s_.clock.now();
    while (!strip && s_.clock.now() - waitStart < Clock::seconds(1.5)) {
        s_.clock.sleepSeconds(0.1);
        strip = showsTrack();
    }
    if (!strip)
        return fail(
            "Selected " + name +
            " but Logic's Inspector did not show its channel strip, so its output was not touched. Try once "
            "more.");
    auto slot = outputSlot(*strip);
    if (!slot)
        return fail(
            name +
            "'s channel strip has no Output slot to change (the output channel itself and some instrument "
            "layers have none).");
    const std::string before = slotText(*slot);
    StripData data = json::Json::object();
    readStripData(*strip, data, 0, 10);
    // The bus that feeds this strip, if there is one, kept for the feedback check before the
    // press.
    std::optional<int> ownInputBus;
    if (auto input = stringAt(data, "inputBus")) ownInputBus = busNumber(*input);

    auto logic = logicApplication();
    if (!logic) return fail("Logic Pro is not running.");
    const AXElement app = s_.ax.applicationElement(logic->pid);

    auto waitForMenu = [&]() -> std::optional<AXElement> {
        auto menu = openRoutingMenu(app, "No Output");
        const auto start = s_.clock.now();
        while (!menu && s_.clock.now() - start < Clock::seconds(1.5)) {
            s_.clock.sleepSeconds(0.05);
            menu = openRoutingMenu(app, "No Output");
        }
        return menu;
    };
    // The outcome of the press is not consulted; an open menu is the proof. If none appears, a
    // real click at the middle of the slot is tried, provided its frame is larger than 4 by 4 and
    // so gives a usable point.
    s_.ax.performAction(*slot, "AXPress");
    auto menu = waitForMenu();
    if (!menu) {
        const Rect frame = frameForElement(*slot);
        if (frame.size.width > 4 && frame.size.height > 4) {
            activateLogic();
            mouseClickInLogic(Point{frame.midX(), frame.midY()}, ClickMode::WarpCursor);
            menu = waitForMenu();
        }
    }
    if (!menu) return fail("Logic's output menu did not open for " + name + ".");

    const bool stereoOut = kStereoOutWords.count(text::lowercase(text::trimSpaces(request))) > 0;
    AXElement chosen;
    std::optional<BusMenuEntry> entry;
    if (stereoOut) {
        std::vector<AXElement> items;
        // Submenus are searched too, from the menu's direct children down to the fourth level.
        std::function<void(const AXElement&, int)> collect = [&](const AXElement& e, int depth) {
            if (depth > 4) return;
            for (const auto& child : ax::children(s_.ax, e)) {
                if (ax::string(s_.ax, child, "AXTitle") == "Stereo Output") items.push_back(child);
                collect(child, depth + 1);
            }
        };
        collect(*menu, 1);
        if (items.empty()) {
            s_.ax.performAction(*menu, "AXCancel");
            return fail("Logic's output menu for " + name + " has no Stereo Output item.");
        }
        // A mark on one of these items shows that the track already goes to the stereo output, so
        // the menu is closed and nothing is pressed.
        for (const auto& item : items)
            if (!ax::string(s_.ax, item, "AXMenuItemMarkChar").empty()) {
                s_.ax.performAction(*menu, "AXCancel");
                return OutputChangeResult{
                    OutputChange{name, before, before, std::nullopt, std::nullopt, false, false},
                    std::nullopt};
            }
        // When the title occurs more than once, the last one in menu order is used.
        chosen = items.back();
        revealMenuPath(chosen, *menu);
    } else {
        const KnownBusUse known = knownBusUse();
        auto entries = readBusMenu(*menu);
        // Fills in targets the menu did not name, without replacing those it did. This lets a
        // request by aux name find its bus, and gives the error message below a fuller list.
        for (auto& e : entries)
            if (!e.target)
                if (auto it = known.aux.find(e.number); it != known.aux.end()) e.target = it->second;
        entry = resolveBusRequest(request, entries, known.sentTo);
        if (!entry) {
            s_.ax.performAction(*menu, "AXCancel");
            std::vector<std::string> inUse;
            for (const auto& e : entries)
                if (e.target) inUse.push_back(e.bus + " \u2192 " + *e.target);
            std::string list =
                inUse.empty() ? "No buses are in use yet." : "Buses in use: " + text::join(inUse, ", ") + ".";
            return fail("No bus matches '" + request + "'. " + list +
                        " Pass 'Bus N', an aux name from that list, 'new' for the first unused bus, or "
                        "'Stereo Out'.");
        }
        // A previous output without a bus number compares as empty and so does not match here.
        if (busNumber(before) == entry->number) {
            s_.ax.performAction(*menu, "AXCancel");
            return OutputChangeResult{
                OutputChange{name, before, before, entry->number, entry->target, false, false}, std::nullopt};
        }
        // An aux fed by Bus 7 may not output to Bus 7. A disabled menu item is refused with the
        // same message, but a missing AXEnabled does not count as disabled.
        if (ownInputBus == entry->number ||
            ax::optionalBoolean(s_.ax, entry->element, "AXEnabled") == false) {
            s_.ax.performAction(*menu, "AXCancel");
            std::string target = entry->target ? " ('" + *entry->target + "')" : "";
            return fail(name + " cannot output to " + entry->bus + target +
                        ": that would feed it back into itself. Nothing was changed.");
        }
        revealMenuPath(entry->element, *menu);
        chosen = entry->element;
        // Opening the submenu path can replace its elements, so the entry is looked up again by
        // bus number. If it is not found, the element read earlier is pressed.
        for (const auto& e : readBusMenu(*menu))
            if (e.number == entry->number) {
                chosen = e.element;
                break;
            }
    }
    s_.ax.performAction(chosen, "AXPress");

    std::optional<std::string> lastRead;
    // The strip and slot are fetched afresh on each try. A bus must show the chosen number; the
    // stereo output must show a new text without a bus number, so "Bus 5" turning into "Bus 6"
    // does not pass. lastRead is set before either comparison, so it holds a value whenever this
    // returns true.
    auto landed = [&]() {
        auto current = firstMixerStrip(window);
        if (!current) return false;
        auto currentSlot = outputSlot(*current);
        if (!currentSlot) return false;
        lastRead = slotText(*currentSlot);
        if (entry) return busNumber(*lastRead) == entry->number;
        return *lastRead != before && !busNumber(*lastRead);
    };
    bool verified = landed();
    const auto verifyStart = s_.clock.now();
    while (!verified && s_.clock.now() - verifyStart < Clock::seconds(3.0)) {
        s_.clock.sleepSeconds(0.1);
        verified = landed();
    }
    // A press that did nothing can leave the menu open, so it is closed before the failure is
    // returned.
    if (!verified) {
        if (auto open = openRoutingMenu(app, "No Output")) s_.ax.performAction(*open, "AXCancel");
        return fail("Chose the new output for " + name + " but its Output slot still reads '" +
                    lastRead.value_or(before) + "'. Nothing else was changed.");
    }
    // The output held in the kept Mixer snapshot no longer matches this strip.
    mixerSnapshotValuesDirty = true;
    if (!entry)
        return OutputChangeResult{
            OutputChange{name, before, *lastRead, std::nullopt, std::nullopt, true, false}, std::nullopt};
    // The aux name seen beside the track is preferred over the one known beforehand. The last flag
    // looks at the earlier knowledge alone: it is true when the bus had no known target before the
    // press, even if an aux shows up now.
    auto aux = outputAuxBesideSelectedTrack(window);
    return OutputChangeResult{
        OutputChange{name, before, *lastRead, entry->number,
                     aux ? std::optional<std::string>(aux->second) : entry->target, true, !entry->target},
        std::nullopt};
}

}  // namespace velmora
