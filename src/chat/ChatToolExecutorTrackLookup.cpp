#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MixerSessionEnd.hpp"
#include "logic/MixerStripTarget.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;

namespace {

// The digits after a leading "#" of a normalised reference as a track number; nothing when the run
// is empty or does not fit a 64-bit integer.
std::optional<std::int64_t> hashNumber(const std::string& normalized) {
    if (!text::startsWith(normalized, "#")) return std::nullopt;
    std::size_t end = 1;
    while (end < normalized.size() && normalized[end] >= '0' && normalized[end] <= '9') ++end;
    if (end == 1) return std::nullopt;
    auto value = text::parseInteger(std::string_view(normalized).substr(1, end - 1));
    if (!value) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kLeadingNumber(R"(^#\d+\s*)");
}  // namespace

std::string bareName(const std::string& reference) {
    std::string bare = text::trimSpaces(reference);
    RE2::Replace(&bare, kLeadingNumber, "");
    return bare;
}

}  // namespace

std::optional<std::string> ChatToolExecutor::trackNumberToName(const std::string& reference) {
    auto number = hashNumber(LogicInspector::normalizeTrackRef(reference));
    if (!number) return std::nullopt;
    auto& logic = s_.logicInspector;
    auto window = logic.findMainWindow();
    if (!window) return std::nullopt;
    for (const auto& header : logic.findTrackHeaders(*window))
        if (header.trackNumber == *number) return header.name;
    return std::nullopt;
}

std::optional<ChatToolExecutor::SharedNameRef> ChatToolExecutor::sharedNameRef(const std::string& reference) {
    auto number = hashNumber(LogicInspector::normalizeTrackRef(reference));
    if (!number) return std::nullopt;
    auto name = trackNumberToName(reference);
    if (!name) return std::nullopt;
    if (!s_.logicInspector.resolveTrack(*name).duplicate) return std::nullopt;
    return SharedNameRef{*number, *name};
}

bool ChatToolExecutor::nameOnSeveralTracks(const std::string& name) {
    // Known to be shared only: a track list that cannot be read withholds nothing.
    return s_.logicInspector.trackNameShared(name, true).value_or(false);
}

std::optional<LogicInspector::SelectedTrack> ChatToolExecutor::selectTrackHuntingFolders(
    const std::string& reference) {
    auto& logic = s_.logicInspector;
    if (auto selected = logic.selectTrack(reference)) return selected;
    auto resolution = logic.resolveTrack(LogicInspector::normalizeTrackRef(reference));
    if (resolution.header || resolution.duplicate || resolution.readFailure) return std::nullopt;

    // A folder walk costs many key presses: only a track known to exist somewhere is worth one.
    const std::string bare = bareName(reference);
    const std::string trimmed = text::trimSpaces(reference);
    bool known = false;
    if (readTools.streamingTrackNames) {
        for (const auto& name : readTools.streamingTrackNames()) {
            const std::string streamed = text::trimSpaces(name);
            if (text::equalsIgnoringCase(streamed, bare) || text::equalsIgnoringCase(streamed, trimmed)) {
                known = true;
                break;
            }
        }
    }
    if (!known && !text::startsWith(LogicInspector::normalizeTrackRef(reference), "#")) return std::nullopt;
    return huntCollapsedFolders(reference);
}

std::optional<LogicInspector::SelectedTrack> ChatToolExecutor::huntCollapsedFolders(
    const std::string& reference) {
    auto& logic = s_.logicInspector;
    auto header = [&](std::int64_t number) -> std::optional<TrackHeader> {
        auto window = logic.findMainWindow();
        if (!window) return std::nullopt;
        for (const auto& h : logic.findTrackHeadersWithIndent(*window))
            if (h.header.trackNumber == number) return h.header;
        return std::nullopt;
    };

    std::vector<std::int64_t> opened;
    std::set<std::int64_t> tried;
    std::optional<LogicInspector::SelectedTrack> found;
    while (opened.size() < 4) {
        if (cancellation_.isCancelled()) break;
        auto window = logic.findMainWindow();
        if (!window) break;
        std::optional<TrackHeader> candidate;
        for (const auto& h : logic.findTrackHeadersWithIndent(*window)) {
            const auto& folder = h.header;
            // A muted folder's contents cannot be heard, so it is never worth opening.
            if (!folder.isFolder || folder.isMuted || tried.count(folder.trackNumber)) continue;
            if (logic.isFolderExpanded(folder).value_or(false)) continue;
            candidate = folder;
            break;
        }
        if (!candidate) break;
        tried.insert(candidate->trackNumber);
        auto result = logic.setFolderExpanded(*candidate, true);
        logTagged("folder hunt", "expanded folder '" + candidate->name + "' hunting for '" + reference +
                                     "' (success: " + (result.success ? "1" : "0") + ")");
        if (!result.success) continue;
        opened.push_back(candidate->trackNumber);
        if ((found = logic.selectTrack(reference))) break;
    }

    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        auto folder = header(*it);
        if (!folder) continue;
        logic.setFolderExpanded(*folder, false);
        if (!found) {
            logTagged("folder hunt", "re-collapsed '" + folder->name + "' \u2014 hunt found nothing");
            continue;
        }
        auto resolution = logic.resolveTrack(LogicInspector::normalizeTrackRef(reference));
        if (resolution.header || resolution.duplicate) {
            logTagged("folder hunt",
                      "re-collapsed '" + folder->name + "' \u2014 target still reachable without it");
            continue;
        }
        // Closing this folder hid the track: it stays open until the turn ends.
        if (auto again = header(*it)) logic.setFolderExpanded(*again, true);
        logTagged("folder hunt", "kept '" + folder->name + "' open \u2014 collapsing it hid the target");
        noteFolderExpanded(folder->name);
    }
    if (!found) return std::nullopt;
    return logic.selectTrack(reference);
}

namespace {
// Built as the program starts: RE2 does not survive memory running out while it builds a pattern.
const RE2 kLookupAuxStripName(R"((?i)^Aux \d+$)");
}  // namespace

std::string ChatToolExecutor::collapsedFolderHint(const std::string& name,
                                                  const std::vector<std::string>& availableNames) {
    if (availableNames.empty())
        return "Logic's Arrange track list came back EMPTY, so no track can be found right now \u2014 the "
               "Tracks "
               "window isn't readable (hidden behind a plugin or Mixer window, minimized, or another window "
               "is "
               "frontmost). This is NOT a collapsed folder. Ask the user to bring Logic's main Tracks window "
               "to "
               "the front, then retry.";
    bool streaming = false;
    if (readTools.streamingTrackNames) {
        const std::string lower = text::lowercase(name);
        for (const auto& streamed : readTools.streamingTrackNames())
            if (text::lowercase(streamed) == lower) streaming = true;
    }
    std::vector<std::string> folders;
    auto& logic = s_.logicInspector;
    if (auto window = logic.findMainWindow())
        for (const auto& h : logic.findTrackHeadersWithIndent(*window))
            if (h.header.isFolder) folders.push_back(h.header.name);

    if (streaming)
        return "track exists (Velmora is streaming data from it) but isn't in the visible Arrange list "
               "\u2014 "
               "it's inside a collapsed folder. Call `set_folder_expanded(name: \"<folder>\", expanded: "
               "true)` "
               "for the folder that contains it (candidates: " +
               (folders.empty() ? std::string("any folder in the project") : text::join(folders, ", ")) +
               "), then retry. Do NOT edit the parent folder's channel strip as a substitute \u2014 the user "
               "asked about this child track specifically.";
    if (RE2::FullMatch(name, kLookupAuxStripName)) {
        std::vector<std::string> first(
            availableNames.begin(),
            availableNames.begin() + std::min<std::size_t>(10, availableNames.size()));
        return "not found. '" + name +
               "' is a channel-strip name, not an Arrange track name: the aux's track was renamed "
               "(get_track_details reports the strip name as channelStripName). Use the Arrange name or '#N' "
               "from this list: " +
               text::join(first, ", ");
    }
    const std::size_t shown = std::min<std::size_t>(60, availableNames.size());
    std::string hint =
        "not found. Available: " + text::join({availableNames.begin(), availableNames.begin() + shown}, ", ");
    if (availableNames.size() > 60) hint += " (and " + std::to_string(availableNames.size() - 60) + " more)";
    hint += ".";
    if (!folders.empty())
        hint +=
            " A track inside a closed folder is not in this list: if the name should exist, open its "
            "folder first with set_folder_expanded (folders: " +
            text::join(folders, ", ") + ").";
    return hint;
}

std::optional<ChatToolExecutor::SlotsTarget> ChatToolExecutor::locateTrackSlots(const std::string& reference,
                                                                                bool /*mixerSession*/) {
    auto& logic = s_.logicInspector;
    if (auto selected = selectTrackHuntingFolders(reference))
        return SlotsTarget{selected->header.name, selected->mainWindow,
                           logic.findTrackPluginSlotsSettled(selected->mainWindow, 2.0), false};
    // An aux or another strip without an Arrange track is reached in the Mixer. The session is the
    // caller's once the lookup returns it; until then the lookup ends it on every way out.
    MixerSessionEnd session{logic, logic.beginMixerSession()};
    if (!session.began()) return std::nullopt;
    auto target = logic.mixerStripTarget(reference);
    auto window = logic.findMainWindow();
    if (!target || !window) return std::nullopt;
    logTagged("locateTrackSlots",
              "'" + reference + "' is not an Arrange track; using Mixer strip '" + target->name + "'");
    std::vector<PluginSlot> slots;
    for (const auto& slot : logic.mixerInsertSlots(target->strip))
        slots.push_back({slot.name, slot.element, slot.isBypassed});
    std::optional<SlotsTarget> located{SlotsTarget{target->name, *window, std::move(slots), true}};
    session.handOver();
    return located;
}

AgentToolOutputPayload ChatToolExecutor::makeTrackSelectionError(const std::string& callID,
                                                                 const std::string& tool,
                                                                 const std::string& trackName,
                                                                 std::vector<ToolExecution>& toolsUsed) {
    auto resolution = s_.logicInspector.resolveTrack(LogicInspector::normalizeTrackRef(trackName));
    LogicAXError error = LogicAXError::trackNotFound(trackName, resolution.availableNames);
    if (resolution.readFailure) {
        error = *resolution.readFailure;
    } else if (resolution.duplicate) {
        std::vector<int> numbers;
        for (auto n : resolution.duplicate->trackNumbers) numbers.push_back(static_cast<int>(n));
        error = LogicAXError::duplicateTrackName(resolution.duplicate->name, numbers);
    } else if (resolution.header) {
        error = LogicAXError::selectionDidNotLand(trackName, std::nullopt);
    }
    const std::string message = resolution.errorMessage(trackName).value_or(error.message());
    toolsUsed.push_back({tool, message, false, callID});
    Json fields = error.toolOutputFields();
    fields["message"] = message;
    return {callID, json::dumpCompact(fields), std::nullopt};
}

}  // namespace velmora
