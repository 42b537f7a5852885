/*
 * Lists the project's tracks by reading the headers off the main window, and gives each way that
 * read can come up empty its own answer. Headers found give a result and a success record. Without
 * headers, the code tells apart a walk that ran out of time, a Logic that does not respond, a list
 * that cannot be read and a main window that was not found. Each return adds one record to
 * toolsUsed under the same call ID.
 */
#include "chat/ChatToolExecutor.hpp"
#include "chat/ListTracksResult.hpp"
#include "conversation/ToolExecution.hpp"

namespace velmora {

AgentToolOutputPayload ChatToolExecutor::executeListTracks(const std::string& callID,
                                                           std::vector<ToolExecution>& toolsUsed) {
    auto& logic = s_.logicInspector;
    std::optional<LogicAXError> error;
    if (auto window = logic.findMainWindow()) {
        auto headers = logic.findTrackHeaders(*window);
        if (!headers.empty()) {
            ListTracksResult result;
            for (const auto& h : headers)
                result.tracks.push_back({h.trackNumber, h.name, h.isMuted, h.isFolder});
            toolsUsed.push_back(
                {"list_tracks", "Listed " + std::to_string(headers.size()) + " tracks.", true, callID});
            return makeToolOutput(callID, result);
        }
        if (logic.lastHeaderWalkNote && !logic.probeAXHealth()) {
            // Budget exhausted but Logic was responsive, so the window itself is fine.
            const std::string message =
                "Logic's track list could not be read in time on this pass. The project window is open and "
                "nothing has changed in it. Work from track names the user gives you or from "
                "get_arrangement, and do not tell the user to move or reopen any window.";
            toolsUsed.push_back({"list_tracks", message, false, callID});
            return makeErrorToolOutput(callID, message);
        }
        // Asked afresh: an error the first probe saw may have cleared, or changed, since.
        const auto probe = logic.probeAXHealth();
        error = probe ? LogicAXError::logicUnresponsive(axCode(*probe)) : LogicAXError::tracksUnreadable();
    } else {
        error = logic.mainWindowFailure();
    }
    // Both branches that reach this point have set error, so it can be dereferenced without a
    // check.
    toolsUsed.push_back({"list_tracks", error->message(), false, callID});
    return {callID, json::dumpCompact(error->toolOutputFields()), std::nullopt};
}

}  // namespace velmora
