/*
 * Builds the texts shown when the model supplies none, from a backend error or from the turn's
 * tool records. Backend errors are sorted by kind and then by HTTP status, and some statuses let
 * the server's own message replace the built-in sentence. The lists of applied changes share one
 * test of what landed, so they agree on which calls count.
 */
#include "chat/ChatResponseComposer.hpp"

#include "base/Json.hpp"
#include "base/Text.hpp"
#include "conversation/ToolCallInfo.hpp"
#include "networking/SentTokenMask.hpp"

namespace velmora::ChatResponseComposer {

namespace {
constexpr const char* kSignInExpired =
    "Your sign-in has expired. Open Settings, choose Sign Out, then sign back in and send that once more.";
constexpr const char* kGeneric = "Something went wrong on my side. Send that again.";

// A call that changed some of its targets landed as far as it went, though it failed as a whole.
bool isLanded(const ToolExecution& e) {
    // Both conditions matter: a read tool is left out however well it went, and so is a listed
    // tool that changed nothing.
    return e.tookEffect() && projectChangeTools().count(e.tool) > 0;
}

// A server message is shown and stored as the reply, so the tokens the call sent are hidden in it.
std::string httpReply(int status, const std::string& body, const std::vector<std::string>& sentTokens) {
    // Takes the server's message, masked, and falls back to the given sentence when the body holds
    // none.
    auto server = [&](const char* otherwise) {
        auto message = extractServerMessage(body);
        return message ? maskSentTokens(*message, sentTokens) : std::string(otherwise);
    };
    // This status and 429 keep their fixed text even when the body carries a message.
    if (status == 401) return kSignInExpired;
    if (status == 413) return server("That was too much text to send in one go. Send it in parts.");
    if (status == 426)
        return server(
            "Velmora is out of date. Choose Velmora, then Check for Updates in the menu bar to install the "
            "latest version. Chat is off until you update.");
    if (status == 429)
        return "That was a lot of requests in a short time. Give it a few seconds and send that again.";
    if (status >= 500 && status <= 599)
        return server("The AI service is busy right now. Give it a moment and send that again.");
    return kGeneric;
}
}  // namespace

const std::set<std::string>& projectChangeTools() {
    // Built on first use and kept for the life of the program, so the returned reference stays
    // valid. A tool missing from this set never shows up among the landed changes.
    static const std::set<std::string> tools = {
        "add_plugin",           "remove_plugin",         "reorder_plugin",
        "set_plugin_parameter", "set_plugin_parameters", "set_plugin_bypass",
        "set_plugin_sidechain", "set_track_volume",      "set_track_pan",
        "set_track_mute",       "set_track_solo",        "set_send_level",
        "ensure_bus_track",     "set_track_output"};
    return tools;
}

std::string makeFallbackAssistantReply(const BackendChatError& error) {
    using Kind = BackendChatError::Kind;
    switch (error.kind) {
        case Kind::Http:
            return httpReply(error.status, error.body, error.sentTokens);
        case Kind::NotAuthenticated:
            return kSignInExpired;
        case Kind::Transport: {
            // A transport error without details counts as Unknown and ends in the general network
            // sentence.
            auto code = error.transport ? error.transport->code : HttpErrorCode::Unknown;
            if (code == HttpErrorCode::NotConnectedToInternet)
                return "You look offline. Check your connection and send that again.";
            if (code == HttpErrorCode::TimedOut) return "That took too long to come back. Send that again.";
            return "Network hiccup on my end. Send that again in a second.";
        }
        default:
            // Other kinds go through the text overload, so a description naming the round limit
            // gets its own reply.
            return makeFallbackAssistantReply(error.errorDescription());
    }
}

std::string makeFallbackAssistantReply(const std::string& otherErrorDescription) {
    if (text::contains(text::lowercase(otherErrorDescription), "round limit"))
        return "That one ran long. Give it a listen and tell me how you want to continue.";
    return kGeneric;
}

std::string makeActivitySummary(const std::vector<ToolExecution>& toolsUsed) {
    // One call with succeeded false is enough, even if part of it landed; an empty list counts as
    // no failure.
    for (const auto& e : toolsUsed)
        if (!e.succeeded) return "Ran tools with partial failures; composed a fallback reply.";
    return "Composed a reply.";
}

std::vector<std::string> landedChanges(const std::vector<ToolExecution>& toolsUsed) {
    std::vector<std::string> out;
    for (const auto& e : toolsUsed) {
        if (!isLanded(e)) continue;
        auto summary = text::trim(e.summary);
        // A landed call with a blank summary is dropped here, though landedPlanFallback still
        // counts it as a move.
        if (!summary.empty()) out.push_back(summary);
    }
    return out;
}

std::optional<TreatmentPlan> landedPlanFallback(const std::vector<ToolExecution>& toolsUsed) {
    TreatmentPlan plan;
    plan.title = "What landed";
    plan.state = "landed";
    for (const auto& e : toolsUsed) {
        if (!isLanded(e)) continue;
        TreatmentPlan::Move move;
        move.plugin = ToolCallInfo::displayNameFor(e.tool);
        move.change = text::trim(e.summary);
        move.status = "done";
        plan.moves.push_back(std::move(move));
    }
    // A card needs at least two moves: a landed set_track_volume and set_track_pan give one, a
    // single landed call gives none.
    if (plan.moves.size() < 2) return std::nullopt;
    return plan;
}

std::optional<std::string> extractServerMessage(const std::string& body) {
    auto brace = body.find('{');
    if (brace == std::string::npos) return std::nullopt;
    // Parsing starts at the brace, so text before it is skipped: 'Error 413: {"message":"Too
    // long"}' gives "Too long".
    auto parsed = json::parse(std::string_view(body).substr(brace));
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("message");
    if (it == parsed->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace velmora::ChatResponseComposer
