/*
 * Answers a `get_track_details` call with one JSON entry for each track read and a list of the
 * tracks that failed. Without usable names it reads the whole Mixer. With names it first looks for
 * them in a cached Mixer snapshot, then selects each one still unresolved in Logic and reads its
 * Inspector strip. Both routes end in the same intermediate record, so a single loop at the end
 * builds the results whatever the source. Bus destinations are looked up after all reading is
 * done, because reading a track can itself teach the bus cache a new destination.
 */
#include <algorithm>
#include <map>
#include <set>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/TrackDetailsResult.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {

using json::Json;

namespace {

// One track as read, from a Mixer strip or from the Inspector.
struct RawTrack {
    // Name reported as the track's name: the strip's name on the Mixer route, the Arrange header's
    // name on the Inspector route.
    std::string headerName;
    // Empty when a Mixer strip could not be tied to one header.
    std::optional<std::int64_t> trackNumber;
    // Keyed by field name ("volume", "pan", "sends" and so on); a value that was not read has no
    // key.
    Json strip;
    std::vector<TrackDetailsResult::PluginSlotInfo> plugins;
    // Bus name to level text, from this strip's own sends; only a Mixer strip with sends has it.
    std::optional<std::map<std::string, std::string>> sendLevels;
};

// Writes a Mixer strip under the keys that the result loop looks up in Inspector strips too. A new
// field needs its key here and a matching read in that loop.
RawTrack rawTrack(const MixerStripSnapshot& s, std::optional<std::int64_t> number) {
    Json strip = Json::object();
    strip["name"] = s.name;
    if (s.volumeRaw) strip["volume"] = *s.volumeRaw;
    if (s.volumeDisplay) strip["volumeDisplay"] = *s.volumeDisplay;
    // The display text wins over the raw value, and both share the one "pan" key.
    if (s.panDisplay)
        strip["pan"] = *s.panDisplay;
    else if (s.panRaw)
        strip["pan"] = *s.panRaw;
    if (s.output) strip["output"] = *s.output;
    if (s.inputBus) strip["inputBus"] = *s.inputBus;
    if (s.channelMode) strip["channelMode"] = *s.channelMode;
    std::optional<std::map<std::string, std::string>> sendLevels;
    // Without sends both the "sends" key and the level map stay absent; sends that show no level
    // give an empty map instead.
    if (!s.sends.empty()) {
        Json buses = Json::array();
        auto& levels = sendLevels.emplace();
        // Each send adds to the bus list, even with no level to show. A bypassed send to "Bus 5"
        // at "-6.0 dB" is stored as "-6.0 dB (bypassed)". Two sends to one bus appear twice in the
        // list, but the map keeps the last level.
        for (const auto& send : s.sends) {
            buses.push_back(send.bus);
            if (send.levelDisplay)
                levels[send.bus] = *send.levelDisplay + (send.isBypassed ? " (bypassed)" : "");
        }
        strip["sends"] = buses;
    }
    RawTrack raw{s.name, number, std::move(strip), {}, std::move(sendLevels)};
    for (const auto& plugin : s.plugins)
        raw.plugins.push_back({plugin.index, plugin.name, plugin.isBypassed});
    return raw;
}

// Treats a value that is not a string the same as a missing key, so a caller gets text or nothing
// and no type error.
std::optional<std::string> textValue(const Json& strip, const char* key) {
    auto it = strip.find(key);
    if (it == strip.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeGetTrackDetails(const std::string& callID,
                                                                std::string_view argumentsJSON,
                                                                std::vector<ToolExecution>& toolsUsed) {
    auto args = parseArgs(argumentsJSON);
    if (!args) {
        toolsUsed.push_back({"get_track_details", "Invalid arguments.", false, callID});
        return makeErrorToolOutput(callID, "Invalid arguments.");
    }
    std::vector<std::string> requested;
    if (auto names = args->find("track_names"); names != args->end() && names->is_array()) {
        // The list is taken whole or not at all: ["Bass", 3] leaves `requested` empty, just as a
        // missing or blank list does, and so leads to the whole-Mixer route.
        bool allText = true;
        for (const auto& name : *names) allText = allText && name.is_string();
        if (allText)
            for (const auto& name : *names)
                if (auto cleaned = text::trimSpaces(name.get<std::string>()); !cleaned.empty())
                    requested.push_back(cleaned);
    }

    auto& logic = s_.logicInspector;
    std::vector<RawTrack> raws;
    std::vector<std::pair<std::string, std::string>> failures;
    // Every track read goes through here, so the chain notes cover both routes. The notes must
    // come before the move, which empties `raw`.
    auto append = [&](RawTrack raw) {
        noteChainSeen(raw.headerName);
        noteChainShown(raw.headerName);
        raws.push_back(std::move(raw));
    };
    // No main window gives an empty list, not an error: the whole-Mixer route then reports strips
    // without numbers, and "#N" references fall through to selection.
    auto headersOfMainWindow = [&] {
        auto window = logic.findMainWindow();
        return window ? logic.findTrackHeaders(*window) : std::vector<TrackHeader>{};
    };

    const bool everyStrip = requested.empty();
    if (everyStrip) {
        // Nothing can be reported without the Mixer here, so the whole call fails, unlike the
        // named route, which has the Inspector to fall back on.
        auto snapshot = logic.readMixerSnapshot();
        if (!snapshot) {
            const std::string message =
                "Couldn't read Logic's Mixer. Is a project open in the Tracks window?";
            toolsUsed.push_back({"get_track_details", message, false, callID});
            return makeErrorToolOutput(callID, message);
        }
        // Pairs strips with track numbers by name and order. With "Vox" on tracks 3 and 7, the
        // first "Vox" strip takes 3, the second takes 7, and a third would get no number.
        std::map<std::string, std::vector<std::int64_t>> numbersByName;
        for (const auto& header : headersOfMainWindow())
            numbersByName[text::lowercase(header.name)].push_back(header.trackNumber);
        for (const auto& strip : snapshot->strips) {
            std::optional<std::int64_t> number;
            auto& list = numbersByName[text::lowercase(strip.name)];
            if (!list.empty()) {
                number = list.front();
                // A number is used up once given, so two strips cannot claim the same track.
                list.erase(list.begin());
            }
            append(rawTrack(strip, number));
        }
    } else {
        // References the snapshot could not answer; they are read by selecting the track below.
        std::vector<std::string> unresolved;
        auto snapshot = logic.cachedMixerSnapshot(20);
        if (!snapshot) {
            unresolved = requested;
        } else {
            auto headers = headersOfMainWindow();
            for (const auto& name : requested) {
                const std::string ref = LogicInspector::normalizeTrackRef(name);
                std::optional<std::int64_t> number;
                // "#7" counts as a track number; "#-7" and "#+7" are excluded and go on to the
                // lookup by name.
                if (text::startsWith(ref, "#"))
                    if (auto n = text::parseInteger(std::string_view(ref).substr(1));
                        n && ref.size() > 1 && ref[1] != '-' && ref[1] != '+')
                        number = *n;
                if (number) {
                    auto header = std::find_if(headers.begin(), headers.end(), [&](const TrackHeader& h) {
                        return h.trackNumber == *number;
                    });
                    if (header == headers.end()) {
                        // The header may be hidden in a closed folder, which the selection step
                        // below can open.
                        unresolved.push_back(ref);
                        continue;
                    }
                    // Finds which of several same-named strips belongs to this number. For #7,
                    // with "Vox" on tracks 3 and 7, one lower "Vox" exists, so `k` is 1 and the
                    // second "Vox" strip is taken. This relies on the Mixer listing same-named
                    // strips in track number order.
                    std::size_t k = 0;
                    for (const auto& h : headers)
                        if (text::equalsIgnoringCase(h.name, header->name) && h.trackNumber < *number) ++k;
                    std::vector<const MixerStripSnapshot*> strips;
                    for (const auto& strip : snapshot->strips)
                        if (text::equalsIgnoringCase(strip.name, header->name)) strips.push_back(&strip);
                    if (strips.size() > k)
                        append(rawTrack(*strips[k], *number));
                    else
                        unresolved.push_back(ref);
                    continue;
                }
                const MixerStripSnapshot* strip = snapshot->strip(ref);
                if (!strip) {
                    unresolved.push_back(ref);
                    continue;
                }
                // A number is reported when exactly one header bears the strip's name. With none
                // or several, the strip is still reported, but without a number that might be
                // another track's.
                std::optional<std::int64_t> headerNumber;
                int sameName = 0;
                for (const auto& h : headers)
                    if (text::equalsIgnoringCase(h.name, strip->name)) {
                        ++sameName;
                        headerNumber = h.trackNumber;
                    }
                append(rawTrack(*strip, sameName == 1 ? headerNumber : std::nullopt));
            }
        }

        // The slow path: it changes the selection in Logic and may open folders, so cancellation
        // is checked before each track. Tracks already read are still returned.
        for (const auto& name : unresolved) {
            if (cancellation_.isCancelled()) break;
            auto selected = selectTrackHuntingFolders(name);
            if (!selected) {
                // Selection gives no reason for failing, so the reference is resolved again to
                // choose the message.
                auto resolution = logic.resolveTrack(LogicInspector::normalizeTrackRef(name));
                if (resolution.readFailure) {
                    std::string reason = resolution.readFailure->message();
                    if (auto hint = resolution.readFailure->recoveryHint()) reason += " " + *hint;
                    failures.emplace_back(name, reason);
                    // An unreadable track list would stop the remaining names too, so the loop
                    // ends; the other failures concern one track and move on.
                    break;
                }
                if (resolution.duplicate) {
                    std::vector<std::string> numbers;
                    for (auto n : resolution.duplicate->trackNumbers)
                        numbers.push_back("#" + std::to_string(n));
                    failures.emplace_back(
                        name, "DUPLICATE_TRACK_NAME: '" + resolution.duplicate->name +
                                  "' is shared by tracks " + text::join(numbers, ", ") +
                                  ". Target one directly by passing its number as the track name (e.g. '" +
                                  (numbers.empty() ? std::string("#1") : numbers.front()) +
                                  "'). If it isn't clear which one the user means, ask them.");
                } else if (resolution.header) {
                    failures.emplace_back(
                        name,
                        "track exists but selection didn't land \u2014 try again. This can happen "
                        "if a plugin window grabbed Logic's keyboard focus.");
                } else {
                    failures.emplace_back(name, collapsedFolderHint(name, resolution.availableNames));
                }
                continue;
            }

            const auto& header = selected->header;
            auto nameIs = [&](const Json& strip) {
                auto shown = textValue(strip, "name");
                return shown && text::equalsIgnoringCase(*shown, header.name);
            };
            Json kept = logic.readChannelStrip(selected->mainWindow);
            // The Inspector can lag behind the selection, so up to three more readings are taken,
            // 0.15 seconds apart, until one has both the right name and a volume.
            for (int round = 0; round < 3; ++round) {
                if (nameIs(kept) && kept.contains("volume")) break;
                s_.clock.sleepSeconds(0.15);
                Json fresh = logic.readChannelStrip(selected->mainWindow);
                if (nameIs(fresh) || (nameIs(kept) && fresh.contains("volume")) || !kept.contains("name"))
                    kept = std::move(fresh);
            }
            if (!nameIs(kept)) {
                // The Inspector may show a strip name that is no other track's (a renamed aux's
                // track); a name another track bears means the selection did not land.
                const std::string shown = textValue(kept, "name").value_or("");
                // A strip with no name cannot be matched to the selection, so it is refused like
                // another track's.
                bool otherTrack = shown.empty();
                for (const auto& h : logic.findTrackHeaders(selected->mainWindow))
                    if (h.trackNumber != header.trackNumber &&
                        text::equalsIgnoringCase(text::trimSpaces(h.name), text::trimSpaces(shown)))
                        otherTrack = true;
                if (otherTrack) {
                    failures.emplace_back(
                        name, "Inspector strip showed '" + (shown.empty() ? "?" : shown) + "' while '" +
                                  header.name +
                                  "' was selected \u2014 refusing to report another track's "
                                  "data. Try again.");
                    continue;
                }
                // For a track "Reverb" whose strip reads "Aux 1", the result keeps "Reverb" as
                // track name and gives "Aux 1" here.
                kept["channelStripName"] = shown;
            }
            // Remembers which track a bus feeds, so a send to that bus can name its destination
            // below. It must follow the name check, or another track's bus would be stored under
            // this name.
            if (auto bus = textValue(kept, "inputBus")) logic.busToTrackCache[*bus] = header.name;
            RawTrack raw{header.name, header.trackNumber, kept, {}, std::nullopt};
            auto slots = logic.findTrackPluginSlotsSettled(selected->mainWindow, 2.0);
            for (std::size_t i = 0; i < slots.size(); ++i)
                raw.plugins.push_back({static_cast<std::int64_t>(i), slots[i].name, slots[i].bypassed});
            append(std::move(raw));
        }
    }

    // Collects the known destinations of the buses in use; `looked` makes each bus cost one cache
    // lookup however many tracks send to it. A bus not in the cache is left out.
    std::map<std::string, std::string> busTargets;
    std::set<std::string> looked;
    for (const auto& raw : raws) {
        auto sends = raw.strip.find("sends");
        if (sends == raw.strip.end() || !sends->is_array()) continue;
        for (const auto& bus : *sends) {
            if (!bus.is_string() || !looked.insert(bus.get<std::string>()).second) continue;
            auto it = logic.busToTrackCache.find(bus.get<std::string>());
            if (it != logic.busToTrackCache.end()) busTargets[it->first] = it->second;
        }
    }

    Json tracks = Json::array();
    std::vector<std::string> names;
    for (const auto& raw : raws) {
        TrackDetailsResult result;
        result.trackName = raw.headerName;
        result.trackNumber = raw.trackNumber;
        result.volume = textValue(raw.strip, "volume");
        result.volumeDisplay = textValue(raw.strip, "volumeDisplay");
        // The decibel number comes from the display text, so it is absent whenever that text is.
        if (result.volumeDisplay) result.volumeDb = parseDbNumber(*result.volumeDisplay);
        result.pan = textValue(raw.strip, "pan");
        result.input = textValue(raw.strip, "input");
        result.inputBus = textValue(raw.strip, "inputBus");
        result.output = textValue(raw.strip, "output");
        if (auto sends = raw.strip.find("sends"); sends != raw.strip.end() && sends->is_array()) {
            std::vector<std::string> buses;
            std::map<std::string, std::string> targets;
            for (const auto& bus : *sends) {
                if (!bus.is_string()) continue;
                buses.push_back(bus.get<std::string>());
                if (auto it = busTargets.find(buses.back()); it != busTargets.end())
                    targets[it->first] = it->second;
            }
            // Set even when the list is empty, whereas targets are set only if at least one is
            // known.
            result.sends = buses;
            if (!targets.empty()) result.sendTargets = targets;
        }
        result.sendLevels = raw.sendLevels;
        result.channelMode = textValue(raw.strip, "channelMode");
        result.plugins = raw.plugins;
        result.channelStripName = textValue(raw.strip, "channelStripName");
        tracks.push_back(result.encode());
        names.push_back(raw.headerName);
    }

    std::string summary =
        everyStrip ? "Read every visible strip from the Mixer (" + std::to_string(raws.size()) + " tracks)."
                   : "Read details for " + text::join(names, ", ") + ".";
    Json output{{"tracks", tracks}};
    // The "failures" key appears only when something failed, next to the tracks that were read.
    if (!failures.empty()) {
        std::vector<std::string> failed;
        Json list = Json::array();
        for (const auto& [name, reason] : failures) {
            failed.push_back(name);
            list.push_back(Json{{"track", name}, {"error", reason}});
        }
        summary += " Failed: " + text::join(failed, ", ");
        output["failures"] = list;
    }
    // One track read is enough to count as success; partial failures show in the summary and the
    // JSON.
    toolsUsed.push_back({"get_track_details", summary, !raws.empty(), callID});
    return {callID, json::dumpCompact(output), std::nullopt};
}

}  // namespace velmora
