/*
 * Creates a send from a channel strip to a bus by working Logic's own send menu, unless the strip
 * already has that send. The request is matched against the menu's entries, the entry is pressed,
 * and the strip is then polled until the new row shows, which is the proof of success. The strip
 * comes from a provider that is called again at each check, so the code does not rely on an
 * element fetched before the menu changed things. Once the menu is open, an early exit has to
 * cancel it.
 */
#include <fmt/format.h>

#include "base/Text.hpp"
#include "kernel/AXRead.hpp"
#include "logic/BusMenuEntry.hpp"
#include "logic/KnownBusUse.hpp"
#include "logic/LogicInspector.hpp"
#include "platform/Log.hpp"

namespace velmora {

namespace {

constexpr double kSendWatch = 3.0;
constexpr double kSendPoll = 0.1;

// The whole trimmed request must be one of these words: " New " qualifies, while "new bus" goes on
// to be matched as a number or an aux name.
bool asksForFreshBus(const std::string& request) {
    const std::string word = text::lowercase(text::trimSpaces(request));
    return word == "new" || word == "free" || word == "unused" || word == "next";
}

}  // namespace

// Tries the readings of a request in order: a fresh bus, a bus number, an exact aux name, then
// part of an aux name. The first two are final, so a numbered bus that the menu lacks gives no
// result instead of a name match.
std::optional<BusMenuEntry> LogicInspector::resolveBusRequest(const std::string& request,
                                                              const std::vector<BusMenuEntry>& entries,
                                                              const std::set<int>& busesSentTo) {
    const std::string trimmed = text::trimSpaces(request);
    if (asksForFreshBus(trimmed)) {
        // A bus can have sends but no target, so both conditions are needed before it counts as
        // unused.
        for (const auto& e : entries)
            if (!e.target && !busesSentTo.count(e.number)) return e;
        return std::nullopt;
    }
    if (auto number = busNumber(trimmed)) {
        for (const auto& e : entries)
            if (e.number == *number) return e;
        return std::nullopt;
    }
    // Exact names get a full pass first, so "Verb" picks the aux "Verb" even when "Verb Long"
    // stands earlier in the menu.
    for (const auto& e : entries)
        if (e.target && text::equalsIgnoringCase(*e.target, trimmed)) return e;
    for (const auto& e : entries)
        if (e.target && text::containsIgnoringCase(*e.target, trimmed)) return e;
    return std::nullopt;
}

// Returns success without creating anything when the send exists already, so repeating a request
// does not fill a second slot. Failures come back as an error text in the result.
LogicInspector::SendCreationResult LogicInspector::ensureSend(const StripProvider& stripProvider,
                                                              const std::string& stripName,
                                                              const std::string& request) {
    auto fail = [](std::string message) {
        SendCreationResult r;
        r.error = std::move(message);
        return r;
    };
    auto strip = stripProvider();
    if (!strip) return fail("Channel strip for " + stripName + " not found.");
    // A request that names a bus number can be settled before any menu is opened.
    if (auto n = busNumber(request); n && sendGroup(*strip, *n)) {
        SendCreation c;
        c.bus = "Bus " + std::to_string(*n);
        c.message = stripName + " already sends to Bus " + std::to_string(*n) + ".";
        return SendCreationResult{c, std::nullopt, std::nullopt};
    }
    auto slot = emptySendButton(*strip);
    if (!slot) return fail(stripName + " has no empty send slot (Logic allows 8 sends per channel strip).");
    auto menu = openSendMenu(*slot);
    if (!menu) return fail("Logic's send-destination menu did not open for " + stripName + ".");

    const auto start = s_.clock.now();
    auto elapsed = [&] { return std::chrono::duration<double>(s_.clock.now() - start).count(); };
    const KnownBusUse known = knownBusUse();
    auto entries = readBusMenu(*menu);
    // Fills in targets that the menu did not give, so that such buses can be found by aux name and
    // are not handed out as unused.
    for (auto& e : entries)
        if (!e.target)
            if (auto it = known.aux.find(e.number); it != known.aux.end()) e.target = it->second;
    logTagged("SendRouting",
              fmt::format("{} \u2192 '{}': menu read {} buses", stripName, request, entries.size()));
    std::vector<std::string> inUse;
    for (const auto& e : entries)
        if (e.target) inUse.push_back(e.bus + " \u2192 " + *e.target);

    auto entry = resolveBusRequest(request, entries, known.sentTo);
    if (!entry) {
        // Closes the menu before returning; left open, it would remain in front of the user.
        s_.ax.performAction(*menu, "AXCancel");
        std::string list =
            inUse.empty() ? "No buses are in use yet." : "Buses in use: " + text::join(inUse, ", ") + ".";
        return fail("No bus matches '" + request + "'. " + list +
                    " Pass 'Bus N', an aux name from that list, or 'new' for the first unused bus.");
    }
    const std::string targetPart = entry->target ? " (" + *entry->target + ")" : "";
    // Second check, now with the resolved number: a request by aux name or for a new bus had no
    // number to compare at the first one.
    if (auto current = stripProvider(); current && sendGroup(*current, entry->number)) {
        s_.ax.performAction(*menu, "AXCancel");
        SendCreation c{entry->bus, entry->target, false,
                       stripName + " already sends to " + entry->bus + targetPart + ".", inUse};
        return SendCreationResult{c, std::nullopt, std::nullopt};
    }

    revealMenuPath(entry->element, *menu);
    AXElement item = entry->element;
    bool fresh = false;
    // The menu is read again after its path was revealed, because the elements from the first
    // reading may no longer be current. If the bus is not found this time, the earlier element is
    // pressed.
    for (const auto& e : readBusMenu(*menu))
        if (e.number == entry->number) {
            item = e.element;
            fresh = true;
            break;
        }
    // The returned code is only logged; whether the press worked is decided by the row appearing
    // below.
    const AXError pressed = s_.ax.performAction(item, "AXPress");
    logTagged("SendRouting", fmt::format("pressed {} (fresh={}) err={} after {:.2f}s", entry->bus,
                                         fresh ? 1 : 0, static_cast<int>(pressed), elapsed()));

    const auto watchStart = s_.clock.now();
    int poll = 0;
    bool landed = false;
    // The strip is checked before the time limit, so at least one look happens however slow the
    // calls are.
    while (true) {
        ++poll;
        if (auto current = stripProvider()) {
            if (sendGroup(*current, entry->number)) {
                landed = true;
                break;
            }
        } else {
            logTagged("SendRouting", fmt::format("poll {}: strip nil", poll));
        }
        if (s_.clock.now() - watchStart >= Clock::seconds(kSendWatch)) break;
        s_.clock.sleepSeconds(kSendPoll);
    }
    logTagged("SendRouting",
              fmt::format("landed={} after {} polls, {:.2f}s", landed ? 1 : 0, poll, elapsed()));
    // Without a new row the menu may still be open, so it is searched for from the application
    // element and cancelled.
    if (!landed) {
        if (auto app = logicApplicationElement())
            if (auto open = openRoutingMenu(*app, "No Send")) s_.ax.performAction(*open, "AXCancel");
        return fail("Pressed " + entry->bus + " but no send row appeared on " + stripName + ".");
    }
    // The strip has just gained a send, so mixer values captured earlier no longer match it.
    mixerSnapshotValuesDirty = true;
    SendCreation c{entry->bus, entry->target, true, "", inUse};
    c.message = entry->target ? "Created a send from " + stripName + " to " + entry->bus + targetPart +
                                    " at -\u221E dB."
                              : "Created a send from " + stripName + " to " + entry->bus +
                                    " at -\u221E dB; Logic added a new aux for it.";
    return SendCreationResult{c, std::nullopt, std::nullopt};
}

// Selects the track and hands ensureSend a provider that fetches the first mixer strip of that
// window anew on each call. The resolved name is taken from the track header and set on failure
// too, since it can differ from the name asked for.
LogicInspector::SendCreationResult LogicInspector::ensureSendViaInspector(const std::string& trackName,
                                                                          const std::string& request) {
    auto selected = selectTrack(trackName);
    if (!selected) return SendCreationResult{std::nullopt, "Track not found: " + trackName, std::nullopt};
    const AXElement window = selected->mainWindow;
    auto result =
        ensureSend([this, window] { return firstMixerStrip(window); }, selected->header.name, request);
    result.resolvedName = selected->header.name;
    return result;
}

}  // namespace velmora
