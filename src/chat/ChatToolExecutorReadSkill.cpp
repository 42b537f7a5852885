/*
 * Fetches the text of a named skill from the backend and hands it to the model as JSON. A missing
 * name, a missing backend, a failed request and an unknown skill each end in an error output that
 * is also logged as a failed tool run.
 */
#include "base/Text.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"
#include "networking/BackendChatService.hpp"

namespace velmora {

using json::Json;

AgentToolOutputPayload ChatToolExecutor::executeReadSkill(const std::string& callID,
                                                          std::string_view argumentsJSON,
                                                          std::vector<ToolExecution>& toolsUsed) {
    auto fail = [&](const std::string& message) {
        toolsUsed.push_back({"read_skill", message, false, callID});
        return makeErrorToolOutput(callID, message);
    };
    auto args = parseArgs(argumentsJSON);
    std::string name;
    // A name that is absent, not a string or only blanks ends up empty, so one test below covers
    // these cases.
    if (args && args->contains("name") && (*args)["name"].is_string())
        name = text::trim((*args)["name"].get<std::string>());
    if (name.empty()) return fail("Pass `name`: a skill from the Available skills list.");
    if (!readTools.backend)
        return fail(
            "The skill could not be fetched (no connection to the Velmora service). Carry on from what you "
            "know; do not retry more than once.");

    // A stop while the skill is on its way ends the request like any other of the turn.
    auto reply = readTools.backend->readSkill(
        name, [cancellation = cancellation_] { return cancellation.isCancelled(); });
    if (!reply.ok())
        return fail("The skill could not be fetched (" + reply.error().errorDescription() +
                    "). Carry on from what you know; do not retry more than once.");
    // The request itself worked here, but the skill was not found; the reply's own text then
    // serves as the error message.
    if (!reply.value().found) return fail(reply.value().text);
    // The log of tools gets only a short label, while the full text goes to the model in the
    // output below.
    toolsUsed.push_back({"read_skill", "Read notes.", true, callID});
    return {callID, json::dumpCompact(Json{{"status", "ok"}, {"skill", name}, {"text", reply.value().text}}),
            std::nullopt};
}

}  // namespace velmora
