/*
 * Answers the ensure_bus_track tool call: finds how a source track reaches a bus, makes the send
 * if asked, and reports which Arrange track shows that bus's aux. The track is selected first,
 * because the later strip, send and output reads go through the window that selection returns. An
 * Output slot that already feeds the bus ends the call early; otherwise an existing or newly made
 * send is surfaced. The new track's name is then worked out by comparing header names before and
 * after, with two fallbacks.
 */
#include <set>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/AXRead.hpp"

namespace velmora {

using json::Json;

namespace {
// Yields nothing for a non-object, an absent key or a non-string value, so callers can probe a
// result without an exception.
std::optional<std::string> stringAt(const Json& data, const char* key) {
    if (!data.is_object()) return std::nullopt;
    auto it = data.find(key);
    if (it == data.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}
}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeEnsureBusTrack(const std::string& callID,
                                                               std::string_view argumentsJSON,
                                                               std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "ensure_bus_track";
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, tool, message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto source = args ? textArgument(*args, "source_track") : std::nullopt;
    auto busArg = args ? textArgument(*args, "bus_label") : std::nullopt;
    if (!source || !busArg) return fail("Missing source_track or bus_label.");
    // args can be dereferenced here because a failed parse leaves both source and busArg empty,
    // and the check above has returned.
    const bool create = flagArgument(*args, "create");

    auto& logic = s_.logicInspector;
    auto selected = logic.selectTrack(*source);
    if (!selected) return fail("Track not found: " + *source);
    const std::string sourceName = selected->header.name;
    const AXElement window = selected->mainWindow;
    // The label as the model wrote it (3, b3 or Bus 3 all name bus 3); only a send made below replaces it.
    std::string busLabel = *busArg;
    // Empty when the label holds no bus number. The send search below is then skipped, and an
    // Output aux is matched by its track name instead.
    const auto requestedBus = LogicInspector::busNumber(busLabel);

    auto succeed = [&](Json out, const std::string& message) {
        out["status"] = "ok";
        out["source_track"] = sourceName;
        out["message"] = message;
        toolsUsed.push_back({tool, message, true, callID});
        return makeToolOutputFromJson(callID, out);
    };

    // The track's Output slot may feed the aux directly.
    if (auto aux = logic.outputAuxBesideSelectedTrack(window)) {
        const bool requested = requestedBus ? LogicInspector::busNumber(aux->first) == requestedBus
                                            : LogicInspector::sameTrackName(busLabel, aux->second);
        if (requested) {
            auto [name, error] = arrangeTrackForOutputAux(sourceName, *aux, window);
            if (error) return fail(*error);
            // When arranging gives no name of its own, the aux name read from the Output slot is
            // reported.
            const std::string arrangeName = name.value_or(aux->second);
            return succeed(
                {{"bus_label", aux->first}, {"arrange_track_name", arrangeName}, {"routed_by", "output"}},
                sourceName + " outputs to " + aux->first + ", whose aux is available as Arrange track '" +
                    arrangeName + "'.");
        }
    }

    std::optional<LogicInspector::SendCreation> creation;
    bool sendExists = false;
    if (requestedBus) {
        auto strip = logic.firstMixerStrip(window);
        sendExists = strip && logic.sendGroup(*strip, *requestedBus);
        // The first look is immediate; after that the Inspector is read again every 0.1 s for up
        // to 1.2 s, so a send that shows up late is not taken as missing and made a second time.
        // The mixer area and its children are fetched afresh on each pass.
        const auto deadline = s_.clock.now() + std::chrono::milliseconds(1200);
        while (!sendExists && s_.clock.now() < deadline) {
            s_.clock.sleepSeconds(0.1);
            auto area = logic.inspectorMixerArea(window);
            auto children = area ? ax::children(logic.services().ax, *area) : std::vector<AXElement>{};
            sendExists = !children.empty() && logic.sendGroup(children.front(), *requestedBus);
        }
    }
    if (!sendExists) {
        // Without the create flag no send is made. The track's current sends and, if its strip can
        // be read, the buses in use are gathered only to word the error.
        if (!create) {
            auto strip = logic.firstMixerStrip(window);
            auto sends = strip ? logic.mixerSendLabels(*strip) : std::vector<std::string>{};
            std::optional<std::vector<std::string>> buses;
            if (strip) buses = logic.busesInUse([&]() { return logic.firstMixerStrip(window); });
            return fail(LogicInspector::missingSendMessage(sourceName, busLabel, sends, buses, tool));
        }
        auto made = logic.ensureSendViaInspector(*source, busLabel);
        if (made.error) return fail(*made.error);
        // No error and no creation record is also possible; busLabel then keeps the caller's
        // wording.
        if (made.creation) {
            creation = made.creation;
            busLabel = creation->bus;
        }
    }
    // A creation record may exist with its created flag unset, so both are tested before the reply
    // claims a new send.
    const bool created = creation && creation->created;

    // Looks the main window up on each call, so the second call sees headers added since the
    // first. Without a window the list is empty.
    auto headerNames = [&]() {
        std::vector<std::string> names;
        if (auto w = logic.findMainWindow())
            for (const auto& h : logic.findTrackHeaders(*w)) names.push_back(h.name);
        return names;
    };
    // Has to be read before ensureBusArrangeTrack runs, since a new track is recognised by its
    // absence from this list.
    const auto before = headerNames();
    // The send row is touched by its own label: a bus number in another form (3, b3) stands for the
    // label of the track's send to that bus.
    std::string rowLabel = busLabel;
    // Needed only for a send that was already there; after a creation busLabel is the label the
    // creation returned. For a request of "3" and a send labelled "Bus 3", rowLabel becomes "Bus
    // 3".
    if (auto n = LogicInspector::busNumber(busLabel); n && sendExists)
        if (auto strip = logic.firstMixerStrip(window))
            for (const auto& label : logic.mixerSendLabels(*strip))
                if (LogicInspector::busNumber(label) == n) {
                    rowLabel = label;
                    break;
                }
    auto surfaced = logic.ensureBusArrangeTrack(*source, rowLabel);
    // A send made above stays in place when surfacing fails, so the error opens with the creation
    // message.
    if (auto error = stringAt(surfaced, "error"))
        return fail((created ? creation->message + " But surfacing its track failed: " : std::string()) +
                    *error);

    std::optional<std::string> arrangeName;
    const auto after = headerNames();
    const std::set<std::string> known(before.begin(), before.end());
    // Takes the first unfamiliar name in header order. A track whose name was already listed does
    // not count as new and is left to the fallbacks below.
    for (const auto& name : after)
        if (!known.count(name)) {
            arrangeName = name;
            break;
        }
    // The aux may have had its Arrange track before this call, so the target named by the creation
    // is looked for among all headers.
    if (!arrangeName && creation && creation->target)
        for (const auto& name : after)
            if (text::equalsIgnoringCase(name, *creation->target)) {
                arrangeName = creation->target;
                break;
            }
    if (!arrangeName && !after.empty()) {
        // Last resort: the track whose Inspector strip takes this bus as its input.
        const std::string busText = text::startsWith(busLabel, "B ") ? "Bus " + busLabel.substr(2) : busLabel;
        auto w = logic.findMainWindow();
        for (const auto& header : w ? logic.findTrackHeaders(*w) : std::vector<TrackHeader>{}) {
            if (cancellation_.isCancelled()) break;
            // Selects by number, which keeps tracks with equal names apart. This search moves the
            // selection and does not restore it.
            auto picked = logic.selectTrack("#" + std::to_string(header.trackNumber));
            if (!picked) continue;
            auto strip = logic.readChannelStrip(picked->mainWindow);
            // The strip may still show the previous track just after a selection, so it is read
            // again up to three times, 0.15 s apart, until its name matches the header.
            for (int read = 0; read < 3 && !LogicInspector::sameTrackName(
                                               stringAt(strip, "name").value_or(""), header.name);
                 ++read) {
                s_.clock.sleepSeconds(0.15);
                strip = logic.readChannelStrip(picked->mainWindow);
            }
            // The name is tested again because the loop also ends when its retries run out; a
            // stale strip would credit the bus to the wrong track.
            if (LogicInspector::sameTrackName(stringAt(strip, "name").value_or(""), header.name) &&
                text::equalsIgnoringCase(stringAt(strip, "inputBus").value_or(""), busText)) {
                arrangeName = header.name;
                break;
            }
        }
    }

    std::string message =
        arrangeName ? busLabel + " is available as Arrange track '" + *arrangeName + "'."
                    : busLabel + " surfacing attempted \u2014 rescan list_tracks to find the new aux track.";
    if (created) message = creation->message + " " + message;
    // An empty arrange_track_name tells the caller that no track could be identified, although the
    // status is still ok.
    Json out = {{"bus_label", busLabel}, {"arrange_track_name", arrangeName.value_or("")}};
    if (creation) {
        out["send_created"] = creation->created;
        if (creation->created) out["send_db"] = "-inf";
        if (creation->target) out["aux_track"] = *creation->target;
        if (!creation->busesInUse.empty()) out["buses_in_use"] = creation->busesInUse;
    }
    return succeed(out, message);
}

}  // namespace velmora
