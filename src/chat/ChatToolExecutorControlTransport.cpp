/*
 * Starts or stops Logic's playback, or sends the playhead to the beginning, for one tool call. The
 * arguments are checked first, then the main window is looked up, and only after that is the
 * transport touched. Each way out goes through one of two lambdas, which add one record to
 * toolsUsed and build the output from the same message, so the turn's record and the answer agree
 * on the outcome.
 */
#include "chat/ActionResult.hpp"
#include "chat/ChatToolExecutor.hpp"
#include "conversation/ToolExecution.hpp"
#include "kernel/SettleWaiter.hpp"
#include "platform/KeyCodes.hpp"

namespace velmora {

AgentToolOutputPayload ChatToolExecutor::executeControlTransport(const std::string& callID,
                                                                 std::string_view argumentsJSON,
                                                                 std::vector<ToolExecution>& toolsUsed) {
    auto fail = [&](const std::string& message) {
        toolsUsed.push_back({"control_transport", message, false, callID});
        return makeErrorToolOutput(callID, message);
    };
    auto succeed = [&](const std::string& message) {
        toolsUsed.push_back({"control_transport", message, true, callID});
        return makeToolOutput(callID, ActionResult{"ok", message});
    };
    auto args = parseArgs(argumentsJSON);
    // The pointer reaches into args, which has to outlive it. Null covers both unparsable
    // arguments and an absent action; the next line adds a value that is not a string.
    const json::Json* actionField = args && args->contains("action") ? &(*args)["action"] : nullptr;
    if (!actionField || !actionField->is_string()) return fail("Missing action parameter.");
    const auto action = actionField->get<std::string>();

    // A plain variable rather than a structured binding: the lambda below captures the window.
    const auto found = mainWindowOrFailure();
    const std::optional<AXElement>& window = found.first;
    if (!window) return fail(found.second.value_or("Logic's Tracks window could not be found."));
    auto& logic = s_.logicInspector;

    if (action == "play" || action == "stop") {
        const bool play = action == "play";
        auto outcome = logic.setTransportPlaying(play, *window);
        if (!outcome.ok)
            return fail(std::string("Playback didn't ") + (play ? "start" : "stop") +
                        " \u2014 the transport button isn't reachable and the Space key command didn't take "
                        "effect. Tell the user, and ask whether their Play/Stop key command (Space) is "
                        "remapped in Logic.");
        // Being in the wanted state beforehand is a success too: "play" during playback answers
        // "Transport: already playing."
        if (outcome.method == "already")
            return succeed(std::string("Transport: already ") + (play ? "playing" : "stopped") + ".");
        return succeed("Transport: " + action + ".");
    }
    if (action == "go_to_beginning") {
        // Return is the fallback, pressed only when the click reports false, and after Logic has
        // been activated.
        if (!logic.findAndClickButton(*window, "Go to Beginning", 0, 8)) {
            logic.activateLogic();
            logic.pressKey(keycode::Return);
        }
        // Neither the button nor the key command confirms itself. Only a playhead seen still past bar 1
        // once the display has had time to follow counts against it; a bar that cannot be read does not.
        std::optional<std::int64_t> bar;
        // The last reading outlives the lambda and is judged below: bar 1 or no reading passes,
        // bar 5 fails.
        SettleWaiter::wait(s_.clock, 1.0, 0.1, [&] {
            bar = logic.currentBar(*window);
            return !bar || *bar <= 1;
        });
        if (bar && *bar > 1)
            return fail("Go to beginning did not take effect: the playhead is still at bar " +
                        std::to_string(*bar) + ".");
        return succeed("Transport: go_to_beginning.");
    }
    return fail("Unknown action '" + action + "'. Use: play, stop, go_to_beginning.");
}

}  // namespace velmora
