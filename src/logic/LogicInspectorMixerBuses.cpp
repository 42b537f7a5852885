/*
 * Works out which buses are taken and phrases the reply given when a track lacks a requested send.
 * busesInUse opens a send menu, reads it and closes it again, then fills gaps in the menu's names
 * from knownBusUse, which relies on the last mixer snapshot alone. Its result feeds
 * missingSendMessage, where a map that could not be read must stay distinct from one that is
 * empty.
 */
#include "base/Text.hpp"
#include "logic/BusMenuEntry.hpp"
#include "logic/KnownBusUse.hpp"
#include "logic/LogicInspector.hpp"
#include "logic/MixerSnapshot.hpp"
#include "platform/AXBackend.hpp"

namespace velmora {

// Makes no accessibility reads, so the answer is only as fresh as the snapshot; without a snapshot
// both collections are empty.
KnownBusUse LogicInspector::knownBusUse() const {
    KnownBusUse use;
    if (!lastMixerSnapshot) return use;
    for (const auto& strip : lastMixerSnapshot->strips) {
        // The first named strip fed by a bus wins. Unnamed strips are passed over so that a later
        // one with a name can still claim the number.
        if (strip.inputBus)
            if (auto n = busNumber(*strip.inputBus); n && !use.aux.count(*n) && !strip.name.empty())
                use.aux.emplace(*n, strip.name);
        for (const auto& send : strip.sends)
            if (auto n = busNumber(send.bus)) use.sentTo.insert(*n);
    }
    return use;
}

std::optional<std::vector<std::string>> LogicInspector::busesInUse(const StripProvider& provider) {
    auto strip = provider ? provider() : std::nullopt;
    if (!strip) return std::nullopt;
    auto slot = emptySendButton(*strip);
    if (!slot) return std::nullopt;
    auto menu = openSendMenu(*slot);
    if (!menu) return std::nullopt;
    auto entries = readBusMenu(*menu);
    // The entries are already copied out, so the menu is closed before anything else is done and
    // does not stay open on screen.
    s_.ax.performAction(*menu, "AXCancel");
    auto aux = knownBusUse().aux;
    std::vector<std::string> lines;
    for (const auto& entry : entries) {
        // The name shown in the menu takes precedence over the snapshot's. A bus with neither is
        // left out of the list.
        std::optional<std::string> name = entry.target;
        if (!name)
            if (auto it = aux.find(entry.number); it != aux.end()) name = it->second;
        if (name) lines.push_back(entry.bus + " \u2192 " + *name);
    }
    return lines;
}

std::string LogicInspector::missingSendMessage(const std::string& track, const std::string& request,
                                               const std::vector<std::string>& existingSends,
                                               const std::optional<std::vector<std::string>>& busesInUse,
                                               const std::string& tool) {
    const std::string sendList = text::join(existingSends, ", ");
    // Compares numbers, not spelling: a request for "b3" matches an existing "Bus 3". The reply
    // then asks for a retry, because creating a send here would duplicate one the track already
    // has.
    if (auto n = busNumber(request)) {
        for (const auto& label : existingSends)
            if (busNumber(label) == n)
                return track + " does have a send to Bus " + std::to_string(*n) + " (sends: " + sendList +
                       "), but its controls could not be located on this pass. Call again exactly as before; "
                       "do "
                       "not create anything.";
    }
    const std::string sendsPart = existingSends.empty()
                                      ? track + " has no sends."
                                      : "Existing sends on " + track + ": " + sendList + ".";
    std::string busesPart;
    // No value means the menu could not be read; an empty list means it was read and no bus had a
    // name to show.
    if (!busesInUse) {
        busesPart = "The bus map could not be read on this pass.";
    } else if (busesInUse->empty()) {
        busesPart = "No bus has an aux yet.";
    } else {
        busesPart = "Buses in use: " + text::join(*busesInUse, ", ") + ".";
    }
    const std::string advice =
        tool == "set_send_level"
            ? "call again with create: true and a target_db (a new send starts at -\u221E)"
            : "call again with create: true (or set_send_level with create: true and a "
              "target_db first)";
    return track + " has no send to " + request + ". " + sendsPart + " " + busesPart +
           " If the user asked for this routing, " + advice +
           ". Otherwise ask them before creating anything \u2014 a send to an unused bus also creates a new "
           "aux.";
}

}  // namespace velmora
