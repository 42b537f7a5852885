/*
 * Does the bookkeeping around a tool call: it finds stored memories that fit the call, notes what
 * the call changed in Logic and logs windows it left open. The memory path turns arguments into
 * plugin and track keys, looks them up in the memory store and adds the hits to the output JSON.
 * The write path updates times, track sets and unheard changes in state_, which
 * executeAnalyzeAudio later reads to judge whether a capture is stale and which tracks were
 * touched. Stamping works only after the handler has added its entry to toolsUsed, because success
 * is read from there.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "audio/UnheardChanges.hpp"
#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorState.hpp"
#include "conversation/MemoryStore.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;

namespace {

// The name trimmed of blanks (a line break is part of what the model wrote); a leading "#N" track
// reference is kept as just "#N".
std::string trackKeyOf(const std::string& name) {
    auto trimmed = text::trimSpaces(name);
    // A lone "#" or a name like "#Hits" is an ordinary name and stays whole. The cast keeps
    // isdigit defined for bytes above 127, which UTF-8 names contain.
    if (trimmed.size() < 2 || trimmed[0] != '#' || !std::isdigit(static_cast<unsigned char>(trimmed[1])))
        return trimmed;
    // For "#12 Bass" the scan stops at index 3, so "#12" is returned.
    std::size_t end = 1;
    while (end < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[end]))) ++end;
    return trimmed.substr(0, end);
}

}  // namespace

// The tool's name decides which argument fields are read, and a tool in none of the tables or
// branches gives empty keys. Repeated names are kept here; resolveMemoriesForToolCall drops
// repeated memories by id.
ChatToolExecutor::MemoryKeys ChatToolExecutor::memoryKeysFromArgs(const std::string& toolName,
                                                                  const json::Json& args) {
    static const std::set<std::string> pluginTools = {
        "add_plugin",           "remove_plugin",         "set_plugin_bypass",   "get_plugin_parameters",
        "set_plugin_parameter", "set_plugin_parameters", "set_plugin_sidechain"};
    static const std::set<std::string> trackNameTools = {
        "add_plugin",           "remove_plugin",         "set_plugin_bypass",    "get_plugin_parameters",
        "set_plugin_parameter", "set_plugin_parameters", "set_plugin_sidechain", "reorder_plugin",
        "set_send_level",       "set_folder_expanded"};
    // These tools name their track under a field of their own, so each one is mapped to that
    // field.
    static const std::map<std::string, const char*> oneNameTools = {
        {"ensure_bus_track", "source_track"},
        {"rename_track", "current_name"},
        {"update_track_description", "trackName"}};
    MemoryKeys keys;
    if (!args.is_object()) return keys;
    // Blanks and tabs at both ends go; line breaks stay, as they are part of what was written.
    auto keep = [](std::vector<std::string>& into, const std::string& name) {
        if (auto trimmed = text::trimSpaces(name); !trimmed.empty()) into.push_back(std::move(trimmed));
    };
    auto textAt = [&](const Json& object, const char* key) -> std::optional<std::string> {
        // A field of the wrong type counts as absent, so a number sent where a name belongs yields
        // no key.
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // "Bass, , Drums" gives the keys "Bass" and "Drums", since keep trims each piece and drops an
    // empty one.
    auto commaList = [&](const std::optional<std::string>& names) {
        if (!names) return;
        for (const auto& piece : text::split(*names, ",")) keep(keys.trackKeys, piece);
    };

    if (pluginTools.count(toolName))
        if (auto plugin = textAt(args, "plugin_name")) keep(keys.pluginKeys, *plugin);
    if (trackNameTools.count(toolName))
        if (auto track = textAt(args, "track_name")) keep(keys.trackKeys, *track);
    if (auto it = oneNameTools.find(toolName); it != oneNameTools.end())
        if (auto track = textAt(args, it->second)) keep(keys.trackKeys, *track);
    if (toolName == "set_track_solo" || toolName == "set_track_mute" || toolName == "get_track_details") {
        if (auto list = args.find("track_names"); list != args.end() && list->is_array())
            for (const auto& element : *list)
                if (element.is_string()) keep(keys.trackKeys, element.get<std::string>());
    }
    if (toolName == "set_track_volume" || toolName == "set_track_pan") {
        if (auto list = args.find("tracks"); list != args.end() && list->is_array())
            for (const auto& element : *list)
                if (element.is_object())
                    if (auto track = textAt(element, "track_name")) keep(keys.trackKeys, *track);
    }
    if (toolName == "listen_to_playback") commaList(textAt(args, "tracks"));
    if (toolName == "respond")
        if (auto visual = args.find("visual"); visual != args.end() && visual->is_object())
            commaList(textAt(*visual, "tracks"));
    return keys;
}

// Returns plugin memories first, then track memories, each id once at its first place. Arguments
// that do not parse to an object count as empty and give no memories.
std::vector<Memory> ChatToolExecutor::resolveMemoriesForToolCall(
    const std::string& toolName, std::string_view argsJSON,
    const std::optional<std::string>& currentProjectName) {
    auto parsed = json::parse(argsJSON);
    const Json args = parsed && parsed->is_object() ? *parsed : Json::object();
    const auto keys = memoryKeysFromArgs(toolName, args);
    std::vector<Memory> out;
    auto addAll = [&](const std::vector<Memory>& found) {
        for (const auto& m : found)
            if (std::none_of(out.begin(), out.end(), [&](const Memory& o) { return o.id == m.id; }))
                out.push_back(m);
    };
    for (const auto& plugin : keys.pluginKeys) addAll(s_.memoryStore.pluginMemories(plugin));
    // Track memories are looked up by track and project together, so without a project name the
    // track keys are ignored.
    if (currentProjectName && !currentProjectName->empty())
        for (const auto& track : keys.trackKeys)
            addAll(s_.memoryStore.trackMemories(track, *currentProjectName));
    return out;
}

// Sets the "memories" field of the output object, replacing one already there; an empty list is
// still written as an empty array. Output that is not a JSON object goes back unchanged.
AgentToolOutputPayload ChatToolExecutor::augmentOutputWithMemories(const AgentToolOutputPayload& output,
                                                                   const std::vector<Memory>& memories) {
    auto parsed = json::parse(output.outputJSON);
    if (!parsed || !parsed->is_object()) return output;
    Json list = Json::array();
    for (const auto& m : memories) list.push_back({{"id", m.id}, {"scope", m.scope}, {"note", m.note}});
    (*parsed)["memories"] = list;
    AgentToolOutputPayload out = output;
    out.outputJSON = json::dumpCompact(*parsed);
    return out;
}

// Relies on the handler having pushed its result: toolsUsed must be longer than before the call,
// and its last entry must have taken effect.
void ChatToolExecutor::stampLogicWrite(const std::string& toolName, const std::string& argumentsJSON,
                                       const std::string& /*output*/, std::size_t toolsUsedCountBefore,
                                       const std::vector<ToolExecution>& toolsUsed,
                                       const CallWrites& writes) {
    if (!logicWriteTools().count(toolName)) return;
    // A call that failed as a whole but changed some of its targets has changed Logic all the same.
    if (toolsUsed.size() <= toolsUsedCountBefore || !toolsUsed.back().tookEffect()) return;
    // A reorder that moved nothing but Velmora counts neither as a write nor as a sound change, so
    // it makes no capture stale.
    const bool onlyCompanionMoved = toolName == "reorder_plugin" && state_.reorderMovedOnlyVelmora;
    const auto now = s_.clock.now();
    // ensure_bus_track leaves the write time alone, so it does not age earlier captures, but it
    // still goes on to the sound check below.
    if (toolName != "ensure_bus_track" && !onlyCompanionMoved) state_.lastLogicWriteAt = now;
    if (!soundShapingTools().count(toolName) || onlyCompanionMoved) return;

    state_.lastSoundChangeAt = now;
    state_.soundToolsThisTurn.insert(toolName);
    const bool mixerOnly = mixerOnlyTools().count(toolName) > 0;
    // Whatever moved on a track, the mix output now sounds different in tone as well.
    state_.unheardChanges.file(UnheardChanges::outputKey(), true, now);
    auto args = parseArgs(argumentsJSON);
    const auto outputName = s_.logicInspector.outputTrackName();
    // Keys are lower-case, so later checks find a track however the model spelled it.
    auto fileTrack = [&](const std::string& name, bool unheard) {
        const auto key = text::lowercase(name);
        state_.tracksWrittenThisTurn.insert(key);
        if (!mixerOnly) state_.toneShapedThisTurn.insert(key);
        // The output's own entry was filed before the loop, so a call that names the output needs
        // no second one.
        if (isMasterTrackName(name) || LogicInspector::sameTrackName(name, outputName)) return;
        state_.unheardChanges.file(UnheardChanges::outputKey(), true, now);
        if (unheard) state_.unheardChanges.file(key, !mixerOnly, now);
    };
    // A copy, used up name by name: with targets "Bass", "Bass" and one "Bass" untouched, the
    // first is skipped and the second is filed.
    auto untouched = writes.untouched;
    for (const auto& raw : trackNames(args ? &*args : nullptr)) {
        // A target the handler never wrote to was not changed; one name per target it left out.
        if (auto it = std::find(untouched.begin(), untouched.end(), raw); it != untouched.end()) {
            untouched.erase(it);
            continue;
        }
        auto name = trackKeyOf(raw);
        if (name.empty()) continue;
        std::string headerName;
        bool numberOfASharedName = false;
        if (name[0] == '#')
            if (auto header = s_.logicInspector.resolveTrack(name).header) {
                headerName = text::trimSpaces(header->name);
                numberOfASharedName =
                    !headerName.empty() && s_.logicInspector.resolveTrack(headerName).duplicate;
            }
        // Among tracks of one name a drag moves a number to another of them, which no header shows:
        // a change waiting to be heard is not kept under such a number.
        fileTrack(name, !numberOfASharedName);
        // A "#N" is filed under the track's name as well, where readers that know only names look.
        if (!headerName.empty()) fileTrack(headerName, true);
    }
}

// Adds the targets that are in the arguments but not in taken to callWrites_.untouched, counting
// repeats: "Bass", "Bass", "Keys" with "Bass" taken leaves "Bass" and "Keys". Names must match
// exactly as written, as they must in stampLogicWrite.
void ChatToolExecutor::leaveOutTargetsNotTaken(const Json& args, std::vector<std::string> taken) {
    for (auto& name : trackNames(&args)) {
        if (auto it = std::find(taken.begin(), taken.end(), name); it != taken.end()) {
            taken.erase(it);
            continue;
        }
        callWrites_.untouched.push_back(std::move(name));
    }
}

// Compares window titles before and after the call. If the number of windows has not grown nothing
// is logged, even when a title has changed.
void ChatToolExecutor::logStrayWindows(const std::vector<std::string>& titlesBefore,
                                       const std::string& toolName, const std::string& argumentsJSON) {
    auto after = s_.logicInspector.logicWindowTitles();
    if (after.size() <= titlesBefore.size()) return;
    // Each old title is matched once, so a second window with the same title still shows up as
    // spawned.
    auto unmatched = titlesBefore;
    std::vector<std::string> spawned;
    for (const auto& title : after) {
        auto it = std::find(unmatched.begin(), unmatched.end(), title);
        if (it != unmatched.end())
            unmatched.erase(it);
        else
            spawned.push_back(title);
    }
    if (spawned.empty()) return;
    logTagged("stray-window", "tool " + toolName + " spawned window(s): " + text::join(spawned, ", ") +
                                  " | args: " + text::prefixCharacters(argumentsJSON, 300));
}

}  // namespace velmora
