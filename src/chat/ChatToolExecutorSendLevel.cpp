/*
 * Sets the level of a track's send to a bus, by a relative change or to an absolute dB value, and
 * can create the send first. Work goes through the Mixer strip when a mixer session begins and the
 * track's strip is found there, otherwise through the Inspector strip of the selected track; the
 * choice is made once and later steps follow it. The bus label is resolved first, then the knob is
 * looked up, the goal computed and the knob driven. The lambdas find the strip again at each use
 * and see busLabel by reference, so they follow its changes.
 */
#include <cmath>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "logic/MixerStripTarget.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;

namespace {

// The model reads a level as a number, "-inf" for an off send, null when none was reported.
Json levelJson(const std::optional<double>& db) {
    if (!db) return nullptr;
    // JSON has no infinity, so an off send needs a text form.
    if (std::isinf(*db)) return "-inf";
    return *db;
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeSetSendLevel(const std::string& callID,
                                                             std::string_view argumentsJSON,
                                                             std::vector<ToolExecution>& toolsUsed) {
    const std::string tool = "set_send_level";
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, tool, message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    auto trackArg = args ? textArgument(*args, "track_name") : std::nullopt;
    auto busArg = args ? textArgument(*args, "bus_label") : std::nullopt;
    if (!trackArg || !busArg) return fail("Missing track_name or bus_label.");
    const auto delta = numberArgument(*args, "delta_db");
    const auto target = numberArgument(*args, "target_db");
    if (!delta && !target)
        return fail("Pass exactly one of delta_db (relative change) or target_db (absolute dB).");
    if (delta && target) return fail("Pass delta_db OR target_db, not both.");
    const bool create = flagArgument(*args, "create");

    auto& logic = s_.logicInspector;
    // The session is begun before the strip lookup, and sessionEnd is a local so that it stays
    // alive through each return below.
    const bool sessionBegan = logic.beginMixerSession();
    MixerSessionEnd sessionEnd{logic, sessionBegan};

    // An empty stripTarget marks the Inspector path: either the session did not begin or the
    // track's strip was not found. The name used in messages is then the model's own text.
    std::optional<MixerStripTarget> stripTarget;
    if (sessionBegan) stripTarget = logic.mixerStripTarget(*trackArg);
    const std::string stripName = stripTarget ? stripTarget->name : *trackArg;
    // The label as the model wrote it (3, b3 or Bus 3 all name bus 3); an aux name resolved to its bus,
    // on the Inspector the send's own label for that bus, or the send made below, replaces it.
    std::string busLabel = *busArg;

    LogicInspector::StripProvider mixerStrip = [&]() -> std::optional<AXElement> {
        if (!stripTarget) return std::nullopt;
        // Found again by the model's reference: a "#N" stays on its own strip when names repeat.
        auto again = logic.mixerStripTarget(*trackArg);
        if (!again) return std::nullopt;
        return again->strip;
    };
    LogicInspector::StripProvider inspectorStrip = [&]() -> std::optional<AXElement> {
        auto selected = selectTrackHuntingFolders(*trackArg);
        if (!selected) return std::nullopt;
        return logic.firstMixerStrip(selected->mainWindow);
    };
    auto busesInUse = [&]() -> std::optional<std::vector<std::string>> {
        // An unreachable strip gives an empty optional, which is kept apart from an empty list of
        // buses.
        if (!(stripTarget ? mixerStrip : inspectorStrip)()) return std::nullopt;
        return logic.busesInUse(stripTarget ? mixerStrip : inspectorStrip);
    };
    auto existingSends = [&]() -> std::vector<std::string> {
        if (stripTarget) {
            auto strip = mixerStrip();
            return strip ? logic.mixerSendLabels(*strip) : std::vector<std::string>{};
        }
        auto selected = selectTrackHuntingFolders(*trackArg);
        if (!selected) return {};
        // No Inspector strip, no sends to list, whatever else the window shows.
        auto strip = logic.firstMixerStrip(selected->mainWindow);
        if (!strip) return {};
        auto data = logic.readChannelStrip(selected->mainWindow);
        if (auto sends = data.find("sends"); data.is_object() && sends != data.end() && sends->is_array()) {
            // The labels from the strip data are used only if each entry is text; one entry of
            // another kind discards them in favour of reading the labels from the strip itself.
            bool texts = true;
            std::vector<std::string> labels;
            for (const auto& s : *sends) {
                texts = texts && s.is_string();
                if (s.is_string()) labels.push_back(s.get<std::string>());
            }
            if (texts) return labels;
        }
        return logic.mixerSendLabels(*strip);
    };
    // The send's knob, found afresh: on the Mixer strip, else on the selected track's Inspector strip.
    auto findKnob = [&]() -> std::optional<AXElement> {
        auto n = LogicInspector::busNumber(busLabel);
        if (!n) return std::nullopt;
        if (stripTarget) {
            auto strip = mixerStrip();
            if (!strip) return std::nullopt;
            auto group = logic.sendGroup(*strip, *n);
            return group ? logic.sendKnob(*group, *strip) : std::nullopt;
        }
        auto selected = selectTrackHuntingFolders(*trackArg);
        if (!selected) return std::nullopt;
        auto found = logic.settleFindSendKnob(selected->mainWindow, busLabel);
        if (!found) return std::nullopt;
        return found->knob;
    };

    // An aux name stands for the bus feeding it when exactly one bus does and the track sends to it.
    if (!LogicInspector::busNumber(busLabel) && text::lowercase(busLabel) != "new") {
        // An entry such as "Bus 3 → Reverb" splits into bus and aux name, so asking for "reverb"
        // keeps "Bus 3". If two buses feed an aux of that name, two entries are kept and the label
        // is left alone, as the choice would be ambiguous.
        std::vector<std::string> kept;
        for (const auto& entry : busesInUse().value_or(std::vector<std::string>{})) {
            auto parts = text::split(entry, " \u2192 ");
            if (parts.size() == 2 &&
                text::equalsIgnoringCase(text::trimSpaces(parts[1]), text::trimSpaces(busLabel)))
                kept.push_back(parts[0]);
        }
        if (kept.size() == 1) {
            if (auto n = LogicInspector::busNumber(kept[0])) {
                // Numbers are compared instead of texts, because the send's label may write the
                // same bus in another form.
                bool sends = false;
                for (const auto& label : existingSends())
                    sends = sends || LogicInspector::busNumber(label) == n;
                if (sends) {
                    logTagged(tool, "'" + busLabel + "' names the aux on " + kept[0] + "; using that send");
                    busLabel = kept[0];
                }
            }
        }
    }

    // The Inspector's send rows are found by their own labels: a bus number in another form is
    // replaced by the label of the track's send to that bus.
    if (auto n = LogicInspector::busNumber(busLabel); n && !stripTarget)
        for (const auto& label : existingSends())
            if (LogicInspector::busNumber(label) == n) {
                busLabel = label;
                break;
            }

    std::optional<LogicInspector::SendCreation> creation;
    double goal = 0;
    // A label that still has no bus number, such as "new" or an unmatched aux name, counts as a
    // missing send without a knob search.
    bool missing = !LogicInspector::busNumber(busLabel);
    std::optional<AXElement> knob;
    if (!missing) {
        knob = findKnob();
        missing = !knob;
    }
    if (!missing) {
        if (target) {
            goal = *target;
        } else {
            // Only a relative change needs the current reading: -18 dB with a delta of 3 gives a
            // goal of -15. An unreadable level ends the call, since there is nothing to add to.
            auto current = logic.readKnobDb(*knob);
            if (!current)
                return fail("Couldn't read the current level of " + stripName + "'s send to " + busLabel +
                            ".");
            // Adding to -∞ stays at -∞, so an off send is settled here: a positive delta is an
            // error that asks for target_db, while zero or a negative one succeeds without moving
            // the knob.
            if (std::isinf(*current)) {
                if (*delta > 0)
                    return fail(stripName + "'s send to " + busLabel +
                                " is at -\u221E (off), so a relative boost has no starting point. Call again "
                                "with target_db (e.g. -12 for a typical reverb send).");
                const std::string message =
                    stripName + "'s send to " + busLabel + " is already at -\u221E (off); nothing to reduce.";
                toolsUsed.push_back({tool, message, true, callID});
                return makeToolOutputFromJson(callID, Json{{"status", "ok"},
                                                           {"track", stripName},
                                                           {"bus", busLabel},
                                                           {"beforeDb", "-inf"},
                                                           {"afterDb", "-inf"},
                                                           {"message", message}});
            }
            goal = *current + *delta;
        }
    } else if (!create) {
        auto sends = existingSends();
        return fail(LogicInspector::missingSendMessage(stripName, busLabel, sends, busesInUse(), tool));
    } else {
        // Demanded before the send is made, so that a refused call leaves no new send behind.
        if (!target)
            return fail(
                stripName + " has no send to " + busLabel +
                ". Creating one needs target_db (a new send starts at -\u221E, so delta_db has nothing to "
                "work from).");
        auto made = stripTarget ? logic.ensureSend(mixerStrip, stripName, busLabel)
                                : logic.ensureSendViaInspector(*trackArg, busLabel);
        if (!made.creation) return fail(made.error.value_or("Could not create the send."));
        creation = made.creation;
        // The label becomes the bus reported by the creation step, so that after a request for
        // "new" the knob search and the messages have an actual bus to work with.
        busLabel = creation->bus;
        goal = *target;
    }

    // Put in front of later messages, failures included, so the model learns about the creation
    // step even when the level could not be set.
    const std::string creationPrefix = creation ? creation->message + " " : "";
    LogicInspector::SendDriveResult drive;
    // Only a send made just now may skip the knob; one that already existed may stand at any level
    // and must be driven. A goal of exactly -60 also takes this branch.
    if (creation && creation->created && goal <= -60) {
        // A new send already stands at -∞.
        drive = {true, -INFINITY, -INFINITY, creation->message};
    } else {
        if (stripTarget) {
            if (!knob) knob = findKnob();
            // A fresh send may not show its knob at once, so the search is repeated about every
            // 0.15 s for up to 1.5 s. Without a new send there is no such wait.
            if (!knob && creation && creation->created) {
                const auto deadline = s_.clock.now() + std::chrono::milliseconds(1500);
                while (!knob && s_.clock.now() < deadline) {
                    s_.clock.sleepSeconds(0.15);
                    knob = findKnob();
                }
            }
            if (!knob)
                return fail(creationPrefix + "Send to " + busLabel + " exists on " + stripName +
                            " but its knob could not be located.");
            drive = logic.driveSendKnob(*knob, stripName, busLabel, goal);
        } else {
            // This call takes the track and label instead of a knob, so a knob found earlier on
            // the Inspector path served only to show that the send exists and to read its level.
            drive = logic.setSendKnobToDb(*trackArg, busLabel, goal);
        }
        drive.message = creationPrefix + drive.message;
        if (!drive.success) return fail(drive.message);
    }

    Json out = {{"status", "ok"},
                {"track", stripName},
                {"bus", busLabel},
                {"beforeDb", levelJson(drive.before)},
                {"afterDb", levelJson(drive.after)},
                {"message", drive.message}};
    // These keys appear only when the creation step ran; send_created repeats its flag, so it can
    // be false, and the other two are left out when there is nothing to report.
    if (creation) {
        out["send_created"] = creation->created;
        if (creation->target) out["aux_track"] = *creation->target;
        if (!creation->busesInUse.empty()) out["buses_in_use"] = creation->busesInUse;
    }
    toolsUsed.push_back({tool, drive.message, true, callID});
    return makeToolOutputFromJson(callID, out);
}

}  // namespace velmora
