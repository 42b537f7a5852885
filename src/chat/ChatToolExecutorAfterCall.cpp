#include <algorithm>
#include <cctype>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "logic/MasterTrackName.hpp"
#include "platform/Log.hpp"

namespace velmora {

using json::Json;

namespace {

std::vector<std::string> stringsUnder(const Json& args, std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    for (const char* key : keys) {
        auto it = args.find(key);
        if (it == args.end()) continue;
        if (it->is_string()) {
            out.push_back(it->get<std::string>());
        } else if (it->is_array()) {
            for (const auto& element : *it) {
                if (element.is_string()) out.push_back(element.get<std::string>());
                if (element.is_object()) {
                    auto name = element.find("track_name");
                    if (name != element.end() && name->is_string()) out.push_back(name->get<std::string>());
                }
            }
        }
    }
    return out;
}

// A leading "#N" track reference is kept as just "#N".
std::string trackKeyOf(const std::string& name) {
    auto trimmed = text::trim(name);
    if (trimmed.size() < 2 || trimmed[0] != '#' || !std::isdigit(static_cast<unsigned char>(trimmed[1])))
        return trimmed;
    std::size_t end = 1;
    while (end < trimmed.size() && std::isdigit(static_cast<unsigned char>(trimmed[end]))) ++end;
    return trimmed.substr(0, end);
}

}  // namespace

std::vector<Memory> ChatToolExecutor::resolveMemoriesForToolCall(
    const std::string& toolName, std::string_view argsJSON,
    const std::optional<std::string>& currentProjectName) {
    (void)toolName;  // every tool names plug-ins and tracks under the same keys
    Json args = parseArgs(argsJSON).value_or(Json::object());
    std::vector<Memory> out;
    auto addAll = [&](const std::vector<Memory>& found) {
        for (const auto& m : found)
            if (std::none_of(out.begin(), out.end(), [&](const Memory& o) { return o.id == m.id; }))
                out.push_back(m);
    };
    for (const auto& plugin : stringsUnder(args, {"plugin_name", "plugin"}))
        if (!text::trim(plugin).empty()) addAll(s_.memoryStore.pluginMemories(plugin));
    if (currentProjectName && !currentProjectName->empty())
        for (const auto& track : stringsUnder(args, {"track_name", "track", "tracks"}))
            if (!text::trim(track).empty()) addAll(s_.memoryStore.trackMemories(track, *currentProjectName));
    return out;
}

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

void ChatToolExecutor::stampLogicWrite(const std::string& toolName, const std::string& argumentsJSON,
                                       const std::string& /*output*/, std::size_t toolsUsedCountBefore,
                                       const std::vector<ToolExecution>& toolsUsed) {
    if (!logicWriteTools().count(toolName)) return;
    if (toolsUsed.size() <= toolsUsedCountBefore || !toolsUsed.back().succeeded) return;
    const bool onlyCompanionMoved = toolName == "reorder_plugin" && state_.reorderMovedOnlyVelmora;
    const auto now = s_.clock.now();
    if (toolName != "ensure_bus_track" && !onlyCompanionMoved) state_.lastLogicWriteAt = now;
    if (!soundShapingTools().count(toolName) || onlyCompanionMoved) return;

    state_.lastSoundChangeAt = now;
    state_.soundToolsThisTurn.insert(toolName);
    const bool mixerOnly = mixerOnlyTools().count(toolName) > 0;
    // Whatever moved on a track, the mix output now sounds different in tone as well.
    state_.unheardChanges.file(UnheardChanges::outputKey(), true, now);
    auto args = parseArgs(argumentsJSON);
    const auto outputName = text::lowercase(s_.logicInspector.outputTrackName());
    // Keys are lower-case, so later checks find a track however the model spelled it.
    auto fileTrack = [&](const std::string& name) {
        const auto key = text::lowercase(name);
        state_.tracksWrittenThisTurn.insert(key);
        if (!mixerOnly) state_.toneShapedThisTurn.insert(key);
        if (isMasterTrackName(name) || key == outputName) return;
        state_.unheardChanges.file(UnheardChanges::outputKey(), true, now);
        state_.unheardChanges.file(key, !mixerOnly, now);
    };
    for (const auto& raw : trackNames(args ? &*args : nullptr)) {
        auto name = trackKeyOf(raw);
        if (name.empty()) continue;
        fileTrack(name);
        // A "#N" is filed under the track's name as well, where readers that know only names look.
        if (name[0] == '#')
            if (auto header = s_.logicInspector.resolveTrack(name).header) {
                const auto headerName = text::trim(header->name);
                if (!headerName.empty()) fileTrack(headerName);
            }
    }
}

void ChatToolExecutor::logStrayWindows(const std::vector<std::string>& titlesBefore,
                                       const std::string& toolName, const std::string& argumentsJSON) {
    auto after = s_.logicInspector.logicWindowTitles();
    if (after.size() <= titlesBefore.size()) return;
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
