/*
 * Sorts tool names into sets by the effect they have, and turns each tool call into one output
 * through a single dispatch. route first drops the cached mixer strips for calls that can alter
 * the layout, then compares the name branch by branch and falls back to an error answer. The sets
 * and the dispatch are not linked: a new tool needs a branch in route and, separately, an entry in
 * each set it belongs to. Some sets are derived from others, so an edit to a base set carries over
 * to them. Calls that save a description or a song brief are answered here directly.
 */
#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "chat/ChatToolExecutorCallContext.hpp"
#include "chat/CompressorMath.hpp"
#include "conversation/AgentToolCall.hpp"
#include "conversation/ConversationRole.hpp"
#include "conversation/ConversationStore.hpp"
#include "conversation/ToolExecution.hpp"
#include "logic/MixerSnapshot.hpp"

namespace velmora {

using json::Json;

// Differs from logicWriteTools by one name: rename_track is here and not there. A tool that
// changes the sound or the routing has to be entered in both by hand.
const std::set<std::string>& ChatToolExecutor::writeToolNames() {
    static const std::set<std::string> names = {
        "set_track_solo",       "set_track_mute",       "set_track_volume",      "set_track_pan",
        "set_plugin_bypass",    "set_plugin_parameter", "set_plugin_parameters", "rename_track",
        "set_send_level",       "ensure_bus_track",     "set_track_output",      "add_plugin",
        "set_plugin_sidechain", "remove_plugin",        "reorder_plugin"};
    return names;
}

// Holds every write tool plus four that only play or read. It is derived on first use, so a name
// added to writeToolNames is included here without a second edit.
const std::set<std::string>& ChatToolExecutor::logicBlockingTools() {
    static const std::set<std::string> names = [] {
        // This makes a copy, since auto drops the reference. The insert below therefore leaves the
        // set behind writeToolNames as it was.
        auto all = writeToolNames();
        all.insert({"listen_to_playback", "get_plugin_parameters", "get_track_details", "get_arrangement"});
        return all;
    }();
    return names;
}

// study_track is listed although it opens nothing by itself, because it runs get_plugin_parameters
// as a child call.
const std::set<std::string>& ChatToolExecutor::pluginWindowTools() {
    static const std::set<std::string> names = {"get_plugin_parameters", "set_plugin_parameter",
                                                "set_plugin_parameters", "study_track"};
    return names;
}

// The base from which soundShapingTools is cut. A name added here counts as sound-shaping as well,
// unless it is also put in the list of names erased there.
const std::set<std::string>& ChatToolExecutor::logicWriteTools() {
    static const std::set<std::string> names = {
        "set_track_volume",     "set_track_pan",         "set_track_mute",    "set_track_solo",
        "set_plugin_parameter", "set_plugin_parameters", "set_plugin_bypass", "set_plugin_sidechain",
        "add_plugin",           "remove_plugin",         "reorder_plugin",    "set_send_level",
        "ensure_bus_track",     "set_track_output"};
    return names;
}

// What remains of logicWriteTools once four names are taken out: 14 less 4 leaves 10. Left are
// volume, pan, sends, output, parameter writes, the side chain, and adding, removing or reordering
// plug-ins.
const std::set<std::string>& ChatToolExecutor::soundShapingTools() {
    static const std::set<std::string> names = [] {
        auto all = logicWriteTools();
        // Erasing a name that is not in the set does nothing and gives no error, so a tool renamed
        // in the base set has to be renamed here as well or it will stay in.
        for (const char* n : {"set_track_mute", "set_track_solo", "set_plugin_bypass", "ensure_bus_track"})
            all.erase(n);
        return all;
    }();
    return names;
}

// A subset of soundShapingTools holding the writes that touch the channel strip and no plug-in.
const std::set<std::string>& ChatToolExecutor::mixerOnlyTools() {
    static const std::set<std::string> names = {"set_track_volume", "set_track_pan", "set_send_level",
                                                "set_track_output"};
    return names;
}

// Rewrites a single-parameter call into the form the batch writer takes. With a label that
// isTargetReductionLabel accepts, "parameter_name" and "value": 3 move into one object inside a
// "params" array, and every other key stays where it was. For other labels, and for arguments
// without a text name, it returns nullopt, which tells route to use the single writer.
std::optional<std::string> ChatToolExecutor::reshapedTargetReductionArguments(
    std::string_view argumentsJSON) {
    auto args = parseArgs(argumentsJSON);
    if (!args) return std::nullopt;
    auto name = args->find("parameter_name");
    if (name == args->end() || !name->is_string()) return std::nullopt;
    if (!CompressorMath::isTargetReductionLabel(name->get<std::string>())) return std::nullopt;
    Json entry = Json::object();
    entry["parameter_name"] = *name;
    auto value = args->find("value");
    // A missing value becomes an empty string, so the entry has both keys and it is left to the
    // batch writer to judge the value.
    entry["value"] = value != args->end() ? *value : Json("");
    Json reshaped = *args;
    reshaped["params"] = Json::array({entry});
    // Both keys now live in the entry. They are removed from the top level so that the call does
    // not state the same parameter twice.
    reshaped.erase("parameter_name");
    reshaped.erase("value");
    auto text = json::dumpCompact(reshaped);
    // Falls back to the arguments as they came when the rewritten text is not valid UTF-8. The
    // result still holds a value, so route goes on to the batch writer in this case too.
    if (!text::isValidUtf8(text)) return std::string(argumentsJSON);
    return text;
}

// Each branch pushes exactly one payload, and a study's child call depends on that when it takes
// the last output as its result. outputs and toolsUsed belong to the caller, which lets a study
// pass lists of its own and keep the child's entries out of the turn's. Calls that need the
// thread, the request or the project name get them from context.
void ChatToolExecutor::route(const AgentToolCall& call, const CallContext& context,
                             std::vector<AgentToolOutputPayload>& outputs,
                             std::vector<ToolExecution>& toolsUsed) {
    const std::string& name = call.name;
    static const std::set<std::string> clearsMixerSnapshot = {"add_plugin",     "remove_plugin",
                                                              "reorder_plugin", "set_folder_expanded",
                                                              "expand_folder",  "collapse_folder"};
    // Done before the call runs and whether or not it succeeds, because even a failed attempt may
    // have moved something. Until the strips are read again, a study reports them as not read yet.
    if (clearsMixerSnapshot.count(name)) s_.logicInspector.lastMixerSnapshot.reset();

    if (name == "respond") {
        outputs.push_back(executeRespond(call.callID, call.argumentsJSON, context.threadID, toolsUsed));
    } else if (name == "list_tracks") {
        outputs.push_back(executeListTracks(call.callID, toolsUsed));
    } else if (name == "get_transport") {
        outputs.push_back(executeGetTransport(call.callID, toolsUsed));
    } else if (name == "control_transport") {
        outputs.push_back(executeControlTransport(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "get_arrangement") {
        outputs.push_back(executeGetArrangement(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "get_track_details") {
        outputs.push_back(executeGetTrackDetails(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "get_plugin_parameters") {
        outputs.push_back(executeGetPluginParameters(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "study_track") {
        // A call that arrives here is the first pass, so afterOwnListen is false. Only
        // executeStudyTrack passes true, when it calls itself after its own listen.
        outputs.push_back(executeStudyTrack(call.callID, call.argumentsJSON, context.request,
                                            context.threadID, context.currentProjectName, false, toolsUsed));
    } else if (name == "read_skill") {
        outputs.push_back(executeReadSkill(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "remember") {
        outputs.push_back(
            executeRemember(call.callID, call.argumentsJSON, context.currentProjectName, toolsUsed));
    } else if (name == "forget") {
        outputs.push_back(executeForget(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "set_folder_expanded" || name == "expand_folder" || name == "collapse_folder") {
        // Three names share one handler, which is given the name so that it can tell which of them
        // was called.
        outputs.push_back(executeSetFolderExpanded(call.callID, call.argumentsJSON, name, toolsUsed));
    } else if (name == "listen_to_playback") {
        outputs.push_back(executeListenToPlayback(call.callID, call.argumentsJSON, context.threadID,
                                                  context.currentProjectName, toolsUsed));
    } else if (name == "analyze_audio") {
        outputs.push_back(executeAnalyzeAudio(call.callID, call.argumentsJSON, context.request,
                                              context.threadID, std::nullopt, toolsUsed));
    } else if (name == "update_track_description") {
        outputs.push_back(answerUpdateTrackDescription(call, toolsUsed));
    } else if (name == "update_song_brief") {
        outputs.push_back(answerUpdateSongBrief(call, context.threadID, toolsUsed));
    } else if (name == "rename_track") {
        outputs.push_back(executeRenameTrack(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "ensure_master_track") {
        outputs.push_back(executeEnsureMasterTrack(call.callID, toolsUsed));
    } else if (name == "set_send_level") {
        outputs.push_back(executeSetSendLevel(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "set_track_output") {
        outputs.push_back(executeSetTrackOutput(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "ensure_bus_track") {
        outputs.push_back(executeEnsureBusTrack(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "set_plugin_bypass") {
        outputs.push_back(executeSetPluginBypass(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "set_plugin_sidechain") {
        outputs.push_back(executeSetPluginSidechain(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "set_plugin_parameters") {
        outputs.push_back(
            executeSetPluginParameters(call.callID, call.argumentsJSON, context.threadID, toolsUsed));
    } else if (name == "add_plugin") {
        outputs.push_back(executeAddPlugin(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "remove_plugin") {
        outputs.push_back(executeRemovePlugin(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "reorder_plugin") {
        outputs.push_back(executeReorderPlugin(call.callID, call.argumentsJSON, toolsUsed));
    } else if (name == "list_installed_plugins") {
        outputs.push_back(executePluginInventoryTool(call.callID, call.argumentsJSON, context.request,
                                                     context.threadID, installedPlugins_, toolsUsed));
    } else if (name == "set_track_mute") {
        // Mute and solo run through the same bulk code. The name, the property and the two words
        // for the result are all that differ between the branches.
        outputs.push_back(executeBulkTrackToggle(call.callID, call.argumentsJSON, toolsUsed, name, "mute",
                                                 "Muted", "Unmuted"));
    } else if (name == "set_track_solo") {
        outputs.push_back(executeBulkTrackToggle(call.callID, call.argumentsJSON, toolsUsed, name, "solo",
                                                 "Soloed", "Unsoloed"));
    } else if (name == "set_track_volume") {
        // Volume and pan share one bulk writer too. The access object built from the inspector
        // supplies the property-specific part, so it has to match the property named beside it.
        outputs.push_back(executeBulkTrackValueWrite(call.callID, call.argumentsJSON, context.threadID,
                                                     toolsUsed, name, "volume", 255,
                                                     volumeAccess(s_.logicInspector)));
    } else if (name == "set_track_pan") {
        outputs.push_back(executeBulkTrackValueWrite(call.callID, call.argumentsJSON, context.threadID,
                                                     toolsUsed, name, "pan", 64,
                                                     panAccess(s_.logicInspector)));
    } else if (name == "set_plugin_parameter") {
        // A target gain reduction is a threshold move that only the batch write can compute.
        if (auto reshaped = reshapedTargetReductionArguments(call.argumentsJSON)) {
            outputs.push_back(
                executeSetPluginParameters(call.callID, *reshaped, context.threadID, toolsUsed));
        } else {
            outputs.push_back(
                executeSetPluginParameter(call.callID, call.argumentsJSON, context.threadID, toolsUsed));
        }
    } else {
        // Names that match no branch still get an output, so the call does not stay unanswered.
        outputs.push_back(answerUnknownTool(call, context.threadID, toolsUsed));
    }
}

// Makes no call into Logic. The text is handed to the callback when one is set, and the model gets
// a plain ok.
AgentToolOutputPayload ChatToolExecutor::answerUpdateTrackDescription(const AgentToolCall& call,
                                                                      std::vector<ToolExecution>& toolsUsed) {
    auto args = json::parse(call.argumentsJSON);
    // Points into args, so args must outlive it. It is null when the arguments do not parse, are
    // no object or lack the key; the text type is tested separately below. An empty string passes
    // both tests.
    const Json* track =
        args && args->is_object() && args->contains("trackName") ? &(*args)["trackName"] : nullptr;
    const Json* description =
        args && args->is_object() && args->contains("description") ? &(*args)["description"] : nullptr;
    if (!track || !track->is_string() || !description || !description->is_string())
        return makeToolError(call.callID, call.name, "Invalid arguments", std::nullopt, toolsUsed);
    const auto name = track->get<std::string>();
    const auto text = description->get<std::string>();
    if (onUpdateTrackDescription) onUpdateTrackDescription(name, text);
    toolsUsed.push_back({call.name, "Saved description for " + name + ": " + text, true, call.callID});
    return {call.callID, R"({"ok":true})", std::nullopt};
}

// Stores the brief with the conversation first, and only then tells the callback and records a
// success.
AgentToolOutputPayload ChatToolExecutor::answerUpdateSongBrief(const AgentToolCall& call,
                                                               const std::string& threadID,
                                                               std::vector<ToolExecution>& toolsUsed) {
    auto args = json::parse(call.argumentsJSON);
    const Json* brief = args && args->is_object() && args->contains("brief") ? &(*args)["brief"] : nullptr;
    // Tested before the store is touched, so bad arguments leave the earlier brief in place. An
    // empty text is accepted as a brief.
    if (!brief || !brief->is_string())
        return makeToolError(call.callID, call.name, "Invalid arguments", std::nullopt, toolsUsed);
    const auto text = brief->get<std::string>();
    (void)s_.conversationStore.updateSongBrief(text, threadID);
    // The update's own result is discarded and the store is asked for a save failure instead.
    // Returning here keeps the callback from announcing a brief that was not kept, and the message
    // tells the model to say so to the user.
    if (auto failure = s_.conversationStore.saveFailure())
        return makeToolError(call.callID, call.name,
                             "The song brief could not be saved: " + *failure +
                                 ". Tell the user it was not kept and that chats cannot be saved.",
                             std::nullopt, toolsUsed);
    if (onUpdateSongBrief) onUpdateSongBrief(text);
    toolsUsed.push_back({call.name, "Saved song brief: " + text, true, call.callID});
    return {call.callID, R"({"ok":true})", std::nullopt};
}

// Answers with an error output, so the model can see which name failed and carry on with the turn.
AgentToolOutputPayload ChatToolExecutor::answerUnknownTool(const AgentToolCall& call,
                                                           const std::string& threadID,
                                                           std::vector<ToolExecution>& toolsUsed) {
    const std::string message = "Model requested unknown tool: " + call.name;
    toolsUsed.push_back({call.name, message, false, call.callID});
    // The message is also added to the thread, so the stored conversation shows the failed request
    // next to the turn's record.
    s_.conversationStore.append(ConversationRole::tool, message, threadID);
    return makeErrorToolOutput(call.callID, message);
}

}  // namespace velmora
