/*
 * Sorts a reply's tool calls, matches them to outputs by call id and reads quick-reply options out
 * of respond arguments. Nothing here keeps state. The two finders return pointers into the
 * caller's vector, so a result is valid only while that vector stays alive and unchanged.
 */
#include "chat/AgentReplyUtilities.hpp"

#include "base/Json.hpp"
#include "base/Text.hpp"

namespace velmora::AgentReplyUtilities {

const AgentToolCall* firstRespondCall(const std::vector<AgentToolCall>& calls) {
    for (const auto& call : calls)
        if (call.name == "respond") return &call;
    return nullptr;
}

bool allCallsAreRespond(const std::vector<AgentToolCall>& calls) {
    for (const auto& call : calls)
        if (call.name != "respond") return false;
    return true;
}

// Keeps the order of the calls and drops those without an output; an output that matches no call
// is ignored.
std::vector<AgentToolCall> callsWithOutputs(const std::vector<AgentToolCall>& calls,
                                            const std::vector<AgentToolOutputPayload>& outputs) {
    std::vector<AgentToolCall> out;
    for (const auto& call : calls)
        if (outputForCallID(call.callID, outputs)) out.push_back(call);
    return out;
}

const AgentToolOutputPayload* outputForCallID(std::string_view callID,
                                              const std::vector<AgentToolOutputPayload>& outputs) {
    for (const auto& output : outputs)
        if (output.callID == callID) return &output;
    return nullptr;
}

std::vector<AgentToolOutputPayload> notRunOutputs(const std::vector<AgentToolCall>& calls,
                                                  const std::string& message) {
    // Written by hand: "status" must come before "message", which a sorted-key writer would swap.
    const std::string outputJSON = "{\"status\":\"error\",\"message\":" + json::quoted(message) + "}";
    std::vector<AgentToolOutputPayload> out;
    // Each output carries its call's id, which is what outputForCallID pairs by.
    for (const auto& call : calls) out.push_back({call.callID, outputJSON, std::nullopt});
    return out;
}

std::optional<std::vector<ResponseOption>> responseOptions(std::string_view respondArguments) {
    auto parsed = json::parse(respondArguments);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto it = parsed->find("options");
    if (it == parsed->end() || !it->is_array()) return std::nullopt;
    // One element that is not an object rejects the whole list, whereas an object with a missing,
    // non-string or blank label is only skipped below.
    for (const auto& element : *it)
        if (!element.is_object()) return std::nullopt;
    std::vector<ResponseOption> options;
    for (const auto& element : *it) {
        auto label = element.find("label");
        if (label == element.end() || !label->is_string()) continue;
        auto trimmed = text::trim(label->get<std::string>());
        if (trimmed.empty()) continue;
        auto detail = element.find("detail");
        options.push_back({trimmed,
                           detail != element.end() && detail->is_string() ? detail->get<std::string>() : "",
                           std::nullopt});
        // Counts accepted options, so skipped ones take no slot: labels "A", " ", "B", "C", "D",
        // "E" give A, B, C and D.
        if (options.size() == 4) break;
    }
    if (options.empty()) return std::nullopt;
    return options;
}

}  // namespace velmora::AgentReplyUtilities
