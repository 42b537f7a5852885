/*
 * Carries out the tool calls that save a note and drop one, each running from JSON arguments
 * through checks to s_.memoryStore and back to a JSON reply. A note's scope is a string built from
 * a kind plus, where the kind needs them, a key and the current project name. Both handlers append
 * one entry to toolsUsed whether they succeed or fail, and they do so after the store has
 * answered, so the entry tells what really happened. An empty answer from the store is reported as
 * an error and not as a silent success.
 */
#include <algorithm>

#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/MemoryStore.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

using json::Json;

namespace {

// A missing key and a value that is not a string both give an empty string, so callers need a
// single emptiness test after trimming.
std::string textField(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json memoryObject(const Memory& memory) {
    return Json{{"id", memory.id}, {"scope", memory.scope}, {"note", memory.note}};
}

}  // namespace

AgentToolOutputPayload ChatToolExecutor::executeRemember(const std::string& callID,
                                                         std::string_view argumentsJSON,
                                                         const std::optional<std::string>& currentProjectName,
                                                         std::vector<ToolExecution>& toolsUsed) {
    // makeToolError also appends the failed entry to toolsUsed, so a return through here must not
    // push one of its own.
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, "remember", message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    if (!args || !args->contains("scope") || !(*args)["scope"].is_string() || !args->contains("note") ||
        !(*args)["note"].is_string())
        return fail("Missing scope or note.");
    // Trimmed before the emptiness test, so a note made of blanks alone is refused like a missing
    // one.
    const auto note = text::trim((*args)["note"].get<std::string>());
    if (note.empty()) return fail("Missing scope or note.");
    // The kind is matched without regard to case, while the key and project name keep their
    // spelling and become part of the stored scope.
    const auto scopeKind = text::lowercase((*args)["scope"].get<std::string>());
    const auto key = text::trim(textField(*args, "key"));
    const bool haveProject = currentProjectName && !currentProjectName->empty();

    // The scope carries everything that tells one target from another: kind "track" with key "Lead
    // Vox" in project "Demo" becomes "track:Lead Vox@Demo", and kind "plugin" with key
    // "Compressor" becomes "plugin:Compressor". Only the song and track kinds need an open
    // project.
    std::string scope;
    if (scopeKind == "master") {
        scope = "master";
    } else if (scopeKind == "song") {
        if (!haveProject)
            return fail(
                "Can't save a song-scope memory: no Logic project detected. Open the project and retry, or "
                "use master scope instead.");
        scope = "song:" + *currentProjectName;
    } else if (scopeKind == "plugin") {
        if (key.empty()) return fail("plugin scope requires a plugin name in `key` (e.g. \"Compressor\").");
        scope = "plugin:" + key;
    } else if (scopeKind == "track") {
        if (!haveProject) return fail("Can't save a track-scope memory: no Logic project detected.");
        if (key.empty()) return fail("track scope requires a track name in `key`.");
        scope = "track:" + key + "@" + *currentProjectName;
    } else {
        return fail("Unknown scope '" + scopeKind + "'. Valid: master, song, plugin, track.");
    }

    auto memory = s_.memoryStore.add(scope, note);
    if (!memory)
        return fail(
            "The note could not be saved: the memories file could not be written. Tell the user it "
            "was not remembered.");
    // The id and note are taken from the record the store returned, so the entry shows what was
    // stored and not what was asked for.
    toolsUsed.push_back(
        {"remember", "Remembered [" + memory->id + "] (" + scopeKind + "): " + memory->note, true, callID});
    return {callID, json::dumpCompact(Json{{"status", "ok"}, {"memory", memoryObject(*memory)}}),
            std::nullopt};
}

AgentToolOutputPayload ChatToolExecutor::executeForget(const std::string& callID,
                                                       std::string_view argumentsJSON,
                                                       std::vector<ToolExecution>& toolsUsed) {
    auto fail = [&](const std::string& message) {
        return makeToolError(callID, "forget", message, std::nullopt, toolsUsed);
    };
    auto args = parseArgs(argumentsJSON);
    // Unreadable JSON, a missing id and a blank id all end as an empty string here and share one
    // error.
    const auto id = args ? text::trim(textField(*args, "memory_id")) : std::string();
    if (id.empty()) return fail("Missing memory_id.");
    auto removed = s_.memoryStore.remove(id);
    if (!removed) {
        // The store also answers nothing when the memory is there but the file could not be rewritten.
        auto all = s_.memoryStore.all();
        if (std::any_of(all.begin(), all.end(), [&](const Memory& m) { return m.id == id; }))
            return fail("The memory '" + id +
                        "' could not be forgotten: the memories file could not be written. It is still "
                        "stored; tell the user.");
        return fail("No memory with id '" + id + "'. It may have already been forgotten.");
    }
    toolsUsed.push_back({"forget", "Forgot [" + removed->id + "]: " + removed->note, true, callID});
    return {callID, json::dumpCompact(Json{{"status", "ok"}, {"removed", memoryObject(*removed)}}),
            std::nullopt};
}

}  // namespace velmora
